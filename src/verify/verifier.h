// Replays run records with the game's own simulation and nothing else: the course, the rider and
// the physics, no window, GUI, fonts, audio, network or settings. Each record gets a fresh engine
// and the class-wide state reset, so a record's verdict is the same whatever was checked before
// it in the process.
#pragma once

#include <string>
#include <string_view>

#include "game/run_tape.h"
#include "wire/run_record.h"

namespace driftace {

class Verifier {
public:
    Verifier();
    // The verdict on one encoded record, as one line of JSON (no newline).
    std::string Check(std::string_view text);
    // The replay of a decoded record: its run's record when it died within the record's limit.
    static std::optional<RunRecord> Replay(const RunRecord& claimed);
    static ReplayVerdict Judge(const RunRecord& claimed);
};

}  // namespace driftace
