// The record of one run: what a replay needs to play it again (seed, simulation version, the tick
// of every tap and pause span) and the outcome it claims (score, tick of death). It covers the run
// alone, from the scene's start to death. The text form is compact and made of the base64url
// alphabet only, so it is safe in a URL and as a value in a record text (no "=", "," or "|").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace driftace {

// A span in which the game stood paused (the menu up), in ticks from the scene's start.
struct RunPause {
    uint32_t beginTick = 0;
    uint32_t endTick = 0;
    bool operator==(const RunPause&) const = default;
};

struct RunRecord {
    uint32_t simVersion = 0;
    uint64_t seed = 0;                 // the run's seed (below 2^53)
    std::string seedTicket;            // the server's signed ticket for that seed; empty: a local seed
    std::string installUid;
    std::vector<uint32_t> tapTicks;    // tick of every tap, ascending, from the scene's start
    std::vector<RunPause> pauses;      // pause spans in ticks, in order, not overlapping
    int64_t score = 0;
    uint32_t deathTick = 0;
    bool operator==(const RunRecord&) const = default;
};

// Bounds that a decoded record stays within (an hour of play at one tap a tick fits).
inline constexpr size_t kRunRecordMaxText = 512 * 1024;
inline constexpr size_t kRunRecordMaxTaps = 216000;
inline constexpr size_t kRunRecordMaxPauses = 4096;
inline constexpr size_t kRunRecordMaxField = 1024;  // seed ticket, install uid
inline constexpr uint64_t kRunRecordMaxSeed = (uint64_t{1} << 53) - 1;

// Compact URL- and record-text-safe text (about 100-150 bytes for a 60 s run). The record's taps
// must ascend strictly and its pauses follow each other (begin <= end <= next begin); a record
// that breaks this encodes to a text that does not decode.
std::string EncodeRunRecord(const RunRecord& record);
// nullopt for anything malformed, truncated, oversized (every count is bounded) or not ascending.
std::optional<RunRecord> DecodeRunRecord(std::string_view text);

}  // namespace driftace
