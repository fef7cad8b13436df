// The crash's shake, the score's pop and the new best's flourish: they move only what is drawn,
// and the reduced-motion setting keeps the screen still.
#include <gtest/gtest.h>

#include <algorithm>

#include "game/game_harness.h"
#include "game/juice.h"
#include "platform/canvas/canvas.h"

namespace {

using driftace::PlayerScript;
using game_test::GameHarness;


TEST(Juice, ACrashShakesTheCameraAndPointsPopTheScoreUnlessMotionIsReduced) {
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        GameHarness h;
        std::string error;
        ASSERT_TRUE(h.settings.SetFromText("graphics", "reduced_motion", reduced ? "true" : "false", error)) << error;
        PlayerScript& p = h.player();
        p.speed = 0;  // turns on the spot: the run ends only where the test says
        engine::UIText& score = *p.scoreText.get();
        // Until the first tap the waiting screen says what starts the run.
        h.Frame();
        ASSERT_TRUE(p.startPrompt);
        EXPECT_TRUE(p.startPrompt->enabled());
        EXPECT_NE(p.startPrompt->text().find("Click, tap or press Space"), std::string::npos);
        h.Tap();  // start: score 0, nothing to celebrate
        h.Frame();
        EXPECT_FALSE(p.startPrompt->enabled()) << "gone once the run is on";
        EXPECT_FLOAT_EQ(score.transform().localScale().x, 1.0f);
        h.Tap();  // the first point
        h.Frame();
        const float popped = score.transform().localScale().x;
        if (reduced)
            EXPECT_FLOAT_EQ(popped, 1.0f);
        else
            EXPECT_GT(popped, 1.1f);
        h.Seconds(0.3);
        EXPECT_FLOAT_EQ(score.transform().localScale().x, 1.0f) << "back to its own size";

        engine::GameObject& camera = *h.scene().FindWithTag("MainCamera");
        engine::GameObject* cliff = h.scene().FindWithTag("Cliff");
        ASSERT_NE(cliff, nullptr);
        h.player().OnTriggerEnter(*cliff->GetComponent<engine::Collider>());
        const engine::Vec3 rest = camera.transform().position();
        float moved = 0;
        for (int i = 0; i < 10; ++i) {
            h.Frame();
            moved = std::max(moved, engine::Distance(camera.transform().position(), rest));
        }
        if (reduced) {
            EXPECT_EQ(moved, 0.0f);
        } else {
            EXPECT_GT(moved, 0.02f);
            EXPECT_LE(moved, driftace::CameraShake::kAmplitude * 1.5f);
        }
        h.Seconds(0.5);
        EXPECT_EQ(camera.transform().position(), rest) << "put back where it stood";
        EXPECT_TRUE(p.isDead);
        EXPECT_EQ(p.score, 1) << "the shake and the pops leave the run alone";
        // A first best: the banner shows and breathes (still with reduced motion).
        engine::GameObject& banner = p.newHighScore.get()->gameObject();
        ASSERT_TRUE(banner.activeSelf());
        const float s = banner.transform().localScale().x;
        h.Seconds(0.25);
        if (reduced)
            EXPECT_FLOAT_EQ(banner.transform().localScale().x, 1.0f);
        else
            EXPECT_NE(banner.transform().localScale().x, s);
        EXPECT_EQ(h.AudioCalls("SourceCheer", "play", "triumph"), 1);
    }
}

}  // namespace
