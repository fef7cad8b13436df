// Resumable tasks: waits in game time and the rules for when a task ends.
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/engine.h"
#include "support/temp_dir.h"

using engine::ComponentOf;
using engine::Engine;
using engine::Scene;
using engine::Task;

namespace {

// Checks when resumable tasks wake up and what ends them. Each coroutine of the host component
// appends to its marks, and the tests start one through StartTask, run a number of frames, then
// count the marks or compare their times. The fixture has already run one frame of 0.1 seconds, so
// game time stands at 0.1 when a test begins.
class Host : public ComponentOf<Host> {
public:
    std::vector<std::pair<std::string, double>> marks;
    Task Timed(double seconds) {
        marks.emplace_back("begin", engine().clock().game_time);
        co_await engine::WaitSeconds(seconds);
        marks.emplace_back("end", engine().clock().game_time);
    }
    Task Frames(int n) {
        for (int i = 0; i < n; ++i) {
            co_await engine::NextFrame();
            marks.emplace_back("frame", static_cast<double>(engine().clock().frame));
        }
    }
    Task Throws() {
        // Waiting first makes the exception escape from a later frame, not from inside StartTask.
        co_await engine::NextFrame();
        throw std::runtime_error("boom");
    }
};

class TaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        engine.BuildScene([this](Scene& s) { host = &s.Create("host").AddComponent<Host>(); });
        engine.RunFrame(0.1f);
    }
    void Frames(int n, float dt = 0.1f) {
        for (int i = 0; i < n; ++i) engine.RunFrame(dt);
    }
    Engine engine;
    Host* host = nullptr;
};

TEST_F(TaskTest, RunsAtOnceToItsFirstWaitAndResumesAtTheDueFrame) {
    host->StartTask(host->Timed(0.25));
    ASSERT_EQ(host->marks.size(), 1u);  // ran up to the wait inside StartTask
    Frames(2);                          // game time 0.3: due at 0.35, not yet
    ASSERT_EQ(host->marks.size(), 1u);
    Frames(1);
    ASSERT_EQ(host->marks.size(), 2u);
    // Begun at 0.1 and due at 0.35, the task wakes at the frame that reaches 0.4, hence 0.3 rather
    // than 0.25.
    EXPECT_NEAR(host->marks[1].second - host->marks[0].second, 0.3, 1e-6);  // first frame at or after due
    Frames(2);
    ASSERT_EQ(host->marks.size(), 2u);
}

TEST_F(TaskTest, ZeroSecondsAndNextFrameResumeInTheFollowingFrame) {
    host->StartTask(host->Timed(0));
    EXPECT_EQ(host->marks.size(), 1u);
    Frames(1);
    EXPECT_EQ(host->marks.size(), 2u);
    host->marks.clear();
    host->StartTask(host->Frames(3));
    Frames(3);
    ASSERT_EQ(host->marks.size(), 3u);
    // The marks hold frame numbers, so a difference of 1 means no frame was skipped.
    EXPECT_EQ(host->marks[1].second - host->marks[0].second, 1);
}

TEST_F(TaskTest, TimeScaleAlmostZeroFreezesWaits) {
    engine.clock().time_scale = 0.00001f;
    host->StartTask(host->Timed(1.0));
    // At this scale ten real seconds add only about 0.0001 seconds of game time.
    Frames(600, 1.0f / 60);  // ten seconds of real time
    EXPECT_EQ(host->marks.size(), 1u);
    engine.clock().time_scale = 1;
    // Eleven frames add 1.1 seconds, past the wait of 1.0 with room for rounding.
    Frames(11);
    EXPECT_EQ(host->marks.size(), 2u);
}

TEST_F(TaskTest, EndsWithADestroyedOrDeactivatedHostButNotADisabledOne) {
    host->SetEnabled(false);
    host->StartTask(host->Frames(2));
    Frames(2);
    EXPECT_EQ(host->marks.size(), 2u) << "disabling the host must not stop its tasks";

    host->marks.clear();
    host->SetEnabled(true);
    host->StartTask(host->Frames(100));
    Frames(1);
    host->gameObject().SetActive(false);
    Frames(3);
    host->gameObject().SetActive(true);
    Frames(3);
    // The single mark dates from before the deactivation; switching the host on again revives
    // nothing.
    EXPECT_EQ(host->marks.size(), 1u) << "a deactivated host ends its tasks for good";

    host->StartTask(host->Frames(100));
    // Only the new task counts, so the ended ones have left the list.
    EXPECT_EQ(engine.tasks().size(), 1u);
    engine.scene().Destroy(host->gameObject());
    Frames(1);
    // The host is gone by now, so the test asks the engine and no longer reads the marks.
    EXPECT_EQ(engine.tasks().size(), 0u);
}

TEST_F(TaskTest, AnEscapingExceptionIsLoggedAndEndsOnlyThatTask) {
    testing_support::LogCapture log;
    host->StartTask(host->Throws());
    host->StartTask(host->Frames(3));
    Frames(3);
    EXPECT_TRUE(log.Contains("Task ended by an exception: boom"));
    // The second task still makes all three marks, although the other one threw along the way.
    EXPECT_EQ(host->marks.size(), 3u);
}

}  // namespace
