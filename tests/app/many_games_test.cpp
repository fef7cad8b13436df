// Many games in one process: two seeded games run interleaved tick by tick leave the same log,
// GUI trace, audio trace and stored values as the same games run each in a process of its own,
// and a hundred games in a row each play as the first did, without memory piling up.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// The address sanitizer's own count of the bytes in use (its runtime defines it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

#include "app/runtime.h"
#include "app/settings_schema.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Every stored value, in key order; wall-clock stamps (records, queued scores) masked, as they
// differ between any two runs.
std::string StoredValues(const fs::path& db_path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT key, value FROM prefs ORDER BY key", -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            out += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            out += '=';
            out += reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
            out += '\n';
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    static const std::regex stamp("1[0-9]{9}\\.[0-9]+");
    return std::regex_replace(out, stamp, "<time>");
}

struct RunFiles {
    std::string log, gui, audio, stored;
};

RunFiles Collect(const fs::path& dir) {
    return {ReadAll(dir / "log"), ReadAll(dir / "gui"), ReadAll(dir / "audio"), StoredValues(dir / "data/prefs.sqlite3")};
}

// Steers for 20 s, so that the first run ends and a second starts within the ticks.
constexpr long long kTicks = 2400;

driftace::ProgramOptions OptionsFor(unsigned long long seed, const fs::path& dir, long long ticks) {
    driftace::ProgramOptions o;
    o.headless = true;
    o.seed = seed;
    o.autopilot = 20;
    o.frames = ticks;
    o.log_file = (dir / "log").string();
    o.gui_trace = (dir / "gui").string();
    o.audio_trace = (dir / "audio").string();
    return o;
}

// The program run in a process of its own into `dir`.
void RunInOwnProcess(unsigned long long seed, const fs::path& dir) {
    fs::create_directories(dir / "data");
    const auto o = OptionsFor(seed, dir, kTicks);
    const std::string cmd = std::string(DRIFTACE_BINARY) + " --headless --seed " + std::to_string(seed) +
                            " --autopilot 20 --frames " + std::to_string(kTicks) + " --data-dir " +
                            (dir / "data").string() + " --log " + o.log_file + " --gui-trace " + o.gui_trace +
                            " --audio-trace " + o.audio_trace + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// The deployment settings as the program finds them in its build tree, read as it reads them.
class ManyGames : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(settings.LoadFile(std::string(DRIFTACE_SOURCE_DIR) + "/config/driftace.toml", error)) << error;
        ASSERT_TRUE(driftace::ValidateSettings(settings, error)) << error;
        engine::Settings::SetCurrent(&settings);
        for (auto& secret : settings.SecretValues()) engine::Log::RegisterSecret(secret);
    }
    void TearDown() override { engine::Settings::SetCurrent(nullptr); }

    std::unique_ptr<driftace::HeadlessGame> Game(unsigned long long seed, const fs::path& dir, long long ticks) {
        fs::create_directories(dir / "data");
        driftace::RuntimeConfig config;
        config.options = OptionsFor(seed, dir, ticks);
        config.settings = &settings;
        config.data_dir = fs::absolute(dir / "data").string();
        config.own_files = true;
        auto game = std::make_unique<driftace::HeadlessGame>(config);
        EXPECT_TRUE(game->ready()) << game->error();
        return game;
    }

    engine::Settings settings = driftace::MakeSettings();
};

TEST_F(ManyGames, TwoInterleavedGamesLeaveWhatEachLeavesInAProcessOfItsOwn) {
    testing_support::TempDir tmp;
    const std::vector<unsigned long long> seeds{3, 8};
    for (size_t i = 0; i < seeds.size(); ++i) RunInOwnProcess(seeds[i], tmp.path() / ("alone" + std::to_string(i)));

    std::vector<std::unique_ptr<driftace::HeadlessGame>> games;
    for (size_t i = 0; i < seeds.size(); ++i) games.push_back(Game(seeds[i], tmp.path() / ("together" + std::to_string(i)), kTicks));
    ASSERT_TRUE(games[0]->ready() && games[1]->ready());
    for (bool more = true; more;) {
        more = false;
        for (auto& game : games) more = game->Step() || more;  // one tick each, in turn
    }
    for (auto& game : games) {
        std::string error;
        EXPECT_EQ(game->Finish(error), 0) << error;
    }
    games.clear();
    EXPECT_FALSE(engine::Engine::HasCurrent());

    for (size_t i = 0; i < seeds.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(seeds[i]));
        const RunFiles alone = Collect(tmp.path() / ("alone" + std::to_string(i)));
        const RunFiles together = Collect(tmp.path() / ("together" + std::to_string(i)));
        EXPECT_NE(alone.log.find("ProcessQueue"), std::string::npos) << "the run got as far as the queues";
        EXPECT_NE(alone.stored.find("BestScore="), std::string::npos) << "a run ended and its best was stored";
        EXPECT_TRUE(alone.log == together.log) << "logs differ";
        EXPECT_TRUE(alone.gui == together.gui) << "GUI traces differ";
        EXPECT_TRUE(alone.audio == together.audio) << "audio traces differ";
        EXPECT_EQ(alone.stored, together.stored);
    }
    EXPECT_NE(Collect(tmp.path() / "together0").log, Collect(tmp.path() / "together1").log) << "two seeds, two courses";
}

size_t AllocatedBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

TEST_F(ManyGames, AHundredGamesInARowEachPlayAsTheFirstAndLeaveNoMemoryBehind) {
    constexpr int kGames = 100;
    constexpr long long kShortTicks = 600;
    testing_support::TempDir tmp;
    RunFiles first;
    size_t after_first_tenth = 0;
    std::vector<double> seconds;
    for (int g = 0; g < kGames; ++g) {
        const fs::path dir = tmp.path() / "game";
        fs::remove_all(dir);
        const auto started = std::chrono::steady_clock::now();
        {
            auto game = Game(5, dir, kShortTicks);
            ASSERT_TRUE(game->ready());
            while (game->Step()) {
            }
            std::string error;
            ASSERT_EQ(game->Finish(error), 0) << error;
        }
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        ASSERT_FALSE(engine::Engine::HasCurrent());
        const RunFiles files = Collect(dir);
        if (g == 0) {
            first = files;
            ASSERT_FALSE(first.log.empty());
        } else {
            // Nothing a game did reaches the next: each is a first launch of the same seed.
            ASSERT_TRUE(files.log == first.log) << "game " << g << " logged otherwise";
            ASSERT_TRUE(files.gui == first.gui) << "game " << g;
            ASSERT_TRUE(files.audio == first.audio) << "game " << g;
            ASSERT_EQ(files.stored, first.stored) << "game " << g;
        }
        if (g == kGames / 10 - 1) after_first_tenth = AllocatedBytes();
    }
    const size_t at_end = AllocatedBytes();
    auto mean = [&](size_t from, size_t to) {
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += seconds[i];
        return sum / static_cast<double>(to - from);
    };
    std::printf("allocated after game %d: %zu bytes, after game %d: %zu bytes; mean seconds per game: "
                "games 2-11 %.3f, games 91-100 %.3f\n",
                kGames / 10, after_first_tenth, kGames, at_end, mean(1, 11), mean(kGames - 10, kGames));
    // Ninety more games may not keep memory: a few kilobytes of allocator noise, no more.
    EXPECT_LT(static_cast<double>(at_end), static_cast<double>(after_first_tenth) + 256 * 1024);
}

}  // namespace
