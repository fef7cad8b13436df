// Runs a test of this binary again in a child process that has an X display: the caller's own
// DISPLAY when set, else a virtual one from `xvfb-run` (Mesa's software OpenGL).
//
// The child keeps LeakSanitizer off: the GL driver and D-Bus keep allocations until exit that
// it would report. Memory errors are still caught there, and leaks of our own code are covered by
// the tests that run without a window.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

// True inside the child process.
inline bool InDisplayChild() { return std::getenv("DRIFTACE_DISPLAY_CHILD") != nullptr; }

// A display can be had: DISPLAY is set or xvfb-run is installed.
inline bool DisplayAvailable() {
    const char* d = std::getenv("DISPLAY");
    if (d && *d) return true;
    return std::system("command -v xvfb-run >/dev/null 2>&1") == 0;
}

// Runs `--gtest_filter=<test>` of this binary with a display and `extra_env` ("NAME='value' ...").
// Returns the child's exit status (0 when its checks passed).
inline int RunWithDisplay(const std::string& test, const std::string& extra_env = "") {
    const char* d = std::getenv("DISPLAY");
    const bool display = d && *d;
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = "env DRIFTACE_DISPLAY_CHILD=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" " + extra_env +
                            " " + (display ? "" : "xvfb-run -a -s '-screen 0 1280x1024x24' ") + "'" + self +
                            "' --gtest_filter=" + test;
    return std::system(cmd.c_str());
}

}  // namespace testing_support
