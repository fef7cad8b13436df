// The server's per-address and per-install limits: token buckets for posts, seed requests and
// wrong admin tokens, and the steady clock they run on.
#pragma once

#include "server/rate_limit.h"
#include "server/settings.h"

namespace driftace::server {

// Seconds on the steady clock, the time the buckets refill by.
double steadySeconds();

struct PostLimits {
    explicit PostLimits(const ServerSettings& s);

    // Drops the buckets that refilled.
    void sweep(double now);

    TokenBuckets postsByAddress;
    TokenBuckets postsByInstall;
    TokenBuckets seedsByInstall;  // seed requests, beside the posts' own buckets
    // Wrong admin tokens by address: ten at once, then one a second.
    TokenBuckets adminGuesses{1, 10};
};

}  // namespace driftace::server
