#include "platform/frame_pacer.h"

#include <gtest/gtest.h>

namespace engine {
namespace {

// A loop on a simulated clock: each frame works `work` seconds, then its swap returns at once or,
// with `display_hz`, at the display's next refresh; then it sleeps as asked. Returns the frames
// shown in `seconds` and the total sleep.
struct LoopRun {
    int frames = 0;
    double slept = 0;
};

LoopRun RunLoop(FramePacer& pacer, double seconds, double work, double display_hz = 0) {
    LoopRun run;
    double now = 0;
    while (now < seconds) {
        now += work;
        if (display_hz > 0) {
            const double period = 1.0 / display_hz;
            now = (static_cast<long long>(now / period) + 1) * period;
        }
        ++run.frames;
        const double wait = pacer.AfterSwap(now);
        EXPECT_GE(wait, 0);
        run.slept += wait;
        now += wait;
    }
    return run;
}

TEST(FramePacerTest, ASwapThatReturnsAtOnceIsPacedToTheRate) {
    FramePacer pacer(60);
    const LoopRun run = RunLoop(pacer, 10, 0.002);
    EXPECT_NEAR(run.frames, 600, 2);
    EXPECT_GT(run.slept, 8.5);  // most of the time asleep instead of drawing unseen frames
    EXPECT_FALSE(pacer.heldElsewhere());
}

TEST(FramePacerTest, ADisplayThatWaitsIsLeftToPaceAndFramesAreNotHalved) {
    for (const double work : {0.002, 0.010, 0.015}) {
        SCOPED_TRACE(work);
        FramePacer pacer(60);
        const LoopRun run = RunLoop(pacer, 10, work, 60);
        EXPECT_NEAR(run.frames, 600, 3);
        EXPECT_TRUE(pacer.heldElsewhere());
    }
}

TEST(FramePacerTest, SlowFramesAreNeverHeldBackAndALongStallDoesNotCauseABurst) {
    FramePacer pacer(60);
    const LoopRun slow = RunLoop(pacer, 5, 0.030);
    EXPECT_NEAR(slow.frames, 5 / 0.030, 2);
    EXPECT_LT(slow.slept, 0.05);

    // After a half-second stall the loop returns to its rate instead of catching up.
    FramePacer paced(60);
    double now = 0;
    for (int i = 0; i < 60; ++i) now += 0.001 + paced.AfterSwap(now + 0.001);
    now += 0.5;
    int quick = 0;
    for (int i = 0; i < 10; ++i) {
        const double wait = paced.AfterSwap(now + 0.001);
        if (wait < 0.005) ++quick;
        now += 0.001 + wait;
    }
    EXPECT_LE(quick, 2);
}

TEST(FramePacerTest, RateComesFromTheSettingOrTheDisplay) {
    EXPECT_EQ(FramePacer::RateFor(-1, 0), 60);
    EXPECT_EQ(FramePacer::RateFor(-1, 144), 144);
    EXPECT_EQ(FramePacer::RateFor(30, 144), 30);
    EXPECT_EQ(FramePacer::RateFor(0, 60), 0);
    FramePacer unpaced(0);
    EXPECT_EQ(RunLoop(unpaced, 1, 0.001).slept, 0);
}

}  // namespace
}  // namespace engine
