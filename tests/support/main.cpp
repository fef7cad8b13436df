#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/log.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    // Tests read log lines through captures; keep the console for the test runner.
    engine::Log::SetStderr(std::getenv("DRIFTACE_TEST_LOG") != nullptr);
    return RUN_ALL_TESTS();
}
