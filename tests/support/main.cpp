#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/engine.h"
#include "platform/log.h"

namespace {

// A game's state lives in its engine, so a test that leaves no engine behind leaves no state for
// the next one.
class NoGameOutlivesATest : public testing::EmptyTestEventListener {
    void OnTestEnd(const testing::TestInfo& test) override {
        if (engine::Engine::HasCurrent()) ADD_FAILURE() << test.name() << " left an engine running";
    }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Tests read log lines through captures; keep the console for the test runner.
    engine::Log::SetStderr(std::getenv("DRIFTACE_TEST_LOG") != nullptr);
    testing::UnitTest::GetInstance()->listeners().Append(new NoGameOutlivesATest);  // gtest owns it
    return RUN_ALL_TESTS();
}
