/*
 * Keeps a process-wide set of the secrets seen so far, guarded by a mutex, and forwards only new,
 * non-empty ones.
 */
#include "tracking/utils/log_secrets.h"

#include <mutex>
#include <set>

#include "platform/log.h"

namespace driftace {

void MaskSecretInLog(const std::string& secret) {
    static std::mutex mutex;
    static std::set<std::string> registered;
    if (secret.empty()) return;
    std::lock_guard lock(mutex);
    if (registered.insert(secret).second) engine::Log::RegisterSecret(secret);
}

}  // namespace driftace
