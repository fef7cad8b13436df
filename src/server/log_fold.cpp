/*
 * Folds repeated log lines by reason. A reason's first line is written at once; lines within a
 * second of its last written one are only counted, and the count goes out with a later line or a
 * flush. Both paths share one map under one mutex and write after releasing it.
 */
#include "server/log_fold.h"

#include <chrono>
#include <map>
#include <cstdint>
#include <mutex>
#include <vector>

namespace driftace::server {
namespace {

using Clock = std::chrono::steady_clock;

struct Reason {
    LogLevel level = LogLevel::Error;
    Clock::time_point lastLine{};
    uint64_t pending = 0;
    std::string lastText;  // the newest line folded, written with the count
};

std::mutex gMutex;
// Entries are never erased, so a reason must be a fixed key, not text that varies.
std::map<std::string, Reason, std::less<>> gReasons;

std::string foldedLine(const Reason& r, Clock::time_point now) {
    // Rounds to whole seconds: 1400 ms gives 1, 1500 ms gives 2.
    const auto seconds = std::chrono::duration_cast<std::chrono::milliseconds>(now - r.lastLine).count() / 1000.0;
    return r.lastText + " (" + std::to_string(r.pending) + (r.pending == 1 ? " time" : " times") + " in the last " +
           std::to_string(static_cast<long long>(seconds + 0.5)) + " s)";
}

}  // namespace

void logFolded(LogLevel level, std::string_view reason, const std::string& line) {
    if (!logEnabled(level)) return;
    const auto now = Clock::now();
    std::string out;
    {
        std::lock_guard lock(gMutex);
        auto it = gReasons.find(reason);
        if (it == gReasons.end()) it = gReasons.emplace(std::string(reason), Reason{}).first;
        Reason& r = it->second;
        r.level = level;
        // A zero lastLine means nothing was written yet, so the first line is never folded.
        if (r.lastLine != Clock::time_point{} && now - r.lastLine < std::chrono::seconds(1)) {
            ++r.pending;
            r.lastText = line;
            return;
        }
        if (r.pending > 0) {
            // Counts the current line too: two folded plus this one give "3 times".
            ++r.pending;
            r.lastText = line;
            out = foldedLine(r, now);
        } else {
            out = line;
        }
        r.pending = 0;
        r.lastLine = now;
    }
    logAt(level, out);
}

void flushFoldedLines(bool force) {
    const auto now = Clock::now();
    std::vector<std::pair<LogLevel, std::string>> lines;
    {
        std::lock_guard lock(gMutex);
        for (auto& [name, r] : gReasons) {
            if (r.pending == 0 || (!force && now - r.lastLine < std::chrono::seconds(1))) continue;
            lines.emplace_back(r.level, foldedLine(r, now));
            r.pending = 0;
            // Restarts the second, so a line right after a flush is folded again.
            r.lastLine = now;
        }
    }
    for (const auto& [level, line] : lines) logAt(level, line);
}

}  // namespace driftace::server
