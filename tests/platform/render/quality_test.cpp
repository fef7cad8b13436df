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

}  // namespace
}  // namespace engine
