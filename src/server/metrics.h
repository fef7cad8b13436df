// The server's counters in Prometheus text form: requests by endpoint, route and status, refusals
// by reason, request latency and storage time as histograms. Lock-free: updated on every request.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace driftace::server {

enum class Route : int { Message, Board, Health, Metrics, Stats, Other, Ready, Console, Seeds, Count };

// Why a request was refused; each is counted and named in the one-line answer.
enum class Refusal : int {
    UnknownApiKey,
    UnknownTopic,
    BadRecord,
    DecryptFailed,
    BadHash,
    UnknownGame,
    UnknownMode,
    NegativeScore,
    BadName,
    BadQuery,
    TooLarge,
    Truncated,
    Timeout,
    BadRequest,
    NotFound,
    BadMethod,
    Unauthorized,
    ScoreOutOfRange,
    BadUid,
    BadField,
    RateLimitedAddress,
    RateLimitedInstall,
    ConnectionLimit,
    AddressConnectionLimit,
    BadTransferEncoding,
    MissingHost,
    FdLimit,
    BadHeader,        // a folded line or a second Host
    HeaderTooLarge,   // 431
    AdminGuessLimit,  // too many wrong admin tokens from one address
    Count
};

// The reason's name in metrics, logs and the stored counts ("bad_hash", ...).
std::string_view refusalName(Refusal reason);

class Histogram {
public:
    // Upper bounds in seconds, the last bucket is +Inf.
    static constexpr std::array<double, 12> kBounds = {0.0005, 0.001, 0.002, 0.005, 0.01, 0.02,
                                                       0.05,   0.1,   0.25,  0.5,   1.0,  2.5};
    void observe(double seconds);
    void write(std::string& out, std::string_view name, std::string_view labels) const;

private:
    std::array<std::atomic<uint64_t>, kBounds.size() + 1> buckets_{};
    std::atomic<uint64_t> count_{0};
    std::atomic<uint64_t> sumMicros_{0};
};

class Metrics {
public:
    void countRequest(int endpoint, Route route, int status);
    void countRefusal(Refusal reason);
    uint64_t refusedTotal() const;
    Histogram& requestLatency(Route route) { return latency_[static_cast<int>(route)]; }
    Histogram& storageWrite() { return storageWrite_; }
    Histogram& storageRead() { return storageRead_; }
    void countBoardCache(bool hit) { (hit ? cacheHits_ : cacheMisses_)++; }
    // The Prometheus text exposition, with the process's own figures (process_*) and build_info.
    std::string text() const;

private:
    static constexpr std::array<int, 11> kStatuses = {200, 400, 401, 403, 404, 405, 413, 429, 500, 501, 503};
    static int statusIndex(int status);
    // [endpoint][route][status index; the last slot counts any other status]
    std::array<std::array<std::array<std::atomic<uint64_t>, kStatuses.size() + 1>, static_cast<int>(Route::Count)>, 3>
        requests_{};
    std::array<std::atomic<uint64_t>, static_cast<int>(Refusal::Count)> refusals_{};
    std::array<Histogram, static_cast<int>(Route::Count)> latency_;
    Histogram storageWrite_;
    Histogram storageRead_;
    std::atomic<uint64_t> cacheHits_{0}, cacheMisses_{0};
};

}  // namespace driftace::server
