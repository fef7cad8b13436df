// The deployment settings of DriftAce: every section and key the settings file may hold (the
// typed sections and their keys are engine::Settings::Values and GameSchema), and the checks of
// what their types cannot say.
#pragma once

#include <string>

#include "platform/settings.h"

namespace driftace {

engine::Settings MakeSettings();

// A secret shorter than this is refused: masking it in the log would garble ordinary text.
inline constexpr size_t kMinSecretLength = 8;

// Checks values the types cannot: the edition name, and values that would break what goes on the
// wire (an API key that is not URL-safe, a package name with the record separators, a short
// secret; an empty value means not set and passes). Returns false with one line naming where the
// value came from (file and line, or the environment variable) and the key.
bool ValidateSettings(const engine::Settings& settings, std::string& error);

}  // namespace driftace
