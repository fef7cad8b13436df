#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/class_state.h"
#include "platform/log.h"

namespace {

// Every test starts and ends with the class-wide state at launch values, whatever its fixture.
class ClassStateReset : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { engine::ClassState::ResetAll(); }
    void OnTestEnd(const testing::TestInfo&) override { engine::ClassState::ResetAll(); }
};

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Tests read log lines through captures; keep the console for the test runner.
    engine::Log::SetStderr(std::getenv("DRIFTACE_TEST_LOG") != nullptr);
    testing::UnitTest::GetInstance()->listeners().Append(new ClassStateReset);  // gtest owns it
    return RUN_ALL_TESTS();
}
