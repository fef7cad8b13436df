// The autopilot: it gets past the popups through the GUI, survives as long as it steers, ends
// the run when it stops, and a seeded run repeats exactly.
#include "game/game_harness.h"

#include <regex>

namespace {

using game_test::GameHarness;

struct RunRecord {
    std::vector<std::string> lines;
    int score = 0, best = 0, plays = 0, character = 0;
    double died = -1;
    engine::Vec3 where;
    long long taps = 0;
};

RunRecord BotRun(uint64_t seed, double steer_seconds, double total_seconds) {
    game_test::HarnessOptions o;
    o.seed = seed;
    o.skip_intro = false;
    o.stored_character = -1;
    GameHarness h(o);
    auto bot = std::make_shared<driftace::Autopilot>(steer_seconds, nullptr);
    h.input->bot = bot;
    RunRecord r;
    for (int i = 0; i < static_cast<int>(total_seconds * 60); ++i) {
        h.Frame();
        if (r.died < 0 && h.player().isDead) r.died = engine::Time::time();
    }
    // Queued scores carry ids from the system's secure source, different in every process by
    // design; everything else in the log must repeat.
    static const std::regex uid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    for (const auto& l : h.lines) r.lines.push_back(std::regex_replace(l, uid, "<uid>"));
    r.score = h.player().score;
    r.best = h.prefs().GetInt("BestScore", 0);
    r.plays = h.prefs().GetInt("Plays", 0);
    r.character = h.prefs().GetInt(driftace::AppConstants::CharacterPrefKey(), -1);
    r.where = h.player().transform().position();
    r.taps = bot->stats().taps;
    EXPECT_GE(bot->stats().dialogTaps, 2) << "the selection and the help were tapped away";
    EXPECT_TRUE(bot->stats().stopped || !std::isfinite(steer_seconds));
    return r;
}

TEST(Autopilot, SteersThroughTheCourseForItsTimeThenTheRunEnds) {
    const RunRecord r = BotRun(11, 25, 40);
    EXPECT_EQ(r.character, 0) << "the bot picks the snowboard";
    ASSERT_GT(r.died, 0) << "the run ends once the bot lets go";
    // Steering began after the splash (2.5 s) and the two popups; it lasted 25 s.
    EXPECT_GT(r.died, 25 + 2.5);
    EXPECT_LT(r.died, 25 + 2.5 + 8);
    EXPECT_GT(r.score, 25) << "turns and coins of a 25 s run";
    EXPECT_EQ(r.plays, 1);
    EXPECT_EQ(r.best, r.score);
}

TEST(Autopilot, ForEverMeansItNeverLetsGo) {
    const RunRecord r = BotRun(3, std::numeric_limits<double>::infinity(), 70);
    EXPECT_LT(r.died, 0);
    EXPECT_GT(r.taps, 40);
}

TEST(Determinism, TheSameSeedAndBotGiveTheSameRun) {
    const RunRecord a = BotRun(5, 12, 24), b = BotRun(5, 12, 24);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.score, b.score);
    EXPECT_EQ(a.best, b.best);
    EXPECT_EQ(a.taps, b.taps);
    EXPECT_EQ(a.where, b.where);
    EXPECT_EQ(a.died, b.died);
    const RunRecord c = BotRun(6, 12, 24);
    EXPECT_FALSE(c.where == a.where) << "another seed, another course";
}

}  // namespace
