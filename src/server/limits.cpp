/*
 * Fills the token buckets from the settings and sweeps them all against one time, which callers
 * take from steadySeconds().
 */
#include "server/limits.h"

#include <chrono>

namespace driftace::server {

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Seeds reuse the posts' per-install rate and burst.
PostLimits::PostLimits(const ServerSettings& s)
    : postsByAddress(s.postRatePerIp, s.postBurstPerIp),
      postsByInstall(s.postRatePerInstall, s.postBurstPerInstall),
      seedsByInstall(s.postRatePerInstall, s.postBurstPerInstall) {}

void PostLimits::sweep(double now) {
    postsByAddress.sweep(now);
    postsByInstall.sweep(now);
    seedsByInstall.sweep(now);
    adminGuesses.sweep(now);
}

}  // namespace driftace::server
