#include "tracking/utils/log_secrets.h"

#include "platform/log.h"

namespace driftace {

// The log keeps each distinct secret once, and forgets none that it was not told to clear.
void MaskSecretInLog(const std::string& secret) { engine::Log::RegisterSecret(secret); }

}  // namespace driftace
