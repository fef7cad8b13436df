// The program's window across launches: it opens fitting the screen, and the next launch opens
// with the size and full-screen state the last one left in the preference store.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <fstream>

#include "platform/prefs.h"
#include "support/pref_file.h"
#include "support/temp_dir.h"

using testing_support::ReadPref;
using testing_support::TempDir;

namespace {

// Width and height of a PNG file from its header; 0x0 when unreadable.
std::pair<int, int> PngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return {0, 0};
    auto be32 = [&](int at) {
        return static_cast<int>((uint32_t{header[at]} << 24) | (uint32_t{header[at + 1]} << 16) |
                                (uint32_t{header[at + 2]} << 8) | header[at + 3]);
    };
    return {be32(16), be32(20)};
}

// A windowed run on a virtual 1366x768 screen (a common laptop's) that saves frame 10.
std::pair<int, int> LaunchAndShoot(const TempDir& dir, const std::string& shot) {
    // The GL driver and D-Bus keep allocations until exit that LeakSanitizer would report.
    const std::string cmd = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" xvfb-run -a -s '-screen 0 1366x768x24' " +
                            std::string(DRIFTACE_BINARY) +
                            " --frames 12 --data-dir " + dir.file("data") + " --screenshot 10:" + shot +
                            " >/dev/null 2>" + dir.file("err");
    const int status = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd;
    return PngSize(shot);
}

void SetPrefs(const TempDir& dir, std::initializer_list<std::pair<const char*, int>> values) {
    std::string error;
    auto store = engine::PrefStore::Open(dir.file("data/prefs.sqlite3"), {}, error);
    ASSERT_TRUE(store) << error;
    for (const auto& [key, value] : values) store->SetInt(key, value);
    ASSERT_TRUE(store->Flush());
}

}  // namespace

TEST(WindowStateTest, TheWindowFitsTheScreenAndComesBackAsItWasLeft) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run";
    TempDir dir;
    const std::string db = dir.file("data/prefs.sqlite3");
    // The portrait default is taller than this screen: it opens fitted, same shape.
    const auto fitted = LaunchAndShoot(dir, dir.file("a.png"));
    EXPECT_LE(fitted.second, 768 - 48);
    EXPECT_NEAR(static_cast<double>(fitted.first) / fitted.second, 9.0 / 16.0, 0.01);
    EXPECT_EQ(ReadPref(db, "WindowHeight"), std::to_string(fitted.second));
    EXPECT_EQ(ReadPref(db, "WindowFullScreen"), "0");

    // A size the player left is restored (as a resized window would have stored it).
    SetPrefs(dir, {{"WindowWidth", 360}, {"WindowHeight", 640}});
    EXPECT_EQ(LaunchAndShoot(dir, dir.file("b.png")), std::make_pair(360, 640));

    // Full screen comes back too, and the window's own size stays what the next windowed launch
    // gets. (The virtual screen has no window manager to give the window the screen's size, so
    // the picture's size says nothing here.)
    SetPrefs(dir, {{"WindowFullScreen", 1}});
    LaunchAndShoot(dir, dir.file("c.png"));
    EXPECT_EQ(ReadPref(db, "WindowFullScreen"), "1");
    EXPECT_EQ(ReadPref(db, "WindowHeight"), "640");

    // Nonsense in the store is ignored: the default size again.
    SetPrefs(dir, {{"WindowFullScreen", 0}, {"WindowWidth", -5}, {"WindowHeight", 1 << 30}});
    EXPECT_EQ(LaunchAndShoot(dir, dir.file("d.png")), fitted);
}
