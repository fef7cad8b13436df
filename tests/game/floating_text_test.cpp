// Floating texts: where they appear, how they drift, turn and fade, and when they are gone.
#include "game/game_harness.h"

#include "platform/canvas/animator.h"
#include "platform/canvas/canvas.h"

namespace {

using driftace::CombatText;
using driftace::CombatTextManager;
using game_test::GameHarness;

// Takes the last child of the canvas as the latest text, because new texts are appended. The scene
// must be loaded first, since the result of Find is used without a check; an empty canvas gives
// nullptr.
engine::GameObject* NewestText(GameHarness& h) {
    auto& texts = h.scene().Find("WorldCanvas")->children();
    return texts.empty() ? nullptr : texts.back().get();
}

TEST(FloatingText, ACoinTextDriftsFacesAwayFromTheCameraAndFadesOut) {
    GameHarness h;
    CombatTextManager& m = *CombatTextManager::Instance();
    const engine::Vec3 at{-4, 3.6f, 6};
    m.CreateText(at, "+3", engine::Color::Rgba8(20, 20, 20, 255), false);
    engine::GameObject* text = NewestText(h);
    ASSERT_NE(text, nullptr);
    // The raw pointers dangle once the text removes itself, so this Ref, which then tests false,
    // is what the last check reads.
    engine::Ref<engine::GameObject> ref = text->ref();
    auto* label = text->GetComponent<engine::UIText>();
    EXPECT_EQ(label->text(), "+3");
    EXPECT_EQ(text->transform().localScale(), engine::Vec3(0.1f, 0.1f, 0.1f));
    EXPECT_LT(Distance(text->transform().position(), at), 1e-4f);

    // The turn towards the camera is checked after a frame has run, and the drift is measured from
    // there.
    h.Frame();
    const engine::Vec3 cam = m.camTransform->transform().position();
    // Both vectors have length 1, so a dot product above 0.999 means they differ by less than
    // about 2.6 degrees.
    EXPECT_GT(Dot(text->transform().forward(), Normalized(text->transform().position() - cam)), 0.999f)
        << "turned directly away from the camera";
    const engine::Vec3 p1 = text->transform().position();
    h.Seconds(0.5);
    const engine::Vec3 moved = text->transform().position() - p1;
    EXPECT_NEAR(Length(moved), m.speed * 0.5f, 0.05f);
    EXPECT_GT(Dot(Normalized(moved), text->transform().up()), 0.99f) << "drifts along its own up axis";
    EXPECT_NEAR(label->color().r, 20 / 255.0f, 1e-4f) << "the colour's red, green and blue stay";
    EXPECT_NEAR(label->color().a, 0.5f, 0.05f);
    // With the 31 frames already run, this ends about 0.1 s past the fade time.
    h.Seconds(m.fadeTime - 0.5 + 0.1);
    EXPECT_FALSE(ref) << "gone after the fade time";
}

TEST(FloatingText, TheStartUpTextIsInvisibleAndLivesTheFadeTime) {
    // Skipping the intro would run frames, and this text would be made before the test could see
    // the canvas empty.
    GameHarness h({.skip_intro = false});
    EXPECT_EQ(NewestText(h), nullptr);
    h.Frame();
    engine::GameObject* text = NewestText(h);
    ASSERT_NE(text, nullptr) << "made by the controller's start";
    auto* label = text->GetComponent<engine::UIText>();
    EXPECT_EQ(label->text(), " ");
    EXPECT_FLOAT_EQ(label->color().a, 0.0f);
    engine::Ref<engine::GameObject> ref = text->ref();
    h.Seconds(CombatTextManager::Instance()->fadeTime + 0.1);
    EXPECT_FALSE(ref);
}

TEST(FloatingText, ACriticalTextHoldsForItsAnimationThenDriftsAndFades) {
    GameHarness h;
    CombatTextManager& m = *CombatTextManager::Instance();
    m.CreateText({0, 4, 0}, "Wow", engine::Color::Rgba8(200, 40, 40, 255), true);
    engine::GameObject* text = NewestText(h);
    engine::Ref<engine::GameObject> ref = text->ref();
    auto* floating = text->GetComponent<CombatText>();
    const float hold = floating->animation->length();
    // A hold of zero length would leave the standstill below untested.
    ASSERT_GT(hold, 0.0f);
    EXPECT_EQ(text->GetComponent<engine::Animator>()->currentClip()->name, floating->animation->name);
    h.Frame();
    const engine::Vec3 p = text->transform().position();
    // Together with the frame above, this stops about 0.08 s before the hold ends; the 0.3 s
    // further down then reaches about 0.2 s into the drift.
    h.Seconds(hold - 0.1);
    EXPECT_LT(Distance(text->transform().position(), p), 1e-4f);
    EXPECT_FLOAT_EQ(text->GetComponent<engine::UIText>()->color().a, 1.0f);
    h.Seconds(0.3);
    EXPECT_GT(Distance(text->transform().position(), p), 0.05f);
    EXPECT_TRUE(ref);
    h.Seconds(m.fadeTime);
    EXPECT_FALSE(ref);
}

}  // namespace
