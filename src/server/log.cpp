/*
 * Writes one stamped line a message to standard error when its level passes a process-wide
 * threshold. The threshold is an atomic, so setLogLevel() may run while other threads log.
 */
#include "server/log.h"

#include <ctime>
#include <iostream>

namespace driftace::server {
namespace {
std::atomic<int> gLevel{static_cast<int>(LogLevel::Info)};
}

void setLogLevel(std::string_view name) {
    if (name == "error") gLevel = static_cast<int>(LogLevel::Error);
    if (name == "warn") gLevel = static_cast<int>(LogLevel::Warn);
    if (name == "info") gLevel = static_cast<int>(LogLevel::Info);
    if (name == "debug") gLevel = static_cast<int>(LogLevel::Debug);
}

// Levels grow with detail: at Warn (1), Error (0) passes and Info (2) does not.
bool logEnabled(LogLevel level) { return static_cast<int>(level) <= gLevel.load(std::memory_order_relaxed); }

void logAt(LogLevel level, const std::string& line) {
    if (!logEnabled(level)) return;
    static std::mutex mutex;
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    static constexpr const char* kNames[] = {"error", "warn", "info", "debug"};
    // The stamp was taken before this lock, so lines from two threads can appear slightly out of
    // time order; the lock keeps each line whole.
    std::lock_guard lock(mutex);
    std::cerr << stamp << " driftace-server: " << kNames[static_cast<int>(level)] << ": " << line << '\n';
}

void logLine(const std::string& line) { logAt(LogLevel::Info, line); }

}  // namespace driftace::server
