// The deployment settings of DriftAce: every section and key the settings file may hold.
#pragma once

#include <string>

#include "platform/settings.h"

namespace driftace {

engine::Settings MakeSettings();

// Checks values the types cannot (the edition name). Returns false with a reason.
bool ValidateSettings(const engine::Settings& settings, const std::string& origin, std::string& error);

}  // namespace driftace
