/*
 * Builds both sets before taking the lock and then swaps them in, so covers() waits only for the
 * swap, not for the store.
 */
#include "server/removals.h"

namespace driftace::server {

void RemovalLists::load(AdminStore& admin) {
    std::set<std::string> installs, names;
    for (const auto& r : admin.removals(100000)) {
        // A removal that was taken back no longer keeps scores out.
        if (r.restoredTime) continue;
        if (r.kind == RemovalKind::Install) installs.insert(r.target);
        if (r.kind == RemovalKind::Name) names.insert(r.target);
    }
    std::lock_guard lock(mutex_);
    installs_.swap(installs);
    names_.swap(names);
}

bool RemovalLists::covers(const StoredScore& score) {
    std::lock_guard lock(mutex_);
    return installs_.contains(score.installUid) || names_.contains(score.userName);
}

}  // namespace driftace::server
