// Token buckets by key (a client's address, an install uid): each key may spend `burst` posts at
// once and regains `rate` a second. Safe from any thread; keys whose bucket refilled are dropped
// by sweep(), so the memory held is the keys active in the last burst / rate seconds.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace driftace::server {

class TokenBuckets {
public:
    // rate <= 0 switches the buckets off: take() always succeeds.
    TokenBuckets(double rate, double burst) : rate_(rate), burst_(burst) {}

    // 0 when `key` had a token (now spent); otherwise the seconds until it has one again.
    double take(std::string_view key, double now);
    // What take() would answer, without spending.
    double peek(std::string_view key, double now);
    // Drops the buckets that are full again at `now`.
    void sweep(double now);
    size_t size() const;

private:
    struct Bucket {
        double tokens;
        double last;
    };
    struct Shard {
        mutable std::mutex mutex;
        std::unordered_map<std::string, Bucket> buckets;
    };
    Shard& shardOf(std::string_view key);

    double rate_;
    double burst_;
    std::array<Shard, 16> shards_;
};

}  // namespace driftace::server
