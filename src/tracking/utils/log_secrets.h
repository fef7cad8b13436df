// Registers a secret with the log's mask. The log keeps each distinct value once, so secrets read
// again and again (every start of the tracking component) do not pile up in the mask.
#pragma once

#include <string>

namespace driftace {

void MaskSecretInLog(const std::string& secret);

}  // namespace driftace
