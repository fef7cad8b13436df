// The rider: the first tap, turns and score, coins, the two deaths and what a run's end shows.
#include "game/game_harness.h"

#include <cmath>

#include "platform/canvas/animator.h"
#include "platform/canvas/canvas.h"
#include "platform/render/camera.h"

namespace {

using driftace::PlayerScript;
using driftace::TileScript;
using game_test::GameHarness;

engine::Vec3 Position(engine::GameObject& o) { return o.transform().position(); }

// The tile the rider is on and its successor, or nullptr.
engine::GameObject* NextOfLast(GameHarness& h) {
    // Null covers two cases: no tile has been recorded yet, or the recorded one has no successor.
    // Callers that need a real successor test for null themselves.
    engine::GameObject* last = h.tiles().lastPlayerTile.get();
    return last ? h.tile(*last).nextTile.get() : nullptr;
}

// Compares z because forward is the direction in which z grows; the half unit of margin keeps a
// small offset between two tiles from counting as a step. A missing tile also gives false, so "not
// top" means "left" only together with a non-null NextOfLast.
bool NextIsTop(GameHarness& h) {
    engine::GameObject* last = h.tiles().lastPlayerTile.get();
    engine::GameObject* next = NextOfLast(h);
    return last && next && Position(*next).z > Position(*last).z + 0.5f;
}

TEST(PlayerFirstTap, StartsForwardWithTheStartSoundAndTheRumbleASecondLater) {
    GameHarness h;
    PlayerScript& p = h.player();
    // A score of -1 marks a run that has not started. The first tap raises it to 0 and scores
    // nothing else, which is why "0" is the first text shown.
    EXPECT_EQ(p.score, -1);
    EXPECT_FALSE(p.scoreText->enabled());
    h.Tap();
    EXPECT_EQ(p.score, 0);
    EXPECT_TRUE(p.scoreText->enabled());
    EXPECT_EQ(p.scoreText->text(), "0");
    EXPECT_TRUE(p.playing);
    EXPECT_EQ(p.dir, PlayerScript::kForward);
    EXPECT_EQ(h.AudioCalls("SourcePanel", "play", "chime"), 1);
    // The two player sources carry the carve sounds of turns. The first tap only starts the run,
    // so the sum of both counts has to stay at zero.
    EXPECT_EQ(h.AudioCalls("SourcePlayer1", "play") + h.AudioCalls("SourcePlayer2", "play"), 0);
    EXPECT_GT(p.transform().position().z, driftace::scene_values::kPlayerStart.z) << "the rider starts moving at once";

    // The two waits bracket the one-second delay: nothing after about 0.9 s, exactly one rumble
    // after about 1.1 s. The count is taken again rather than reset, so it covers the whole run.
    h.Seconds(0.9);
    EXPECT_EQ(h.AudioCalls("SourceAvalanche", "play", "rumble"), 0);
    h.Seconds(0.2);
    EXPECT_EQ(h.AudioCalls("SourceAvalanche", "play", "rumble"), 1);
    auto* avalanche = driftace::SoundHelper::Source(&driftace::SoundHelper::sourceAvalanche);
    EXPECT_TRUE(avalanche->loop());
    EXPECT_TRUE(avalanche->isPlaying());
}

// Whatever way the course leaves the starting tile, a first tap at the first moment allowed
// leaves a normal tile's turn window (0.43 s) before the first left tile's rock face, and a
// turn at the end of that window still lands on the course.
TEST(PlayerFirstTap, LeavesAFullTurnWindowOnEverySeed) {
    // In seconds of game time, compared below with the difference of two engine::Time readings.
    constexpr double kTurnWindow = 0.43;
    int left_first = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        double lived = 0;
        bool first_is_left = false;
        {
            // This harness lives in a block of its own so that it is gone before the same seed is
            // loaded a second time below. Only the two results, lived and first_is_left, leave the
            // block.
            game_test::HarnessOptions o;
            o.seed = seed;
            GameHarness h(o);
            // Element 0 of the chain is the starting tile, so element 1 tells which way this
            // seed's course leaves it. It is read before the tap, while the course is still
            // untouched.
            first_is_left = h.Chain().at(1)->name() == "LeftTile";
            h.Tap();
            const double tapped = engine::Time::time();
            ASSERT_TRUE(h.FrameUntil([&] { return h.player().isDead; }, 600)) << "an untouched run ends";
            lived = engine::Time::time() - tapped;
        }
        // Checked for both kinds of start; the late-turn half below applies only to seeds whose
        // course begins to the left.
        EXPECT_GE(lived, kTurnWindow);
        if (!first_is_left) continue;
        ++left_first;
        game_test::HarnessOptions o;
        o.seed = seed;
        GameHarness h(o);
        h.Tap();
        // Waits 0.43 - 0.02 = 0.41 s, so that the second tap comes just inside the window instead
        // of on its edge.
        h.Seconds(kTurnWindow - 0.02);
        // Records the failure and moves on to the next seed. An ASSERT here would leave the whole
        // test and hide the results of the remaining seeds.
        if (h.player().isDead) {
            ADD_FAILURE() << "the run ended before the turn window closed";
            continue;
        }
        h.Tap();
        EXPECT_EQ(h.player().dir, PlayerScript::kLeft);
        h.Seconds(0.3);
        EXPECT_FALSE(h.player().isDead) << "a late turn lands on the first left tile";
    }
    // Guards against an empty success: if hardly any seed started to the left, the late-turn
    // checks above would be skipped and the test would still pass. At least six of the forty must
    // reach them.
    EXPECT_GT(left_first, 5) << "the seeds cover courses that start to the left";
}

// The tap before the table starts the run and each row is one further tap. The rows depend on each
// other: score and sound counts carry over from row to row, so they cannot be reordered or run
// singly.
TEST(PlayerTurns, EachTapScoresAndSwapsTheDirectionWithAlternatingCarves) {
    GameHarness h;
    PlayerScript& p = h.player();
    h.Tap();
    struct Step {
        int score;
        engine::Vec3 dir;
        // Euler angles are read back as positive degrees, so a quarter turn to the left appears as
        // 270 and not as -90.
        float yaw;
        // Running totals, not plays per step. The first turn uses source 1, the second source 2
        // and the third source 1 again, which gives 1/0, 1/1 and 2/1.
        int carves1, carves2;
    };
    const Step steps[] = {
        {1, PlayerScript::kLeft, 270, 1, 0},
        {2, PlayerScript::kForward, 0, 1, 1},
        {3, PlayerScript::kLeft, 270, 2, 1},
    };
    for (const Step& s : steps) {
        h.Tap();
        EXPECT_EQ(p.score, s.score);
        EXPECT_EQ(p.scoreText->text(), std::to_string(s.score));
        EXPECT_EQ(p.dir, s.dir);
        EXPECT_NEAR(p.character->transform().eulerAngles().y, s.yaw, 0.01f);
        EXPECT_EQ(h.AudioCalls("SourcePlayer1", "play", "whoosh"), s.carves1);
        EXPECT_EQ(h.AudioCalls("SourcePlayer2", "play", "whoosh"), s.carves2);
    }
}

TEST(PlayerCoins, AreWorthOneToTenThenTenWithAFloatingText) {
    GameHarness h;
    PlayerScript& p = h.player();
    h.Tap();
    // The coin is the starting tile's second child. Its tag is asserted next, so a change in the
    // order of the children fails here and not in the score checks.
    engine::GameObject& coin = h.scene().Find("StartTile")->transform().GetChild(1).gameObject();
    ASSERT_TRUE(coin.CompareTag("Pickup"));
    int expected = p.score;
    // The worth rises by one per coin up to ten and then stays there. Starting from 0, the twelve
    // coins add 55 + 10 + 10 = 75.
    const int worth[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 10};
    for (int w : worth) {
        // One coin serves all twelve pick-ups: each pick-up deactivates it and the loop switches
        // it on again. The trigger is called directly, so neither steering nor collision timing
        // decides the result.
        coin.SetActive(true);
        p.OnTriggerEnter(*coin.GetComponent<engine::Collider>());
        expected += w;
        EXPECT_FALSE(coin.activeSelf());
        EXPECT_EQ(p.score, expected);
        EXPECT_EQ(p.scoreText->text(), std::to_string(expected));
        h.Frame();
    }
    EXPECT_EQ(h.AudioCalls("SourceCoin", "play", "coin"), 12);
    // The last text reads "+10" in bright gold ringed in near-black, next to the coin.
    engine::GameObject* canvas = h.scene().Find("WorldCanvas");
    ASSERT_NE(canvas, nullptr);
    const auto& texts = canvas->children();
    ASSERT_FALSE(texts.empty());
    auto* last = texts.back()->GetComponent<engine::UIText>();
    EXPECT_EQ(last->text(), "+10");
    // Compares the green channel alone; a comparison of whole colours would fail on the alpha,
    // which has already begun to drop.
    EXPECT_NEAR(last->color().g, PlayerScript::kCoinTextColor.g, 1e-4f) << "fading, so the alpha is less";
    EXPECT_GT(last->outline(), 0.0f);
    EXPECT_LT(Distance(texts.back()->transform().position(), Position(coin)), 0.5f);
    // Every pick-up leaves a burst that removes itself.
    EXPECT_NE(h.scene().Find("CoinBurst"), nullptr);
    h.Seconds(1.5);
    EXPECT_EQ(h.scene().Find("CoinBurst"), nullptr);
}

TEST(PlayerCoins, UpdateAScoreHiddenUnderTheMenuWithoutShowingIt) {
    GameHarness h;
    PlayerScript& p = h.player();
    // The order matters: start the run, open the menu, close it again, and only then collect. The
    // coin is thus picked up in a running game whose score text is still hidden from the menu.
    h.Tap();
    h.controller().DoMenuKey();
    h.Frame();
    ASSERT_FALSE(p.scoreText->enabled()) << "the menu hides the running score";
    h.controller().DoMenuKey();
    engine::GameObject& coin = h.scene().Find("StartTile")->transform().GetChild(1).gameObject();
    coin.SetActive(true);
    p.OnTriggerEnter(*coin.GetComponent<engine::Collider>());
    EXPECT_EQ(p.scoreText->text(), "1");
    EXPECT_FALSE(p.scoreText->enabled()) << "only a tap makes the score visible again";
    // This tap is also a turn, worth one point on top of the coin's one, hence "2".
    h.Tap();
    EXPECT_EQ(p.scoreText->text(), "2");
    EXPECT_TRUE(p.scoreText->enabled());
}

TEST(PlayerDeath, RunningOffTheDropSideFallsWhileTravellingOn) {
    GameHarness h;
    PlayerScript& p = h.player();
    engine::GameObject& camera = *h.scene().FindWithTag("MainCamera");
    // Steer until the rider heads left towards a tile whose successor lies forward, then stop.
    ASSERT_TRUE(h.SteerUntil([&] { return p.playing && p.dir == PlayerScript::kLeft && NextIsTop(h); }));
    // Remembered before the fall, so that the check after three seconds can show that the falling
    // rider entered no further tile.
    engine::GameObject* last = h.tiles().lastPlayerTile.get();
    ASSERT_TRUE(h.FrameUntil([&] { return p.isDead; }, 120));
    EXPECT_FALSE(p.hitCliff);
    EXPECT_EQ(camera.transform().parent(), nullptr) << "the camera stays behind";
    EXPECT_TRUE(p.resetBtn->activeSelf());
    // Position at the moment of death. Left is towards smaller x, so travelling on shows as x
    // falling by more than 3 in the next second while y falls as well.
    const float x0 = Position(p.gameObject()).x, y0 = Position(p.gameObject()).y;
    h.Seconds(1);
    EXPECT_LT(Position(p.gameObject()).x, x0 - 3) << "travel goes on while falling";
    EXPECT_LT(Position(p.gameObject()).y, y0 - 1);
    h.Seconds(2);
    EXPECT_EQ(h.AudioCalls("SourcePanel", "play", "scream"), 1) << "the fall-off sound plays once";
    // The collapse spreads from the last tile entered: six and more tiles ahead are sliding.
    engine::GameObject* t = h.tiles().lastPlayerTile.get();
    EXPECT_EQ(t, last);
    // Follows the nextTile links for up to eight tiles, starting with the last one entered, and
    // stops early if the chain ends.
    for (int i = 0; i < 8 && t; ++i) {
        EXPECT_TRUE(h.tile(*t).landSlideStarted) << "tile " << i << " after the last one entered";
        t = h.tile(*t).nextTile.get();
    }
}

// The mirror of the drop-side case: the rider heads forward while the course turns left. Both
// parts of the steering condition are needed, because NextIsTop is also false when there is no
// successor.
TEST(PlayerDeath, RunningStraightIntoTheMountainSideFreezesTiltedOnACliff) {
    GameHarness h;
    PlayerScript& p = h.player();
    engine::GameObject& camera = *h.scene().FindWithTag("MainCamera");
    ASSERT_TRUE(
        h.SteerUntil([&] { return p.playing && p.dir == PlayerScript::kForward && NextOfLast(h) && !NextIsTop(h); }));
    ASSERT_TRUE(h.FrameUntil([&] { return p.isDead; }, 120));
    EXPECT_TRUE(p.hitCliff);
    EXPECT_TRUE(p.gameObject().GetComponent<engine::Rigidbody>()->isKinematic());
    EXPECT_EQ(h.AudioCalls("SourcePanel", "play", "thud"), 1);
    EXPECT_EQ(camera.transform().parent(), nullptr);
    // The pitch of -35 degrees is read back as 360 - 35 = 325.
    EXPECT_NEAR(p.transform().eulerAngles().x, 325.0f, 0.1f) << "tilted by -35 degrees";
    const engine::Vec3 at = Position(p.gameObject());
    h.Seconds(1);
    EXPECT_LT(Distance(Position(p.gameObject()), at), 1e-4f) << "frozen in place";

    // The panel and the restart control leave the rider and the rock face it hit in view.
    auto* cam = camera.GetComponent<engine::Camera>();
    cam->SetOrthographicSize(driftace::scene_values::kOrthographicSize);  // the splash's zoom was skipped
    const engine::Vec3 s = cam->WorldToScreenPoint(at);
    // WorldToScreenPoint counts y upwards and the layout rectangles count it downwards, so y is
    // flipped before the two are compared.
    const engine::Vec2 rider{s.x, h.e->screenHeight() - s.y};
    // A second point above the contact point, by 6% of the screen height: 115.2 pixels on a
    // 1920-pixel screen. With y downwards, subtracting moves it up.
    const engine::Vec2 head = rider - engine::Vec2{0, h.e->screenHeight() * 0.06f};
    int covers = 0;
    for (const auto& el : h.e->GetModule<engine::CanvasSystem>()->Layout(*h.e)) {
        const engine::UIGraphic* g = el.graphic.get();
        if (!g || el.color.a <= 0.01f) continue;
        const std::string& name = g->gameObject().name();
        if (name != "Background" && name != "RestartButton") continue;
        ++covers;
        EXPECT_FALSE(el.rect.Contains(rider) || el.rect.Contains(head)) << name << " covers the rider";
    }
    // Without this count a renamed or absent element would skip the overlap check and the test
    // would pass without having compared anything.
    EXPECT_EQ(covers, 2) << "panel and restart control are up";
}

// The panel after a run, against the stored best score.
struct BestCase {
    int stored, score;
    bool newBest;
};
class GameOverPanel : public ::testing::TestWithParam<BestCase> {};

// The score is set by hand and PlayerDead called directly, so each case depends on the comparison
// with the stored best and not on how a run was steered. The stored value has to be in place
// before PlayerDead.
TEST_P(GameOverPanel, ShowsScoreAndBestAndMarksOnlyAStrictlyHigherScore) {
    const BestCase c = GetParam();
    GameHarness h;
    PlayerScript& p = h.player();
    h.prefs().SetInt("BestScore", c.stored);
    h.Tap();
    p.score = c.score;
    const engine::Color before = p.background->color();
    p.PlayerDead();
    EXPECT_TRUE(p.isDead);
    EXPECT_EQ(p.gameOverAnim->currentClip()->name, "Show");
    // Index 1 holds the run's score and index 3 the best one. The best already includes this run:
    // stored 10 and score 12 show 12 in both places.
    EXPECT_EQ(p.scoreTexts[1]->text(), std::to_string(c.score));
    EXPECT_EQ(p.scoreTexts[3]->text(), std::to_string(std::max(c.stored, c.score)));
    EXPECT_EQ(h.prefs().GetInt("BestScore", 0), std::max(c.stored, c.score));
    EXPECT_EQ(p.newHighScore->gameObject().activeSelf(), c.newBest);
    if (c.newBest) {
        EXPECT_EQ(p.background->color(), PlayerScript::kNewBestPanelColor);
        for (auto& t : p.scoreTexts) EXPECT_EQ(t->color(), engine::Color::White());
    } else {
        EXPECT_EQ(p.background->color(), before);
    }
    EXPECT_TRUE(p.resetBtn->activeSelf());
    EXPECT_FALSE(p.scoreText->enabled()) << "the panel shows the score; the running score goes";
    // A second call (the rider keeps falling) changes nothing on the panel.
    p.PlayerDead();
    // Two calls and still one play: the count is taken on the first call only.
    EXPECT_EQ(h.prefs().GetInt("Plays", 0), 1);
}

// Covers higher, equal and lower than the stored best, then 0 against 0, where a strict comparison
// gives no new best for a run without points.
INSTANTIATE_TEST_SUITE_P(Best, GameOverPanel,
                         ::testing::Values(BestCase{10, 12, true}, BestCase{10, 10, false}, BestCase{10, 3, false},
                                           BestCase{0, 0, false}));

TEST(PlayerRunEnd, CountsThePlayAndPostsOnlyFromFive) {
    struct Case {
        int score;
        size_t queued;
    };
    // Scores 4 and 5 sit on either side of the limit. The last two cases each expect exactly one
    // queued score, so a queue must not carry over from one harness to the next.
    for (const Case c : {Case{4, 0}, Case{5, 1}, Case{9, 1}}) {
        GameHarness h;
        h.prefs().SetInt("Plays", 2);
        h.Tap();
        EXPECT_FALSE(h.controller().IsAllowedToShare() && driftace::MainScript::sGameCounter() == 0);
        h.player().score = c.score;
        h.player().PlayerDead();
        EXPECT_EQ(h.prefs().GetInt("Plays", 0), 3) << "score " << c.score;
        EXPECT_EQ(driftace::MainScript::sGameCounter(), 3);
        EXPECT_TRUE(h.controller().IsAllowedToShare());
        ASSERT_EQ(driftace::Score::QueueSize(), c.queued) << "score " << c.score;
        if (c.queued) {
            // Indexing is safe from an empty queue only inside this branch; the ASSERT above has
            // already fixed its size at one.
            EXPECT_EQ(driftace::Score::QueuedScores()[0].o.mode, 2);
            EXPECT_EQ(driftace::Score::QueuedScores()[0].o.valueMajor, c.score);
        }
    }
}

TEST(PlayerGround, IsTheSnowUnderTheContactPointNeverTheRidersOwnCollider) {
    GameHarness h;
    PlayerScript& p = h.player();
    EXPECT_TRUE(p.IsGrounded());
    // The rider's own capsule on a ground layer, high above the course: still airborne.
    p.gameObject().SetLayer(driftace::scene_values::kGroundLayer);
    // Kinematic, so that gravity does not pull the rider down during the frame; the ASSERT on the
    // height confirms it.
    p.gameObject().GetComponent<engine::Rigidbody>()->SetKinematic(true);
    p.transform().SetPosition({0, 40, 0});
    h.Frame();
    ASSERT_GT(Position(p.gameObject()).y, 39.0f);
    EXPECT_FALSE(p.IsGrounded());
    // The same probe does find another collider of that layer: the snow of the starting tile.
    p.transform().SetPosition(driftace::scene_values::kPlayerStart);
    h.Frame();
    EXPECT_TRUE(p.IsGrounded());
}

TEST(PlayerIgnores, TapsUnderAnOverlayAndTapsWhileDead) {
    GameHarness h;
    PlayerScript& p = h.player();
    // The overlay is enabled directly, without the menu key, and switched off again so that the
    // next tap shows that the overlay alone had blocked the first one.
    driftace::Overlays::Get<driftace::MenuScript>(driftace::Overlay::Menu)->SetEnabled(true);
    h.Tap();
    EXPECT_EQ(p.score, -1);
    driftace::Overlays::Get<driftace::MenuScript>(driftace::Overlay::Menu)->SetEnabled(false);
    h.Tap();
    EXPECT_EQ(p.score, 0);
    p.PlayerDead();
    h.Tap();
    EXPECT_EQ(p.score, 0);
}

// A tap on Restart, Space or Enter restarts from the game-over panel, but not while a player
// still tapping to turn has had no time to see the score, and not under the menu.
TEST(PlayerRunEnd, RestartWaitsForThePanelThenTapSpaceOrEnterRestarts) {
    struct Case {
        const char* name;
        game_test::TestInput::Frame press;
    };
    const engine::Vec2 restart{540, 960 + driftace::scene_values::kRestartY};  // its centre, y up
    const Case cases[] = {
        {"tap", {.tap = true, .at = restart}},
        {"Space", {.space = true}},
        {"Enter", {.enter = true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameHarness h;
        h.Tap();
        h.player().PlayerDead();
        // Each pass lasts 0.3 s: two frames of 1/60 s for the press and its release, then the
        // remainder. The presses therefore fall 0, 0.3 and 0.6 s after the end.
        for (const double after : {0.0, 0.3, 0.6}) {
            h.input->Queue(c.press);
            h.Frame(2);
            ASSERT_TRUE(h.player().isDead) << "a press " << after << " s after the end does nothing";
            h.Seconds(0.3 - 2.0 / 60);
        }
        h.Seconds(0.2);  // 0.7 s have passed
        // Tried only after the wait is over, so that the menu is the one remaining reason for the
        // refusal. The same press succeeds as soon as the menu is off.
        driftace::Overlays::Get<driftace::MenuScript>(driftace::Overlay::Menu)->SetEnabled(true);
        h.input->Queue(c.press);
        h.Frame(2);
        ASSERT_TRUE(h.player().isDead) << "no restart under the menu";
        driftace::Overlays::Get<driftace::MenuScript>(driftace::Overlay::Menu)->SetEnabled(false);
        h.input->Queue(c.press);
        h.Frame(3);  // press, release (the reload at its end), the new scene's start
        EXPECT_EQ(h.player().score, -1) << "a new run";
        EXPECT_FALSE(h.player().isDead);
    }
}

TEST(PlayerCharacter, StoredChoiceIsAppliedAndNoChoiceKeepsTheSceneModels) {
    {
        game_test::HarnessOptions o;
        o.stored_character = 1;
        GameHarness h(o);
        EXPECT_EQ(h.player().characterType, PlayerScript::CharacterType::Skier);
        EXPECT_TRUE(h.player().skier->activeSelf());
        EXPECT_FALSE(h.player().snowboarder->activeSelf());
        h.controller().CharacterToggle();
        EXPECT_EQ(h.player().characterType, PlayerScript::CharacterType::Snowboarder);
        EXPECT_TRUE(h.player().snowboarder->activeSelf());
        // Toggling stores the new choice, 0 for the snowboarder where 1 was the skier. The default
        // of -1 keeps a missing entry from passing as 0.
        EXPECT_EQ(h.prefs().GetInt(driftace::AppConstants::CharacterPrefKey(), -1), 0);
    }
    {
        game_test::HarnessOptions o;
        // Here -1 stands for no stored choice. The scene's own models must then stay as they are,
        // with the snowboarder shown and the skier hidden.
        o.stored_character = -1;
        o.skip_intro = false;
        GameHarness h(o);
        h.Frame(3);
        EXPECT_EQ(h.player().characterType, PlayerScript::CharacterType::Snowboarder);
        EXPECT_TRUE(h.player().snowboarder->activeSelf());
        EXPECT_FALSE(h.player().skier->activeSelf());
    }
}

}  // namespace
