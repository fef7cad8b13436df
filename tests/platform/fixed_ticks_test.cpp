#include "platform/fixed_ticks.h"

#include <gtest/gtest.h>

#include <cmath>

namespace engine {
namespace {

// Displays of several rates, with frame times that jitter: over ten seconds every one plays the
// wall clock's 600 ticks, and a display at the tick rate runs exactly one tick a frame.
TEST(FixedTicksTest, EveryDisplayRatePlaysTheWallClocksTicks) {
    for (const double hz : {30.0, 59.94, 60.0, 75.0, 144.0, 240.0}) {
        SCOPED_TRACE(hz);
        FixedTicks ticks;
        long long total = ticks.Advance(0);
        int most = 0, least = 100;
        const int frames = static_cast<int>(std::lround(10 * hz));
        for (int i = 1; i < frames; ++i) {
            const double jitter = (i % 2 ? 0.8e-3 : -0.8e-3) * (hz >= 100 ? 0.2 : 1);
            const int n = ticks.Advance(1 / hz + jitter);
            total += n;
            most = std::max(most, n);
            least = std::min(least, n);
        }
        EXPECT_NEAR(total, 600, 1);
        if (hz == 60.0) {
            EXPECT_EQ(least, 1);
            EXPECT_EQ(most, 1);
        }
        if (hz > 60.0) {
            EXPECT_LE(most, 1);
        }
        if (hz == 30.0) {
            EXPECT_EQ(least, 2);
            EXPECT_EQ(most, 2);
        }
    }
}

TEST(FixedTicksTest, AStallRunsAtMostTheCapAndDropsTheRest) {
    FixedTicks ticks(1.0 / 60, 8);
    EXPECT_EQ(ticks.Advance(5.0), 1);  // the first frame: one tick, whatever came before
    EXPECT_EQ(ticks.Advance(3.0), 8);  // three seconds stalled: eight ticks, the rest dropped
    EXPECT_EQ(ticks.Advance(1.0 / 60), 1);
    EXPECT_EQ(ticks.Advance(-1.0), 0);  // a clock that stepped back plays nothing
    EXPECT_EQ(ticks.Advance(std::nan("")), 0);
    EXPECT_GT(ticks.untilNext(), 0);
    EXPECT_EQ(ticks.Advance(ticks.untilNext()), 1);
}

}  // namespace
}  // namespace engine
