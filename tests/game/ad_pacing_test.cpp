// Interstitial adverts: pacing after a run, an immediate restart, the Pro edition, paused time,
// and the desktop stand-in (load delay, house advert in a window).
#include "game/game_harness.h"

#include <cstdlib>

namespace {

using driftace::MainScript;
using game_test::GameHarness;

// Waits until `at` seconds of game time, then starts the run without steering, so it ends soon.
double RunEndsAround(GameHarness& h, double at) {
    // The wait's own result is dropped; the 100000-frame limit only keeps a stuck clock from
    // hanging the test. If game time is already past `at`, no frame runs here and the tap follows
    // at once.
    h.FrameUntil([&] { return engine::Time::time() >= at; }, 100000);
    h.Tap();
    // 1200 frames are 20 seconds at the harness's step, ample for an unsteered run to end.
    EXPECT_TRUE(h.FrameUntil([&] { return h.player().isDead; }, 1200));
    return engine::Time::time();
}

TEST(AdPacing, ARunEndingThirtySecondsInShowsNoneAndLogsTheWait) {
    GameHarness h;
    // The reference is read before the run, because the wait logged at the end is measured from
    // it.
    const float started = MainScript::lastAd();
    const double died = RunEndsAround(h, 28);
    const auto lines = h.LinesStartingWith("next ad in: ");
    ASSERT_EQ(lines.size(), 1u);
    // The prefix "next ad in: " is 12 characters long, so the number starts at index 12.
    const double left = std::atof(lines[0].substr(12).c_str());
    EXPECT_NEAR(left, started + 45 - died, 0.02);
    // With a reference near 0 and a start at 28, a run of about two seconds ends near 30 and
    // leaves 45 - 30 = 15.
    EXPECT_NEAR(left, 15, 3);
    // Three seconds outlast the 1.8-second delay between a run's end and its advert, so a count of
    // 0 is not just an early look.
    h.Seconds(3);
    EXPECT_EQ(h.ads->shownCount(), 0);
}

// The pacing rule on its own clock: strictly more than 45 seconds after the reference, and the
// wait in the platform's default text of a single (up to 7 significant digits).
TEST(AdPacing, AllowsOnlyPastFortyFiveSecondsAndLogsTheWaitAsASingle) {
    std::vector<std::string> lines;
    engine::Log::SetCapture(
        [](std::string_view l, void* u) { static_cast<std::vector<std::string>*>(u)->emplace_back(l); }, &lines);
    // No scene is loaded: the rule needs only a clock, and the loop sets that by hand.
    engine::Engine e;
    struct Case {
        float lastAd;
        double now;
        bool allowed;
        const char* logged;  // nullptr: no line
    };
    // 0.1f + 45 - 30 is 15.0999985 in single precision: "15.1" to 7 digits.
    for (const Case c :
         {Case{0.1f, 30, false, "next ad in: 15.1"}, Case{0, 45, false, "next ad in: 0"}, Case{0, 45.01, true, nullptr},
          Case{100, 120.5, false, "next ad in: 24.5"}, Case{100, 145.25, true, nullptr}}) {
        // Clearing first means each case sees only its own line, or none where the advert is
        // allowed.
        lines.clear();
        MainScript::lastAd() = c.lastAd;
        e.clock().game_time = c.now;
        EXPECT_EQ(MainScript::CanShowInterstital(), c.allowed) << c.lastAd << " at " << c.now;
        if (c.logged) {
            EXPECT_EQ(lines, std::vector<std::string>{c.logged});
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
    // The capture holds a pointer to the local `lines`, so it must be taken off before the test
    // returns.
    engine::Log::SetCapture(nullptr, nullptr);
    // lastAd() belongs to the class and still holds 100 from the last case, which would carry over
    // into later tests.
    MainScript::ResetClassState();
}

TEST(AdPacing, ARunEndingFiftySecondsInShowsTheAdvertOnePointEightSecondsLater) {
    GameHarness h;
    const double died = RunEndsAround(h, 50);
    EXPECT_TRUE(h.controller().IsAdLoaded());
    EXPECT_FALSE(h.Logged("next ad in: "));
    // The two waits bracket the delay: 1.7 seconds are 102 frames, 0.15 more make 111, and 1.8
    // seconds fall at frame 108.
    h.Seconds(1.7);
    EXPECT_EQ(h.ads->shownCount(), 0);
    h.Seconds(0.15);
    EXPECT_EQ(h.ads->shownCount(), 1);
    EXPECT_EQ(h.ads->lastShownUnit(), "house-unit");
    // The reference for the next wait moves to the moment of showing, not to the end of the run.
    EXPECT_NEAR(MainScript::lastAd(), died + 1.8, 0.05);
    EXPECT_FALSE(h.controller().IsAdLoaded()) << "an advert shows once";
}

TEST(AdPacing, AnImmediateRestartShowsNone) {
    GameHarness h;
    RunEndsAround(h, 50);
    // Half a second lies inside the 1.8-second delay, so the restart comes while the advert is
    // still due.
    h.Seconds(0.5);
    h.tiles().MenuSafeRestart();
    h.Seconds(5);
    EXPECT_EQ(h.ads->shownCount(), 0);
    EXPECT_GE(h.ads->loadCount(), 2) << "the new scene asked for a new advert";
}

TEST(AdPacing, TimeUnderTheMenuDoesNotCount) {
    GameHarness h;
    h.FrameUntil([&] { return engine::Time::time() >= 20; }, 100000);
    h.controller().DoMenuKey();
    // These 20 seconds are frames run with the menu up. Game time hardly moves, so the run still
    // ends below 45 although more than 60 seconds of frames have gone by.
    h.Seconds(20);
    h.controller().DoMenuKey();
    const double died = RunEndsAround(h, 40);
    EXPECT_LT(died, 45);
    EXPECT_TRUE(h.Logged("next ad in: "));
    h.Seconds(3);
    EXPECT_EQ(h.ads->shownCount(), 0);
}

TEST(AdPacing, AnAdvertNotLoadedWhenDueIsSkipped) {
    game_test::HarnessOptions o;
    // The run and its aftermath take a few thousand frames, so a load of a million never
    // completes.
    o.ad_load_frames = 1000000;
    GameHarness h(o);
    EXPECT_EQ(h.LinesStartingWith("LoadInterstitial()").size(), 2u) << "once more at the player's start";
    RunEndsAround(h, 50);
    const float before = MainScript::lastAd();
    h.Seconds(3);
    EXPECT_EQ(h.ads->shownCount(), 0);
    // A skipped advert leaves the reference alone, so it does not start a new wait.
    EXPECT_EQ(MainScript::lastAd(), before);
}

TEST(AdPacing, TheProEditionNeverLoadsOne) {
    game_test::HarnessOptions o;
    o.edition = "Pro";
    GameHarness h(o);
    EXPECT_EQ(driftace::ConfigScript::Instance().BuildFeatures, driftace::ConfigScript::FeatureType::Pro);
    RunEndsAround(h, 50);
    h.Seconds(3);
    EXPECT_FALSE(h.Logged("LoadInterstitial()"));
    EXPECT_EQ(h.ads->createdCount(), 0);
    EXPECT_EQ(h.ads->shownCount(), 0);
    EXPECT_FALSE(h.controller().interstitial);
}

TEST(HouseAdvert, InAWindowItCoversTheScreenUntilATapThatGoesNoFurther) {
    GameHarness h;
    h.e->SetWindowed(true);
    RunEndsAround(h, 50);
    h.Seconds(1.9);
    ASSERT_EQ(h.ads->shownCount(), 1);
    h.Frame();
    EXPECT_TRUE(h.ads->showing());
    EXPECT_FALSE(h.e->guiLayer().commands().empty());
    // A reload builds a new player object, so finding the same address later shows that the scene
    // was kept.
    engine::GameObject* player = &h.player().gameObject();
    // The restart control sits under the advert; the closing tap must not reach it.
    h.input->Queue({.tap = true, .at = {540, 960 - 470 * 1.0f}});
    h.Frame(3);
    EXPECT_FALSE(h.ads->showing());
    EXPECT_EQ(h.scene().Find("Player"), player) << "the tap closed the advert only";
}

TEST(HouseAdvert, ClosesByItselfAfterFiveSeconds) {
    GameHarness h;
    h.e->SetWindowed(true);
    RunEndsAround(h, 50);
    // The advert appears about 1.8 seconds after the run ends, so it has been up for some 0.2
    // seconds here. The next 4.8 bring it to the edge of its five seconds, and 0.4 more take it
    // past them.
    h.Seconds(2);
    ASSERT_TRUE(h.ads->showing());
    h.Seconds(4.8);
    EXPECT_TRUE(h.ads->showing());
    h.Seconds(0.4);
    EXPECT_FALSE(h.ads->showing());
}

}  // namespace
