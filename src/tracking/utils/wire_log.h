// Writes the lines that a wire-format reader left for the log, in their order, escaped as texts
// from outside are.
#pragma once

#include "wire/strings.h"

namespace driftace {

void LogNotes(const Notes& notes);

}  // namespace driftace
