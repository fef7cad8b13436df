// Runs as records: a run stands alone (its record replays in a fresh launch whatever ran before
// it), pauses are spans of ticks that replay exactly, and the committed records of every build
// replay here to what they claim.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game/run_tape.h"
#include "game_harness.h"

using driftace::RunRecord;
using driftace::RunTape;
using game_test::GameHarness;
using game_test::HarnessOptions;

namespace {

// Steers like the autopilot for `steer` ticks, then lets the rider run off the course.
void PlayOut(GameHarness& h, int steer) {
    h.SteerUntil([] { return false; }, steer);
    ASSERT_TRUE(h.FrameUntil([] { return RunTape::Finished().has_value(); }, 1200)) << "the run ends";
}

// The record replayed in a fresh game: its run's record, or nullopt when it did not die in time.
std::optional<RunRecord> ReplayInFreshGame(const RunRecord& record) {
    HarnessOptions o;
    o.seed = 99;  // the engine's own seed plays no part in a replay
    o.before_load = [&](engine::Engine&) {
        RunTape::Setup setup;
        setup.replay = record;
        RunTape::Configure(std::move(setup));
    };
    GameHarness h(o);
    h.FrameUntil([] { return RunTape::Finished().has_value(); }, static_cast<int>(driftace::ReplayTickLimit(record)));
    return RunTape::Finished();
}

TEST(RunTape, ARunReplaysAloneWhateverRanBeforeItAndItsPausesAreTicks) {
    for (const uint64_t seed : {3u, 11u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RunRecord first, second;
        {
            HarnessOptions o;
            o.seed = seed;
            o.before_load = [&](engine::Engine&) {
                RunTape::Setup setup;
                setup.fixedSeed = seed;
                RunTape::Configure(std::move(setup));
            };
            GameHarness h(o);
            PlayOut(h, 700);
            first = *RunTape::Finished();
            EXPECT_EQ(first.seed, seed);
            // The second run of the launch, with a pause of 45 ticks in the middle.
            h.Seconds(2);
            h.tiles().ResetGame();
            h.Frame();
            h.SteerUntil([] { return false; }, 300);
            h.input->Queue({.menu = true});
            h.Frame(45);
            h.input->Queue({.menu = true});
            PlayOut(h, 400);
            second = *RunTape::Finished();
        }
        EXPECT_NE(second.seed, first.seed);
        ASSERT_EQ(second.pauses.size(), 1u);
        EXPECT_EQ(second.pauses[0].endTick - second.pauses[0].beginTick, 45u);
        for (const RunRecord* r : {&first, &second}) {
            EXPECT_GT(r->tapTicks.size(), 5u) << "death at " << r->deathTick << ", score " << r->score;
            EXPECT_EQ(r->simVersion, driftace::kSimulationVersion);
            const auto replayed = ReplayInFreshGame(*r);
            ASSERT_TRUE(replayed);
            EXPECT_EQ(driftace::JudgeReplay(*r, replayed).reason, "ok");
            EXPECT_EQ(replayed->tapTicks, r->tapTicks);
            EXPECT_EQ(replayed->pauses, r->pauses);
        }
        // Without its pause the second run is another run.
        RunRecord unpaused = second;
        unpaused.pauses.clear();
        EXPECT_NE(driftace::JudgeReplay(second, ReplayInFreshGame(unpaused)).reason, "ok");
    }
}

// The committed records: made by a window under Xvfb, by the browser build in headless Chromium
// and headless. Each file holds one record a line.
TEST(RunTape, TheCommittedRecordsOfEveryBuildReplayToWhatTheyClaim) {
    const std::filesystem::path folder = std::filesystem::path(DRIFTACE_SOURCE_DIR) / "tests" / "records";
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".txt") continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);) {
            if (line.empty()) continue;
            SCOPED_TRACE(entry.path().filename().string());
            const auto record = driftace::DecodeRunRecord(line);
            ASSERT_TRUE(record);
            EXPECT_EQ(driftace::JudgeReplay(*record, ReplayInFreshGame(*record)).reason, "ok");
            ++checked;
        }
    }
    EXPECT_GE(checked, 3);
}

}  // namespace
