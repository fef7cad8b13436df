// The run in play as a record, and the replay of a recorded run. A run is one load of the game
// scene, counted in ticks from the scene's first frame; it draws from a generator seeded with
// its own seed, so its outcome depends only on that seed, the simulation version and the ticks at
// which the rider took a tap and the game stood paused. The tape notes those while a run plays
// (the rider reports its taps and its death; RunClock latches the pause state at each tick's
// start) and, in a replay, feeds them back in place of the player's input and the menu.
//
// Class-wide: the launch's setup (fixed seed, replay, simulation only) and the run in play
// survive nothing but a reset.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "wire/run_record.h"

namespace driftace {

// Raised whenever a change to the game alters the outcome of some seed and taps: a record of
// another version does not replay here.
inline constexpr uint32_t kSimulationVersion = 1;

class RunTape {
public:
    struct Setup {
        // The launch's first run draws from this seed and each later run from one derived from it
        // and the run's number. Without it a run takes a server's seed when one is held, else
        // the same from the engine's seed.
        std::optional<uint64_t> fixedSeed;
        // Every run of the launch plays this record: its seed, taps and pauses; the player's input
        // and the menu keys take no part.
        std::optional<RunRecord> replay;
        // The verifier: nothing is queued or posted.
        bool simulationOnly = false;
        // Called with the record of every run that dies, right when it dies.
        std::function<void(const RunRecord&)> finished;
    };
    static void Configure(Setup setup);

    // At the scene's first frame, before anything draws: chooses the run's seed and seeds the
    // engine's generator with it.
    static void BeginRun();
    // At each tick's start (RunClock's frame hook): what the rider sees this tick, and the pause
    // spans. In a replay, also the time scale of the next tick.
    static void BeginTick();
    // Ticks since the run's scene started.
    static uint32_t Tick();
    // The run takes no taps and the rider does not move this tick: an overlay was up at the tick's
    // start (in a replay: a recorded pause covers the tick).
    static bool RunHeld();
    // A tap for the rider this tick: the pointer went down, or in a replay the record taps now.
    static bool TapThisTick(bool pointerDown);
    static void NoteTap();
    static void NoteDeath(int64_t score);

    static bool Replaying();
    static bool SimulationOnly();
    // The seed and ticket of the run in play.
    static uint64_t Seed();
    // The record of the run in play once it has died (nullopt before).
    static const std::optional<RunRecord>& Finished();

    // A seed below 2^53 from the system's secure source.
    static uint64_t LocalSeed();
    // The seed of run `index` (from 0) of a launch given `seed`.
    static uint64_t DerivedSeed(uint64_t seed, uint32_t index);

    static void Reset();
};

// The outcome of replaying a record against what it claims.
struct ReplayVerdict {
    bool accepted = false;
    int64_t score = 0;       // replayed
    uint32_t deathTick = 0;  // replayed
    std::string reason;      // "ok", "sim_version", "no_death", "taps_after_death",
                             // "death_tick_mismatch", "score_mismatch"
};

// Ticks a replay may run past the claimed tick of death before it counts as not dying, and the
// most it runs at all.
inline constexpr uint32_t kReplayDeathMargin = 600;
inline constexpr uint32_t kReplayTickCap = 60 * 60 * 60 * 3;
inline uint32_t ReplayTickLimit(const RunRecord& claimed) {
    const uint64_t limit = uint64_t{claimed.deathTick} + kReplayDeathMargin;
    return static_cast<uint32_t>(limit < kReplayTickCap ? limit : kReplayTickCap);
}

// `replayed`: the record of the replay's run, nullopt when it did not die within the limit.
ReplayVerdict JudgeReplay(const RunRecord& claimed, const std::optional<RunRecord>& replayed);
// One line of JSON: accepted, score, death_tick, sim_version, seed, install_uid, seed_ticket,
// reason. Without a record (undecodable text) only accepted and reason.
std::string VerdictJson(const RunRecord* claimed, const ReplayVerdict& verdict);

}  // namespace driftace
