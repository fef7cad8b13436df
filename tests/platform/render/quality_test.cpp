#include "platform/render/quality.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

constexpr double kBudget = 1.0 / 60;

// Feeds `frames` frames whose cost is `cost_at(level index)`.
template <class Cost>
void Feed(QualityController& q, int frames, Cost cost_at) {
    for (int i = 0; i < frames; ++i) q.AddFrame(cost_at(q.index()));
}

TEST(QualityControllerTest, StepsDownUntilFramesFitAndStaysThere) {
    QualityController q(QualityController::DefaultLadder(4), kBudget);
    EXPECT_EQ(q.level(), (QualityLevel{4, 1, 1.0f}));
    // Each level is cheaper; from the fourth one on, frames fit (but not by the margin to go up).
    const double costs[] = {0.040, 0.030, 0.022, 0.015, 0.012, 0.010};
    Feed(q, 2000, [&](size_t i) { return costs[i]; });
    EXPECT_EQ(q.index(), 3u);
    EXPECT_EQ(q.level().resolution_scale, 0.75f);
    EXPECT_EQ(q.level().shadow_map_divisor, 2);
}

TEST(QualityControllerTest, StepsBackUpWhenFramesGetCheapAndNeverPastTheTop) {
    QualityController q(QualityController::DefaultLadder(9), kBudget);
    Feed(q, 200, [](size_t) { return 0.050; });
    EXPECT_EQ(q.index(), q.levels() - 1);  // the bottom, and no further
    Feed(q, 5000, [](size_t) { return 0.004; });
    EXPECT_EQ(q.index(), 0u);
    EXPECT_EQ(q.level().shadow_taps, 9);
}

TEST(QualityControllerTest, OneSlowFrameDoesNotStepDownAndOscillationSlowsDown) {
    QualityController q(QualityController::DefaultLadder(4), kBudget);
    for (int i = 0; i < 500; ++i) q.AddFrame(i % 100 == 0 ? 0.050 : 0.008);
    EXPECT_EQ(q.index(), 0u);

    // Level 0 costs too much, level 1 is cheap enough to tempt a step up: the controller goes
    // back up less and less often.
    QualityController o(QualityController::DefaultLadder(4), kBudget);
    int changes_early = 0, changes_late = 0;
    size_t last = o.index();
    for (int i = 0; i < 20000; ++i) {
        o.AddFrame(o.index() == 0 ? 0.030 : 0.005);
        if (o.index() != last) (i < 2000 ? changes_early : changes_late) += 1;
        last = o.index();
    }
    EXPECT_GT(changes_early, 0);
    EXPECT_LT(changes_late * 2000 / 18000, changes_early);
}

// Frames that hold the display's rate at full quality (14 ms of 16.7) on a machine that is busy
// for a while: the controller steps down in the busy stretch and comes back to the full picture
// once it is over, however it got there, and stays.
TEST(QualityControllerTest, ReturnsToTheFullPictureWhenItHoldsTheRateAgain) {
    QualityController q(QualityController::DefaultLadder(4), kBudget);
    const double calm[] = {0.014, 0.012, 0.010, 0.009, 0.008, 0.007};
    Feed(q, 60, [&](size_t i) { return calm[i] * 2; });  // busy: every level over budget at first
    EXPECT_GT(q.index(), 1u);
    Feed(q, 3000, [&](size_t i) { return calm[i]; });
    EXPECT_EQ(q.index(), 0u);
    int changes = 0;
    for (int i = 0; i < 3000; ++i) changes += q.AddFrame(calm[q.index()] + (i % 7 == 0 ? 0.02 : 0));
    EXPECT_EQ(changes, 0) << "single slow frames among ones that fit change nothing";
}

// A browser draws asynchronously: the work a frame measures may be small while its animation
// frames come every other refresh. Intervals that missed the refresh step down; the display's
// own interval, with its jitter, does not.
TEST(QualityControllerTest, IntervalsThatMissTheRefreshCountAndTheRefreshItselfDoesNot) {
    QualityController held(QualityController::DefaultLadder(4), kBudget);
    for (int i = 0; i < 500; ++i) held.AddFrame(0.004, kBudget + (i % 3 - 1) * 0.0015);
    EXPECT_EQ(held.index(), 0u);

    QualityController missed(QualityController::DefaultLadder(4), kBudget);
    EXPECT_FALSE(missed.AddFrame(0.004, 2 * kBudget));
    for (int i = 0; i < 20; ++i) missed.AddFrame(0.004, 2 * kBudget);
    EXPECT_GT(missed.index(), 0u);
    EXPECT_NEAR(missed.decidingCost(), 2 * kBudget, 1e-9);
}

}  // namespace
}  // namespace engine
