// The controller: keys and pause, the menu icon, the first help, focus, and the restart and
// show-menu controls of the course.
#include "game/game_harness.h"

namespace {

using driftace::HelpScript;
using driftace::MainScript;
using driftace::Overlay;
using driftace::Overlays;
using driftace::SplashScreenScript;
using game_test::GameHarness;

TEST(ControllerKeys, BackOpensTheMenuPausedAndBackAgainQuits) {
    GameHarness h;
    h.input->Queue({.back = true});
    h.Frame();
    EXPECT_TRUE(Overlays::IsUp(Overlay::Menu));
    EXPECT_FLOAT_EQ(engine::Time::timeScale(), Overlays::kPauseScale);
    EXPECT_FALSE(h.e->quitRequested());
    // The same key has two meanings, chosen by whether the menu is already up: it opens the menu
    // first and quits only from there.
    h.input->Queue({.back = true});
    h.Frame();
    EXPECT_TRUE(h.e->quitRequested());
}

TEST(ControllerKeys, MenuKeyTogglesAndClosingResumesTheRumble) {
    GameHarness h;
    h.Tap();
    // The rumble starts one second into the run, so 1.2 seconds are enough for it to be playing.
    h.Seconds(1.2);
    auto* avalanche = driftace::SoundHelper::Source(&driftace::SoundHelper::sourceAvalanche);
    ASSERT_TRUE(avalanche->isPlaying());
    h.input->Queue({.menu = true});
    h.Frame();
    EXPECT_TRUE(Overlays::IsUp(Overlay::Menu));
    EXPECT_FLOAT_EQ(engine::Time::timeScale(), Overlays::kPauseScale);
    EXPECT_FALSE(h.player().scoreText->enabled()) << "the score hides under the menu";
    // The source is checked one frame after the menu opens, unlike the time scale and the score
    // text, which are checked in the frame of the key itself.
    h.Frame();
    EXPECT_TRUE(avalanche->isPaused()) << "the menu pauses the rumble";
    // Each accepted tap in a run raises the score, so an unchanged score shows that the tap under
    // the menu was not taken as a turn.
    const int score = h.player().score;
    h.Tap();
    EXPECT_EQ(h.player().score, score) << "no turn under the menu";

    h.input->Queue({.menu = true});
    h.Frame();
    EXPECT_FALSE(Overlays::IsUp(Overlay::Menu));
    EXPECT_FLOAT_EQ(engine::Time::timeScale(), 1.0f);
    EXPECT_TRUE(avalanche->isPlaying()) << "closing with the menu key resumes the rumble as Continue does";
    h.Seconds(1);
    EXPECT_TRUE(avalanche->isPlaying()) << "and it stays on";
}

TEST(ControllerPause, FreezesTravelAndWaits) {
    GameHarness h;
    h.Tap();
    // The menu opens in the first moments of the run, before the rumble's one-second wait has
    // passed.
    h.controller().DoMenuKey();
    const engine::Vec3 at = h.player().transform().position();
    // The pause scales time down rather than stopping it, so the player is allowed a drift of
    // under 0.01, and 20 seconds of frames still do not add up to the one second the rumble waits
    // for.
    h.Seconds(20);
    EXPECT_LT(Distance(h.player().transform().position(), at), 0.01f);
    EXPECT_EQ(h.AudioCalls("SourceAvalanche", "play", "rumble"), 0) << "the one-second wait stretches";
}

TEST(ControllerFocus, LosingTheWindowFocusMidRunOpensTheMenuOnlyInAWindow) {
    GameHarness h;
    h.Tap();
    // The same event is sent first without a window and then with one, so only SetWindowed can
    // account for the different result.
    h.input->Queue({.focus_lost = true});
    h.Frame();
    EXPECT_FALSE(Overlays::IsUp(Overlay::Menu)) << "headless: nothing happens";
    h.e->SetWindowed(true);
    h.input->Queue({.focus_lost = true});
    h.Frame();
    EXPECT_TRUE(Overlays::IsUp(Overlay::Menu));
    EXPECT_FLOAT_EQ(engine::Time::timeScale(), Overlays::kPauseScale);
    // Losing focus only ever opens the menu. It must not act like the back key, which quits when
    // the menu is up.
    h.input->Queue({.focus_lost = true});
    h.Frame();
    EXPECT_FALSE(h.e->quitRequested()) << "a second loss with the menu up does not quit";
}

TEST(ControllerFocus, IsIgnoredBeforeTheRunStarts) {
    GameHarness h;
    h.e->SetWindowed(true);
    // No tap has come before this, so the run is still waiting to start and there is nothing to
    // pause.
    h.input->Queue({.focus_lost = true});
    h.Frame();
    EXPECT_FALSE(Overlays::IsUp(Overlay::Menu));
}

TEST(ControllerMenuIcon, HitTestHasNoLowerBounds) {
    game_test::HarnessOptions o;
    o.menu_icon = true;
    GameHarness h(o);
    // Touches are given with y up and the icon's rectangle with y down, so the cases are written
    // from the top and flipped with H - y_down.
    const float H = 1920;
    // W = 1080: the icon sits at (16, 16) with sides of 98 pixels.
    EXPECT_EQ(h.controller().menuButtonRect, engine::Rect(16, 16, 98, 98));
    struct Case {
        float x, y_down;
        bool hit;
    };
    // The far edges are 16 + 98 = 114 and count as hits, while 114.5 misses. Nothing checks the
    // near edges, so (0, 0) hits although the icon starts at 16.
    for (const Case c : {Case{114, 114, true}, Case{0, 0, true}, Case{50, 50, true}, Case{114.5f, 50, false},
                         Case{50, 114.5f, false}, Case{540, 960, false}}) {
        EXPECT_EQ(h.controller().IsMenuRectTouch({c.x, H - c.y_down, 0}), c.hit) << c.x << "," << c.y_down;
    }
    // A tap in the band left of the icon neither turns nor opens anything.
    h.input->Queue({.tap = true, .at = {5, H - 60}});
    h.Frame();
    // A score of -1 means that the run has not started; the first accepted tap makes it 0, as the
    // plain tap below shows.
    EXPECT_EQ(h.player().score, -1);
    EXPECT_FALSE(Overlays::IsUp(Overlay::Menu));
    h.Tap();
    EXPECT_EQ(h.player().score, 0);
}

TEST(ControllerMenuIcon, BeforeItIsDrawnOnlyTheTopLeftCornerHits) {
    GameHarness h;  // icon off: never drawn
    // With an empty rectangle at the origin the far edges are 0, so only x = 0 with y_down = 0
    // passes. In y-up pixels that is (0, 1920), and one pixel to the right or down already misses.
    EXPECT_EQ(h.controller().menuButtonRect, engine::Rect(0, 0, 0, 0));
    EXPECT_TRUE(h.controller().IsMenuRectTouch({0, 1920, 0}));
    EXPECT_FALSE(h.controller().IsMenuRectTouch({1, 1920, 0}));
    EXPECT_FALSE(h.controller().IsMenuRectTouch({0, 1919, 0}));
}

TEST(ControllerHelp, OpensOncePerLaunchNotAfterARestart) {
    game_test::HarnessOptions o;
    // The harness would otherwise close the splash and the help itself before the test could see
    // them.
    o.skip_intro = false;
    GameHarness h(o);
    auto help_up = [] { return Overlays::IsUp(Overlay::Help); };
    ASSERT_TRUE(h.FrameUntil(help_up, 600)) << "after the splash";
    EXPECT_TRUE(driftace::GlobalControl::Instance()->helpDisplayed);
    Overlays::Get<HelpScript>(Overlay::Help)->onPopupBoxClick(driftace::PopupBox::BUTTON_OK);
    h.Frame();
    // ResetGame reloads the scene but not the launch, so helpDisplayed has to outlive it. The help
    // and splash objects exist again afterwards and must stay disabled.
    h.tiles().ResetGame();
    h.Frame(2);
    ASSERT_TRUE(Overlays::Get<HelpScript>(Overlay::Help));
    // 300 frames are five seconds, so a help or splash that came up late would be caught too.
    for (int i = 0; i < 300; ++i) {
        h.Frame();
        ASSERT_FALSE(help_up()) << "frame " << i << " after the restart";
        ASSERT_FALSE(Overlays::Get<SplashScreenScript>(Overlay::Splash)->enabled());
    }
}

// The help returns at each launch until a run has been played to its end; it names every way
// to play on a desktop.
TEST(ControllerHelp, ComesBackEachLaunchUntilARunHasBeenFinished) {
    EXPECT_NE(std::string(HelpScript::kHelpText).find("Click, tap or press Space"), std::string::npos);
    for (const int plays : {0, 1}) {
        SCOPED_TRACE(plays);
        game_test::HarnessOptions o;
        o.skip_intro = false;
        // The count is stored before the scene loads, because the decision about the help is taken
        // while the game starts up.
        o.before_load = [plays](engine::Engine& e) {
            if (plays > 0) e.prefs().SetInt(driftace::AppConstants::PrefGameCountKey, plays);
        };
        GameHarness h(o);
        const bool shown = h.FrameUntil([] { return Overlays::IsUp(Overlay::Help); }, 400);
        EXPECT_EQ(shown, plays == 0);
        // The flag is set in both cases, even when stored plays keep the help away. It means the
        // question is settled, not that the help was seen, and SkipIntro in the harness relies on
        // that to know when to stop.
        EXPECT_TRUE(driftace::GlobalControl::Instance()->helpDisplayed) << "decided once";
    }
}

TEST(CourseControls, RestartAndShowMenuDoNothingWhileTheMenuIsUp) {
    GameHarness h;
    // The player's address tells the two cases apart: it stays the same while the menu blocks the
    // restart and changes once a reload builds a new player.
    engine::GameObject* player = &h.player().gameObject();
    h.tiles().MenuSafeShowMenu();
    EXPECT_TRUE(Overlays::IsUp(Overlay::Menu));
    EXPECT_FLOAT_EQ(engine::Time::timeScale(), Overlays::kPauseScale);
    h.tiles().MenuSafeRestart();
    h.Frame();
    EXPECT_EQ(h.scene().Find("Player"), player) << "no reload under the menu";
    // This closes the menu, which is all that kept the restart from working.
    h.controller().DoMenuKey();
    h.tiles().MenuSafeRestart();
    h.Frame();
    EXPECT_NE(h.scene().Find("Player"), player) << "the scene was reloaded";
    EXPECT_EQ(h.e->activeSceneName(), "Main");
}

// The end of a run saves the store: a game killed after its game over keeps the best score and
// the plays. Until then a counter or the character waits for the next save.
TEST(ControllerScoring, CountersCharacterAndBestScoreAreSavedWhenTheRunEnds) {
    testing_support::TempDir dir;
    const std::string path = dir.file("prefs.sqlite3");
    game_test::HarnessOptions o;
    // The harness writes its own stored character before this hook runs, but into the store that
    // is replaced here. The game therefore starts with character 1 from the file.
    o.before_load = [&](engine::Engine& e) {
        auto store = std::make_unique<engine::PrefStore>(path);
        store->SetInt(driftace::AppConstants::CharacterPrefKey(), 1);
        store->Save();
        e.AttachPrefs(std::move(store));
    };
    GameHarness h(o);
    h.prefs().Flush();
    // A second store opened on the same path reads what is on disk, not the game's values in
    // memory. -5 is never stored, so getting it back means the key is absent.
    ASSERT_EQ(engine::PrefStore(path).GetInt("Plays", -5), -5);

    EXPECT_EQ(MainScript::GameCounterIncrement(), 1);
    h.controller().CharacterToggle();
    // Any save already under way is waited for, so the old value read next is not just a matter of
    // timing.
    h.prefs().WaitSaved();
    EXPECT_EQ(engine::PrefStore(path).GetInt(driftace::AppConstants::CharacterPrefKey(), -5), 1) << "not saved yet";
    h.Tap();
    h.player().score = 3;  // a new best, too low to be posted
    // Called directly so that the run ends with exactly the score set above. The test's own
    // increment made the plays 1, and this run makes them 2; the toggle took the character from 1
    // to 0.
    h.player().PlayerDead();
    EXPECT_EQ(h.prefs().GetInt("Plays", 0), 2);
    EXPECT_EQ(h.prefs().GetInt(driftace::AppConstants::CharacterPrefKey(), -1), 0);
    EXPECT_EQ(h.prefs().GetInt("BestScore", 0), 3);
    EXPECT_EQ(MainScript::sHighScore(), 3) << "a share after this run carries the new best";

    // The values above came from memory; the file is read only after the flush has written them
    // out.
    h.prefs().Flush();
    const engine::PrefStore disk(path);
    EXPECT_EQ(disk.GetInt("Plays", -5), 2);
    EXPECT_EQ(disk.GetInt(driftace::AppConstants::CharacterPrefKey(), -5), 0);
    EXPECT_EQ(disk.GetInt("BestScore", -5), 3);
}

TEST(ControllerScoring, DifficultyModesAndStoredCounters) {
    EXPECT_EQ(MainScript::GetDifficultyInt(MainScript::Difficulty::Easy), 1);
    EXPECT_EQ(MainScript::GetDifficultyInt(MainScript::Difficulty::Medium), 2);
    EXPECT_EQ(MainScript::GetDifficultyInt(MainScript::Difficulty::Hard), 3);
    // A value outside the enumeration gives 0 instead of one of the three levels.
    EXPECT_EQ(MainScript::GetDifficultyInt(static_cast<MainScript::Difficulty>(7)), 0);
    GameHarness h;
    EXPECT_EQ(MainScript::sHighScore(), 0) << "a fresh install has no high score";
    h.prefs().SetInt("HighScore_Medium", 33);
    h.prefs().SetInt("BestScore", 50);
    // The stored values were changed after the scene had loaded, so the game is initialised again
    // to pick them up. The 33 under the per-difficulty key is passed over for the 50.
    h.controller().InitGame();
    EXPECT_EQ(MainScript::sHighScore(), 50) << "the high score is the best score the panel keeps";
    EXPECT_TRUE(h.controller().IsInGame());
    EXPECT_TRUE(h.Logged("CheckBlankName"));
}

}  // namespace

// A counter kept for ever stops at the largest value instead of overflowing.
TEST(ControllerScoring, ThePlaysCounterSaturates) {
    GameHarness h;
    // One below the largest 32-bit int: the first increment reaches the limit, and the second has
    // to stay there.
    h.prefs().SetInt("Plays", 2147483646);
    EXPECT_EQ(MainScript::GameCounterIncrement(), 2147483647);
    EXPECT_EQ(MainScript::GameCounterIncrement(), 2147483647);
    EXPECT_EQ(h.prefs().GetInt("Plays"), 2147483647);
}
