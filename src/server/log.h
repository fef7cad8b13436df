// The server's log: one line a message on standard error with the UTC time in front, filtered by
// level, and refusal lines folded to at most one a second per reason with their count. Never
// given a secret.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace driftace::server {

enum class LogLevel : int { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// "error", "warn", "info" or "debug"; anything else leaves the level as it is.
void setLogLevel(std::string_view name);
bool logEnabled(LogLevel level);
void logAt(LogLevel level, const std::string& line);
// An Info line.
void logLine(const std::string& line);

// Counts events of `N` kinds and writes at most one line a second per kind: the first event
// of a quiet kind at once, later ones folded into "<what> <kind>: N in the last S s".
template <size_t N>
class FoldedLog {
public:
    using Clock = std::chrono::steady_clock;
    explicit FoldedLog(LogLevel level) : level_(level) {}

    // `name` of the kind, `detail` of this event (shown when it is logged at once).
    void count(size_t kind, std::string_view what, std::string_view name, std::string_view detail) {
        auto& k = kinds_[kind];
        std::lock_guard lock(k.mutex);
        ++k.pending;
        const auto now = Clock::now();
        if (now - k.lastLine < std::chrono::seconds(1)) return;
        write(k, what, name, detail, now);
    }
    // Writes what is pending and older than a second (call it about once a second), or all of
    // it with `force` (at the end).
    void flush(std::string_view what, const std::array<std::string_view, N>& names, bool force = false) {
        const auto now = Clock::now();
        for (size_t i = 0; i < N; ++i) {
            auto& k = kinds_[i];
            std::lock_guard lock(k.mutex);
            if (k.pending > 0 && (force || now - k.lastLine >= std::chrono::seconds(1)))
                write(k, what, names[i], "", now);
        }
    }

private:
    struct Kind {
        std::mutex mutex;
        uint64_t pending = 0;
        Clock::time_point lastLine{};
    };
    void write(Kind& k, std::string_view what, std::string_view name, std::string_view detail, Clock::time_point now) {
        std::string line = std::string(what) + " " + std::string(name) + ": " + std::to_string(k.pending);
        if (k.lastLine != Clock::time_point{}) {
            const double seconds = std::chrono::duration<double>(now - k.lastLine).count();
            line += " in the last " + std::to_string(static_cast<long long>(seconds + 0.5)) + " s";
        }
        if (!detail.empty()) line += " (" + std::string(detail) + ")";
        logAt(level_, line);
        k.pending = 0;
        k.lastLine = now;
    }
    LogLevel level_;
    std::array<Kind, N> kinds_;
};

}  // namespace driftace::server
