// Failure lines that repeat by the thousand fold to one a second per reason, with their count.
#include "server/log_fold.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace driftace::server {
namespace {

TEST(FoldedLinesTest, AFloodGivesALineASecondPerReasonAndLosesNoCount) {
    ::testing::internal::CaptureStderr();
    std::vector<std::thread> writers;
    for (int t = 0; t < 8; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 2000; ++i)
                logFolded(LogLevel::Error, t % 2 ? "disk" : "begin", t % 2 ? "write failed: disk I/O error" : "begin failed");
        });
    }
    for (auto& w : writers) w.join();
    flushFoldedLines(true);
    const std::string log = ::testing::internal::GetCapturedStderr();
    size_t lines = 0;
    uint64_t disk = 0, begin = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        ++lines;
        std::smatch m;
        const uint64_t n =
            std::regex_search(line, m, std::regex("\\((\\d+) times? in the last")) ? std::stoull(m[1]) : 1;
        (line.find("disk I/O") != std::string::npos ? disk : begin) += n;
    }
    EXPECT_LE(lines, 6u) << log;  // per reason: the first at once, the rest folded (a second's edge may add one)
    EXPECT_EQ(disk, 8000u) << log;
    EXPECT_EQ(begin, 8000u) << log;
}

}  // namespace
}  // namespace driftace::server
