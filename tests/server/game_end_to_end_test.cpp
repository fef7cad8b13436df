// The game against the server, both as their real programs: driftace-server started from a
// settings file, the game's autopilot run posting its score and its tracking records, the board
// showing it with rank 1 on both boards and on the game's Top Scores page, a restart of the server
// keeping everything, and SIGTERM ending the server cleanly.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "server/server_fixture.h"
#include "server/storage_engines.h"
#include "support/pref_file.h"
#include "support/temp_dir.h"
#include "wire/run_record.h"

namespace driftace::server::testing {
namespace {

using Json = nlohmann::json;
using testing_support::ReadPref;

// driftace-server as a child process on ephemeral ports.
class ServerProcess {
public:
    ServerProcess(const std::string& settings, const std::string& dataDir) {
        int out[2];
        if (pipe(out) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            execl(DRIFTACE_SERVER_BINARY, DRIFTACE_SERVER_BINARY, "--settings", settings.c_str(), "--data-dir",
                  dataDir.c_str(), nullptr);
            _exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        std::sscanf(line.c_str(), "ready message_port=%hu score_port=%hu admin_port=%hu", &messagePort, &scorePort,
                    &adminPort);
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    // SIGTERM; the exit status, or -1 when it did not exit normally.
    int terminate() {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    bool ready() const { return messagePort != 0 && scorePort != 0; }
    uint16_t messagePort = 0;
    uint16_t scorePort = 0;
    uint16_t adminPort = 0;

private:
    pid_t pid_ = -1;
};

class GameEndToEnd : public ::testing::Test {
protected:
    GameEndToEnd() {
        std::ifstream in(std::string(DRIFTACE_SOURCE_DIR) + "/config/server.toml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text = std::regex_replace(text, std::regex("message_port = 7444"), "message_port = 0");
        text = std::regex_replace(text, std::regex("score_port = 7445"), "score_port = 0");
        text = std::regex_replace(text, std::regex("admin_port = 7446"), "admin_port = 0");
        std::ofstream(dir.file("server.toml")) << text;
    }
    int play(const ServerProcess& server, const std::string& args) {
        const std::string cmd = "env DRIFTACE_SERVERS_MESSAGE=https://127.0.0.1:" + std::to_string(server.messagePort) +
                                " DRIFTACE_SERVERS_SCORE=https://127.0.0.1:" + std::to_string(server.scorePort) +
                                " DRIFTACE_SERVERS_CA_FILE=" + dir.file("server-data/ca.pem") + " " + DRIFTACE_BINARY +
                                " --headless --data-dir " + dir.file("game-data") + " " + args + " 2>>" +
                                dir.file("stderr");
        const int status = std::system(cmd.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    Json board(const ServerProcess& server, const std::string& query) {
        const auto reply = request(server.scorePort, dir.file("server-data/ca.pem"), "GET", "/l.get?" + query);
        return reply && reply->status == 200 ? Json::parse(reply->body) : Json();
    }
    Json stats(const ServerProcess& server) {
        const auto reply = request(server.adminPort, dir.file("server-data/ca.pem"), "GET", "/stats", "",
                                   {"Authorization: Bearer dev-admin-token-0001"});
        return reply && reply->status == 200 ? Json::parse(reply->body) : Json();
    }
    // The runs that do not rank, as the console lists them.
    Json runs(const ServerProcess& server) {
        const auto reply = request(server.adminPort, dir.file("server-data/ca.pem"), "GET", "/console/api/runs", "",
                                   {"Authorization: Bearer dev-admin-token-0001"});
        return reply && reply->status == 200 ? Json::parse(reply->body)["runs"] : Json();
    }
    // The score of the last run a --record file holds (0 when it holds none).
    int64_t recordedScore(const std::string& name) const {
        std::ifstream in(dir.file(name));
        std::string line, last;
        while (std::getline(in, line))
            if (!line.empty()) last = line;
        const auto run = DecodeRunRecord(last);
        return run ? run->score : 0;
    }
    // The all-time board once `done` holds for its rows (bounded wait), else as it is then.
    template <typename Done>
    Json waitForBoard(const ServerProcess& server, Done done) {
        Json rows;
        for (int i = 0; i < 1500; ++i) {
            rows = board(server, "t=a&g=5&m=2")["i"];
            if (rows.is_array() && done(rows)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return rows;
    }
    std::string settings() const { return dir.file("server.toml"); }
    std::string serverData() const { return dir.file("server-data"); }

    testing_support::TempDir dir;
};

// The same on each storage engine.
class GameEndToEndOnEngine : public GameEndToEnd, public ::testing::WithParamInterface<StorageEngine> {
protected:
    GameEndToEndOnEngine() {
        const std::string storage = storageSetting(GetParam(), dir.path());
        if (storage.empty()) return;
        std::ifstream in(settings());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text = std::regex_replace(text, std::regex("storage = \"\""), "storage = \"" + storage + "\"");
        std::ofstream(settings()) << text;
    }
    void SetUp() override {
        if (const std::string why = storageEngineUnavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
    }
};

INSTANTIATE_TEST_SUITE_P(Engines, GameEndToEndOnEngine, kStorageEngines, storageEngineName);

TEST_P(GameEndToEndOnEngine, AnAutopilotRunsScoreIsRankedFirstAndShownOnTheTopScoresPage) {
    std::string uid, score;
    int stored = 0;
    {
        ServerProcess server(settings(), serverData());
        ASSERT_TRUE(server.ready());
        // A fresh install's first run has no seed from the server yet: it plays a seed of its own,
        // is replayed like any other and ranks, its row marked as a local seed's; meanwhile the
        // game fetches seeds for the next runs.
        ASSERT_EQ(play(server, "--autopilot 15 --frames 2100 --record " + dir.file("run1.txt")), 0);
        const std::string installData = ReadPref(dir.file("game-data/prefs.sqlite3"), "KorvalinInstallPrefs");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(installData, m, std::regex("(^|,)iu=([^,]*)")));
        uid = m[2];
        EXPECT_EQ(ReadPref(dir.file("game-data/prefs.sqlite3"), "ScoreQueue"), "");  // the server accepted it
        EXPECT_FALSE(ReadPref(dir.file("game-data/prefs.sqlite3"), "RunSeeds").empty());
        const int64_t first = recordedScore("run1.txt");
        ASSERT_GE(first, 5);
        Json rows = waitForBoard(server, [](const Json& r) { return r.size() == 1; });
        ASSERT_EQ(rows.size(), 1u) << "not ranked: " << runs(server).dump();
        EXPECT_EQ(rows[0]["v"], first);
        EXPECT_EQ(rows[0]["c"], 2) << rows.dump();  // checked, on a local seed
        EXPECT_EQ(rows[0]["iu"], uid.substr(0, 8));
        EXPECT_EQ(runs(server).size(), 0u) << runs(server).dump();

        // The next run plays on a server seed, at the pace of a player (a run cannot take longer
        // than the time since its seed was issued), and ranks once the server replayed it.
        ASSERT_EQ(play(server, "--autopilot 15 --frames 2100 --realtime --record " + dir.file("run2.txt")), 0);
        const int64_t second = recordedScore("run2.txt");
        ASSERT_GE(second, 5);
        // Two runs of the same score are one stored score (a re-post of it, as the game re-posts
        // what it was not sure went through).
        stored = first == second ? 1 : 2;
        for (int i = 0; i < 1500 && stats(server)["scores"] != stored; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        rows = board(server, "t=a&g=5&m=2")["i"];
        ASSERT_EQ(stats(server)["scores"], stored) << "not ranked: " << runs(server).dump() << "; best score "
                                   << ReadPref(dir.file("game-data/prefs.sqlite3"), "BestScore") << ", queue "
                                   << ReadPref(dir.file("game-data/prefs.sqlite3"), "ScoreQueue") << ", record "
                                   << [&] {
                                          std::ifstream in(dir.file("run2.txt"));
                                          return std::string((std::istreambuf_iterator<char>(in)),
                                                             std::istreambuf_iterator<char>());
                                      }();
        ASSERT_EQ(rows.size(), 1u);
        score = std::to_string(rows[0]["v"].get<int64_t>());
        EXPECT_EQ(rows[0]["v"], std::max(first, second));
        for (const std::string type : {"w", "a"}) {
            SCOPED_TRACE(type);
            rows = board(server, "t=" + type + "&g=5&m=2")["i"];
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(rows[0]["r"], 1);
            // Checked; the better run's seed was the server's unless the first run was better.
            if (second != first) {
                EXPECT_EQ(rows[0]["c"], second > first ? 1 : 2);
            }
            EXPECT_EQ(rows[0]["iu"], uid.substr(0, 8));
            EXPECT_TRUE(rows[0]["n"].is_string());
        }
        EXPECT_EQ(runs(server).size(), 0u);
        const Json s = stats(server);
        EXPECT_EQ(s["scores"], stored);
        EXPECT_EQ(s["installs"], 1);  // the game's tracking client, decrypted and stored
        EXPECT_EQ(s["sessions"], 2);
        EXPECT_EQ(server.terminate(), 0);
    }

    // A restarted server still knows everything, and the game's menu shows it.
    ServerProcess server(settings(), serverData());
    ASSERT_TRUE(server.ready());
    EXPECT_EQ(stats(server)["scores"], stored);
    std::ofstream(dir.file("script")) << "175 tap 540 1277  # help: OK\n"
                                         "190 key back      # the menu\n"
                                         "210 tap 540 1009  # Top Scores\n";
    const std::string trace = dir.file("trace.jsonl");
    ASSERT_EQ(play(server, "--frames 1500 --screen 1080x1920 --script " + dir.file("script") + " --gui-trace " + trace),
              0);
    std::map<long long, std::vector<Json>> frames;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) {
        Json j = Json::parse(line);
        frames[j["frame"].get<long long>()].push_back(j);
    }
    // A row of the board: the rank label and the score label on the same line.
    bool shown = false;
    for (const auto& [frame, lines] : frames) {
        for (const auto& v : lines) {
            if (v["kind"] != "label" || v["text"] != score) continue;
            for (const auto& r : lines) {
                if (r["kind"] == "label" && r["text"] == "1" && r["rect"][1] == v["rect"][1]) shown = true;
            }
        }
    }
    EXPECT_TRUE(shown) << "the Top Scores page never showed rank 1 with the score " << score;
    EXPECT_EQ(stats(server)["scores"], stored);  // nothing posted twice
    EXPECT_EQ(server.terminate(), 0);
}

TEST_F(GameEndToEnd, BadSettingsStopTheServerWithOneLine) {
    std::ofstream(dir.file("bad.toml")) << "[server]\nboard_size = 0\n";
    const std::string cmd = std::string(DRIFTACE_SERVER_BINARY) + " --settings " + dir.file("bad.toml") +
                            " --data-dir " + serverData() + " 2>" + dir.file("err");
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(dir.file("err"));
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("bad.toml:2: server.board_size"), std::string::npos) << line;
}

}  // namespace
}  // namespace driftace::server::testing
