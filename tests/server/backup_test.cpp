// `driftace-server backup` against a live server: the copy restores into a fresh data folder with
// the same boards and records, while posts go on during the backup; on PostgreSQL it points to pg_dump.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/server_fixture.h"
#include "wire/score_data.h"

namespace driftace::server::testing {
namespace {

double backupTestNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string backupTestScore(const std::string& install, const std::string& name, int64_t value, int32_t mode) {
    const ScoreRecordOrigin origin{kApiKey, kSecret, install, backupTestNow()};
    return ScoreDataHelper::SerializeScoreData(ScoreDataHelper::CreateScoreData(5, name, value, 0, mode, origin));
}

std::filesystem::path writeSettings(const std::filesystem::path& dir, const std::string& storage) {
    const auto file = dir / "server.toml";
    std::ofstream(file) << "[server]\nstorage = \"" << storage << "\"\n"
                        << "[[app]]\napi_key = \"" << kApiKey << "\"\nsecret = \"" << kSecret << "\"\n"
                        << "pass_phrase = \"Dev#Phrase2026\"\nsalt = \"Salt1234\"\n"
                        << "init_vector = \"DevInitVector#16\"\nshared_key = \"DevSharedKeyXYZ0\"\ngames = [5]\n";
    return file;
}

struct CommandRun {
    int status = -1;
    std::string output;
};

CommandRun runServerCommand(const std::string& args) {
    CommandRun run;
    const std::string command = std::string("'") + DRIFTACE_SERVER_BINARY + "' " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string boardRows(RunningServer& server, const std::string& query) {
    const auto reply = request(server.scorePort(), server.caFile(), "GET", "/l.get?" + query);
    if (!reply || reply->status != 200) return "no answer";
    return nlohmann::json::parse(reply->body)["i"].dump();
}

TEST(ServerBackup, ALiveServersBackupRestoresIntoAFreshDataFolderWithTheSameBoards) {
    testing_support::TempDir dir;
    const auto data = dir.path() / "data";
    RunningServer server(testSettings(), data);
    const auto post = [&](const std::string& install, const std::string& name, int64_t value, int32_t mode) {
        const auto reply =
            request(server.messagePort(), server.caFile(), "POST", std::string("/msg.q?t=3005&a=") + kApiKey,
                    backupTestScore(install, name, value, mode));
        return reply ? reply->status : 0;
    };
    const std::string installs[] = {"aaaaaaaa-1111-4111-8111-111111111111", "bbbbbbbb-2222-4222-8222-222222222222",
                                    "cccccccc-3333-4333-8333-333333333333"};
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(post(installs[i % 3], "Player " + std::to_string(i % 4), 10 + (i * 37) % 90, 2), 200);
    }
    const std::string weekly = boardRows(server, "t=w&g=5&m=2");
    const std::string allTime = boardRows(server, "t=a&g=5&m=2");
    const int64_t scores = server.storage().counts().scores;

    // Other posts keep the server busy (mode 3) while the backup reads.
    std::atomic<bool> stop{false};
    std::atomic<int> during{0};
    std::thread poster([&] {
        for (int i = 0; !stop; ++i) {
            if (post(installs[i % 3], "Busy", i, 3) == 200) ++during;
        }
    });
    const auto copy = dir.path() / "backup" / "driftace-backup.db";
    std::filesystem::create_directories(copy.parent_path());
    const CommandRun run = runServerCommand("backup --settings '" + writeSettings(dir.path(), "").string() +
                                            "' --data-dir '" + data.string() + "' --to '" + copy.string() + "'");
    stop = true;
    poster.join();
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("written to"), std::string::npos) << run.output;
    EXPECT_GT(during.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(copy.string() + ".partial"));
    EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::none);

    // The restore of docs/server.md: the copy becomes driftace.db of a data folder without a WAL beside it.
    const auto restored = dir.path() / "restored";
    std::filesystem::create_directories(restored);
    std::filesystem::copy_file(copy, restored / "driftace.db");
    RunningServer second(testSettings(), restored);
    EXPECT_EQ(boardRows(second, "t=w&g=5&m=2"), weekly);
    EXPECT_EQ(boardRows(second, "t=a&g=5&m=2"), allTime);
    const int64_t restoredScores = second.storage().counts().scores;
    EXPECT_GE(restoredScores, scores);
    EXPECT_LE(restoredScores, scores + during.load());
}

TEST(ServerBackup, OnPostgresqlItPointsToPgDump) {
    testing_support::TempDir dir;
    const CommandRun run = runServerCommand(
        "backup --settings '" + writeSettings(dir.path(), "postgresql://driftace@db.invalid/driftace").string() +
        "' --data-dir '" + dir.path().string() + "' --to '" + (dir.path() / "x.db").string() + "'");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.output.find("pg_dump"), std::string::npos) << run.output;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "x.db"));
}

}  // namespace
}  // namespace driftace::server::testing
