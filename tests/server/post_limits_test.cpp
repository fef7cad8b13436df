// The server's buckets are dropped once they refilled, each kind of them: a bucket left behind
// for every install that ever asked for seeds would grow the server for as long as it runs.
#include <gtest/gtest.h>

#include "server/limits.h"

namespace driftace::server::testing {
namespace {

TEST(PostLimits, ASweepDropsEveryKindOfBucketOnceItRefilled) {
    ServerSettings settings;
    settings.postRatePerIp = 1;
    settings.postBurstPerIp = 2;
    settings.postRatePerInstall = 1;
    settings.postBurstPerInstall = 2;
    PostLimits limits(settings);
    TokenBuckets* const kinds[] = {&limits.postsByAddress, &limits.postsByInstall, &limits.seedsByInstall,
                                   &limits.adminGuesses};
    for (TokenBuckets* buckets : kinds) buckets->take("someone", 100.0);
    limits.sweep(100.5);  // not yet full again
    for (TokenBuckets* buckets : kinds) EXPECT_EQ(buckets->size(), 1u);
    limits.sweep(1000.0);
    for (TokenBuckets* buckets : kinds) EXPECT_EQ(buckets->size(), 0u);
}

}  // namespace
}  // namespace driftace::server::testing
