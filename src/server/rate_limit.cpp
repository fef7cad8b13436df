/*
 * Spreads the buckets over 16 shards by the hash of the key, each with its own mutex, so that
 * callers with different keys seldom wait for one another. The refill is worked out from the time
 * since the last take() whenever a bucket is looked at; sweep() has to be called from outside to
 * give memory back.
 */
#include "server/rate_limit.h"

#include <algorithm>
#include <functional>

namespace driftace::server {

TokenBuckets::Shard& TokenBuckets::shardOf(std::string_view key) {
    return shards_[std::hash<std::string_view>{}(key) % shards_.size()];
}

double TokenBuckets::take(std::string_view key, double now) {
    if (rate_ <= 0) return 0;
    Shard& shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    auto it = shard.buckets.find(std::string(key));
    if (it == shard.buckets.end()) it = shard.buckets.emplace(std::string(key), Bucket{burst_, now}).first;
    Bucket& b = it->second;
    // A clock that went back refills nothing.
    b.tokens = std::min(burst_, b.tokens + std::max(0.0, now - b.last) * rate_);
    b.last = std::max(b.last, now);
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    // With rate 0.5 and burst 3, three takes at one moment return 0; the fourth finds 0 tokens and
    // returns (1 - 0) / 0.5 = 2 seconds.
    return (1 - b.tokens) / rate_;
}

double TokenBuckets::peek(std::string_view key, double now) {
    if (rate_ <= 0) return 0;
    Shard& shard = shardOf(key);
    std::lock_guard lock(shard.mutex);
    const auto it = shard.buckets.find(std::string(key));
    // An unseen key would start with a full bucket, so none is created.
    if (it == shard.buckets.end()) return 0;
    const double tokens = std::min(burst_, it->second.tokens + std::max(0.0, now - it->second.last) * rate_);
    return tokens >= 1 ? 0 : (1 - tokens) / rate_;
}

void TokenBuckets::sweep(double now) {
    if (rate_ <= 0) return;
    for (Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        std::erase_if(shard.buckets, [&](const auto& entry) {
            return entry.second.tokens + (now - entry.second.last) * rate_ >= burst_;
        });
    }
}

size_t TokenBuckets::size() const {
    size_t n = 0;
    for (const Shard& shard : shards_) {
        std::lock_guard lock(shard.mutex);
        n += shard.buckets.size();
    }
    return n;
}

}  // namespace driftace::server
