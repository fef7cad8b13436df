/*
 * Counts requests, refusals, cache results and durations, and renders them as text in the
 * Prometheus format. The counting methods add to atomics with relaxed order and take no lock, so
 * request threads do not wait for one another. text() loads each value by itself while counting
 * goes on, so its figures are not a snapshot of one moment. Enum values serve as indexes into both
 * the counters and the name tables, which ties the order of the names to the order of the enums.
 * The process's own figures are read from /proc afresh for each text.
 */
#include "server/metrics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace driftace::server {
namespace {
// Indexed by Route: a new route needs its name at the same position, or its figures appear under
// another label.
constexpr std::string_view kRouteNames[] = {"msg",   "board", "healthz", "metrics",
                                            "stats", "other", "readyz",  "console", "seeds"};
constexpr std::string_view kRefusalNames[] = {"unknown_api_key",
                                              "unknown_topic",
                                              "bad_record",
                                              "decrypt_failed",
                                              "bad_hash",
                                              "unknown_game",
                                              "unknown_mode",
                                              "negative_score",
                                              "bad_name",
                                              "bad_query",
                                              "too_large",
                                              "truncated",
                                              "timeout",
                                              "bad_request",
                                              "not_found",
                                              "bad_method",
                                              "unauthorized",
                                              "score_out_of_range",
                                              "bad_uid",
                                              "bad_field",
                                              "rate_limited_address",
                                              "rate_limited_install",
                                              "connection_limit",
                                              "address_connection_limit",
                                              "bad_transfer_encoding",
                                              "missing_host",
                                              "fd_limit",
                                              "bad_header",
                                              "header_too_large",
                                              "admin_guess_limit"};
// Catches a reason added without a name, or the reverse; it cannot notice two names in the wrong
// order.
static_assert(std::size(kRefusalNames) == static_cast<size_t>(Refusal::Count));

// The figures of this process from /proc, in the names Prometheus clients use.
void processMetrics(std::string& out) {
    const long tick = sysconf(_SC_CLK_TCK);
    const long page = sysconf(_SC_PAGESIZE);
    std::ifstream statFile("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
    // The process name stands in parentheses and may itself hold spaces or ')', so the split
    // starts behind the last one. Two characters on begins field 3, the state, which the three
    // empty entries place at f[3].
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) {
        std::istringstream rest(stat.substr(close + 2));
        std::vector<std::string> f{"", "", ""};  // fields counted from 1; the first two were pid and name
        std::string field;
        while (rest >> field) f.push_back(field);
        // Field 24 is the highest one used; a shorter or unreadable file leaves these figures out.
        if (f.size() > 24) {
            // User and system time are in clock ticks: 250 and 50 at 100 ticks a second make 3
            // seconds.
            const double cpu = (std::stod(f[14]) + std::stod(f[15])) / static_cast<double>(tick);
            std::ifstream uptimeFile("/proc/uptime");
            double uptime = 0;
            uptimeFile >> uptime;
            // The kernel gives the start in ticks since boot, so the boot time is needed first.
            // With the clock at 1000000 and an uptime of 5000, boot was at 995000; a start at tick
            // 200000, with 100 a second, gives 997000.
            const double bootTime =
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - uptime;
            const double start = bootTime + std::stod(f[22]) / static_cast<double>(tick);
            out += "# HELP process_cpu_seconds_total CPU time used, user and system.\n";
            out += "# TYPE process_cpu_seconds_total counter\nprocess_cpu_seconds_total " + std::to_string(cpu) + "\n";
            out += "# HELP process_virtual_memory_bytes Virtual memory size.\n";
            out += "# TYPE process_virtual_memory_bytes gauge\nprocess_virtual_memory_bytes " + f[23] + "\n";
            out += "# HELP process_resident_memory_bytes Resident memory size.\n";
            // The resident size is counted in pages: 2560 pages of 4096 bytes are 10485760 bytes.
            out += "# TYPE process_resident_memory_bytes gauge\nprocess_resident_memory_bytes " +
                   std::to_string(std::stoll(f[24]) * page) + "\n";
            out += "# HELP process_start_time_seconds Start time since the Unix epoch.\n";
            out += "# TYPE process_start_time_seconds gauge\nprocess_start_time_seconds " +
                   std::to_string(static_cast<long long>(start)) + "\n";
        }
    }
    size_t fds = 0;
    std::error_code ec;
    // The error_code forms do not throw: if the folder cannot be read, the count stays at what was
    // reached. The descriptor the iterator itself holds open is counted too.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::end(it);
         it.increment(ec)) {
        ++fds;
    }
    // Zeroed first, so a failed call reports a limit of 0 and not a random value.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    out += "# HELP process_open_fds Open file descriptors.\n# TYPE process_open_fds gauge\nprocess_open_fds " +
           std::to_string(fds) + "\n";
    out += "# HELP process_max_fds The descriptor limit.\n# TYPE process_max_fds gauge\nprocess_max_fds " +
           std::to_string(static_cast<unsigned long long>(limit.rlim_cur)) + "\n";
    // The value is constantly 1; the information is in the labels, which queries can join to other
    // series.
    out += "# HELP driftace_build_info The server's version and compiler.\n# TYPE driftace_build_info gauge\n";
    out +=
        std::string("driftace_build_info{version=\"") + DRIFTACE_VERSION + "\",compiler=\"" + __VERSION__ + "\"} 1\n";
}
}  // namespace

// There is no range check: the reason must be a real one, not Refusal::Count.
std::string_view refusalName(Refusal reason) { return kRefusalNames[static_cast<size_t>(reason)]; }

namespace {
std::string number(double v) {
    char buf[32];
    // Six significant digits without trailing zeros, so a bound of 0.25 is labelled "0.25" and not
    // "0.250000".
    std::snprintf(buf, sizeof buf, "%.6g", v);
    return buf;
}
}  // namespace

// Adds to one bucket only; write() does the summing up. A value equal to a bound belongs to that
// bound's bucket, as "le" demands, and one above all bounds goes to the extra last bucket. Seconds
// must not be negative, as the sum is unsigned.
void Histogram::observe(double seconds) {
    size_t i = 0;
    while (i < kBounds.size() && seconds > kBounds[i]) ++i;
    buckets_[i].fetch_add(1, std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_relaxed);
    // Kept in whole microseconds so that an integer atomic will do: 0.25 s adds 250000, and
    // anything below a microsecond is dropped.
    sumMicros_.fetch_add(static_cast<uint64_t>(seconds * 1e6), std::memory_order_relaxed);
}

// Prometheus buckets are cumulative, each including the smaller ones: stored counts of 3, 2 and 1
// are written as 3, 5 and 6. `labels` comes ready formatted, without braces, because "le" has to
// be added inside them.
void Histogram::write(std::string& out, std::string_view name, std::string_view labels) const {
    const std::string sep = labels.empty() ? "" : ",";
    uint64_t cumulative = 0;
    // Goes one past the bounds to reach the extra bucket, written as "+Inf".
    for (size_t i = 0; i <= kBounds.size(); ++i) {
        cumulative += buckets_[i].load(std::memory_order_relaxed);
        const std::string le = i < kBounds.size() ? number(kBounds[i]) : "+Inf";
        out += std::string(name) + "_bucket{" + std::string(labels) + sep + "le=\"" + le + "\"} " +
               std::to_string(cumulative) + "\n";
    }
    const std::string braces = labels.empty() ? "" : "{" + std::string(labels) + "}";
    out += std::string(name) + "_sum" + braces + " " + number(sumMicros_.load(std::memory_order_relaxed) / 1e6) + "\n";
    out += std::string(name) + "_count" + braces + " " + std::to_string(count_.load(std::memory_order_relaxed)) + "\n";
}

int Metrics::statusIndex(int status) {
    for (size_t i = 0; i < kStatuses.size(); ++i) {
        if (kStatuses[i] == status) return static_cast<int>(i);
    }
    // All statuses not listed share the slot behind the last one, which text() labels "other".
    return static_cast<int>(kStatuses.size());
}

void Metrics::countRequest(int endpoint, Route route, int status) {
    // An endpoint outside 0 to 2 is counted at the nearest end, so 5 counts as 2, and the index
    // stays inside the array.
    requests_[std::clamp(endpoint, 0, 2)][static_cast<int>(route)][statusIndex(status)].fetch_add(
        1, std::memory_order_relaxed);
}

void Metrics::countRefusal(Refusal reason) {
    refusals_[static_cast<int>(reason)].fetch_add(1, std::memory_order_relaxed);
}

uint64_t Metrics::refusedTotal() const {
    uint64_t total = 0;
    for (const auto& r : refusals_) total += r.load(std::memory_order_relaxed);
    return total;
}

std::string Metrics::text() const {
    std::string out;
    out.reserve(16 * 1024);
    out += "# HELP driftace_requests_total Requests answered, by endpoint, route and status.\n";
    out += "# TYPE driftace_requests_total counter\n";
    // In the order of the endpoint numbers given to countRequest().
    const char* endpoints[] = {"message", "score", "admin"};
    for (int e = 0; e < 3; ++e) {
        for (int r = 0; r < static_cast<int>(Route::Count); ++r) {
            for (size_t s = 0; s <= kStatuses.size(); ++s) {
                const uint64_t n = requests_[e][r][s].load(std::memory_order_relaxed);
                // Most combinations of endpoint, route and status never occur, so a series appears
                // only with its first request. The refusals below are written even at 0.
                if (n == 0) continue;
                const std::string status = s < kStatuses.size() ? std::to_string(kStatuses[s]) : "other";
                out += "driftace_requests_total{endpoint=\"" + std::string(endpoints[e]) + "\",route=\"" +
                       std::string(kRouteNames[r]) + "\",status=\"" + status + "\"} " + std::to_string(n) + "\n";
            }
        }
    }
    out += "# HELP driftace_refused_total Requests refused, by reason.\n# TYPE driftace_refused_total counter\n";
    for (int i = 0; i < static_cast<int>(Refusal::Count); ++i) {
        out += "driftace_refused_total{reason=\"" + std::string(kRefusalNames[i]) + "\"} " +
               std::to_string(refusals_[i].load(std::memory_order_relaxed)) + "\n";
    }
    out += "# HELP driftace_request_seconds Time from a request's arrival to its answer.\n";
    out += "# TYPE driftace_request_seconds histogram\n";
    for (int r = 0; r < static_cast<int>(Route::Count); ++r) {
        latency_[r].write(out, "driftace_request_seconds", "route=\"" + std::string(kRouteNames[r]) + "\"");
    }
    out += "# HELP driftace_storage_seconds Time spent in storage: writes until durable, board and count reads.\n";
    out += "# TYPE driftace_storage_seconds histogram\n";
    // Both operations share one metric name, so HELP and TYPE are written once, ahead of the two
    // series.
    storageWrite_.write(out, "driftace_storage_seconds", "op=\"write\"");
    storageRead_.write(out, "driftace_storage_seconds", "op=\"read\"");
    out += "# HELP driftace_board_cache_total Board reads served from the cache (hit) or storage (miss).\n";
    out += "# TYPE driftace_board_cache_total counter\n";
    out += "driftace_board_cache_total{result=\"hit\"} " + std::to_string(cacheHits_.load()) + "\n";
    out += "driftace_board_cache_total{result=\"miss\"} " + std::to_string(cacheMisses_.load()) + "\n";
    processMetrics(out);
    return out;
}

}  // namespace driftace::server
