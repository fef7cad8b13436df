// Whole-program runs against loopback HTTPS servers: the tracking records of a launch, the score
// post of a run, and a score that survives a failed post and a restart.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fstream>
#include <regex>
#include <sstream>

#include "support/https_server.h"
#include "support/pref_file.h"
#include "support/temp_dir.h"
#include "tracking/delivery_fixture.h"

using testing_support::HttpsTestServer;
using testing_support::ReadPref;
using testing_support::TempDir;

namespace {

// Starts the built program as a child process against a loopback HTTPS server and judges it from
// outside: by the requests the server recorded, the exit status, the log and the preference store.
// The fixture owns the server and one temporary folder, so repeated Play calls in a test share a
// data folder and behave like restarts of one installation. Recorded requests pile up until
// ClearRequests, so a test that plays again clears them first and then counts. Tracking bodies are
// decrypted before they are matched, while score bodies are compared as they arrived.
constexpr const char* kApiKey = "devkey0001";
constexpr const char* kSecret = "devsecret0001";

// The value of `key` in a flat key=value record text.
std::string Field(const std::string& record, const std::string& key) {
    // The key must stand at the start or right after a comma: asking for "v" in "uv=x,v=31,v2=0"
    // gives 31, not the value of "uv" or "v2". The key goes into the pattern unescaped, so it must
    // hold no regex characters. A missing key and an empty value both give an empty string.
    std::smatch m;
    if (std::regex_search(record, m, std::regex("(^|,)" + key + "=([^,]*)"))) return m[2];
    return {};
}

// Window runs: the display's drivers are unloaded before LeakSanitizer looks, so their
// process-long allocations cannot be matched by the suppressions (as for the display children).
const std::string kWindowLeakOptions = "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\"";

class EndToEnd : public ::testing::Test {
protected:
    // Runs the program headless against the loopback server; `extra_env` adds variables.
    int Play(const std::string& args, const std::string& extra_env = "", bool headless = true) {
        // The shell splits this text, so paths and arguments must need no quoting, or bring their
        // own. `extra_env` follows the server variables and wins if it sets one of them again.
        // Each call uses the same data folder, log and stderr file.
        const std::string cmd =
            "env DRIFTACE_SERVERS_MESSAGE=" + server.baseUrl() + " DRIFTACE_SERVERS_SCORE=" + server.baseUrl() +
            " DRIFTACE_SERVERS_CA_FILE=" + server.caFile() + " " + extra_env + " " +
            (headless ? "" : kWindowLeakOptions + " ") + DRIFTACE_BINARY + (headless ? " --headless" : "") +
            " --data-dir " + dir.file("data") + " --log " + dir.file("log") + " " + args + " 2>" + dir.file("stderr");
        const int status = std::system(cmd.c_str());
        // -1 lies outside the exit statuses 0 to 255, so a shell that did not exit normally can
        // never pass for an expected code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Copies the matching requests in the order the server lists them, so the result stays usable
    // after ClearRequests. The topic is the `t` parameter of the query.
    std::vector<HttpsTestServer::Request> Posts(const std::string& topic) {
        std::vector<HttpsTestServer::Request> out;
        for (auto& r : server.requests()) {
            auto t = r.params.find("t");
            if (r.method == "POST" && r.path == "/msg.q" && t != r.params.end() && t->second == topic) out.push_back(r);
        }
        return out;
    }
    // Decrypting with the key and secret of this test is part of the check: a record made with
    // others would not give the expected text.
    std::vector<std::string> TrackingTexts() {
        std::vector<std::string> out;
        for (auto& r : Posts("5004")) {
            EXPECT_EQ(r.params.find("a")->second, kApiKey);
            out.push_back(tracking_test::DecryptRecord(r.body, kApiKey, kSecret));
        }
        return out;
    }
    std::string prefs() const { return dir.file("data/prefs.sqlite3"); }

    TempDir dir;
    HttpsTestServer server;
};

// Three launches on one data folder: the first sends t=id and t=sd, the second t=sd alone, the
// third, under another version name, t=ud and t=sd. The id taken from the first record must return
// in all the later ones.
TEST_F(EndToEnd, ALaunchReportsInstallThenSessionAndLaterOnlySessionsOrAnUpdate) {
    ASSERT_TRUE(server.ok());
    const std::string launch = "--realtime --frames 90";
    ASSERT_EQ(Play(launch), 0);
    auto texts = TrackingTexts();
    ASSERT_EQ(texts.size(), 2u);
    const std::string uid = Field(texts[0], "iu");
    EXPECT_TRUE(std::regex_match(uid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << uid;
    // regex_match has to cover the whole text, so an added, lost or moved field fails too. Values
    // that depend on the machine, such as dd or os, are matched only by their form. The uid can be
    // spliced in as it is, since hexadecimal digits and hyphens stand for themselves here.
    EXPECT_TRUE(std::regex_match(texts[0], std::regex("t=id,iu=" + uid +
                                                      ",pn=com\\.korvalin\\.driftace,avn=1\\.5,"
                                                      "pl=1,svc=1,w=1080,h=1920,dd=[0-9.]+,dm=[^,]*,"
                                                      "dui=[0-9a-f]{40},os=[^,]*,uv=[^,]*,l=0;0;0,lg=[A-Za-z]+")))
        << texts[0];
    EXPECT_TRUE(std::regex_match(texts[1], std::regex("t=sd,iu=" + uid +
                                                      ",su=[0-9a-f-]{36},pn=com\\.korvalin\\."
                                                      "driftace,pl=1,tz=-?[0-9]+,avn=1\\.5,l=0;0;0")))
        << texts[1];

    // Without this the two records of the first launch would be counted again, giving three
    // instead of one.
    server.ClearRequests();
    ASSERT_EQ(Play(launch), 0);
    texts = TrackingTexts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0].starts_with("t=sd,iu=" + uid + ",")) << texts[0];

    server.ClearRequests();
    // Only the environment differs from the launch before, so the changed name alone must cause
    // the update record.
    ASSERT_EQ(Play(launch, "DRIFTACE_TRACKING_APP_VERSION_NAME=1.6"), 0);
    texts = TrackingTexts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_TRUE(std::regex_match(texts[0], std::regex("t=ud,iu=" + uid +
                                                      ",pn=com\\.korvalin\\.driftace,pl=1,"
                                                      "avn=1\\.6,svc=1,os=.*")))
        << texts[0];
    EXPECT_TRUE(texts[1].starts_with("t=sd,iu=" + uid + ",")) << texts[1];
    EXPECT_EQ(Field(texts[1], "avn"), "1.6");
    EXPECT_EQ(ReadPref(prefs(), "AppVersionName"), "1.6");
}

TEST_F(EndToEnd, AWindowRunReportsTheDisplaysDensity) {
    ASSERT_TRUE(server.ok());
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs a display";
    ASSERT_EQ(Play("--frames 40", "", false), 0);
    const auto texts = TrackingTexts();
    // Only the first record matters here, so the run is not held to an exact number of them.
    ASSERT_GE(texts.size(), 1u);
    ASSERT_TRUE(texts[0].starts_with("t=id,")) << texts[0];
    // Headless runs report the engine's fixed 160; a window reports what the display says (the
    // test display of the test command has about 100).
    const double dd = std::stod(Field(texts[0], "dd"));
    EXPECT_NE(dd, 160.0);
    EXPECT_GT(dd, 20.0);
    EXPECT_LT(dd, 1000.0);
}

// The score hash of the recipe: SHA-1 over the numbered parts, five bytes in upper-case hex.
std::string ScoreHash(const std::string& record) {
    // The parts are joined with no separator but their numbers. For g=5, m=2, v=31, v2=0 and an
    // empty n, the text after the secret is "2:53:24:315:06:7:", and the day follows it.
    const std::string input = std::string("0:") + kApiKey + "1:" + kSecret + "2:" + Field(record, "g") +
                              "3:" + Field(record, "m") + "4:" + Field(record, "v") + "5:" + Field(record, "v2") +
                              "6:" + Field(record, "n") + "7:";
    // The date is the UTC day on which the record was made: today, or yesterday just after midnight.
    std::vector<std::string> hashes;
    // The second pass looks one hour back. At 00:20 UTC that is 23:20 of the day before; from
    // 01:00 on both passes give the same day and the same hash.
    for (int back = 0; back < 2; ++back) {
        const time_t t = time(nullptr) - back * 3600;
        tm utc{};
        gmtime_r(&t, &utc);
        char day[8];
        strftime(day, sizeof day, "%y%m%d", &utc);
        const std::string text = input + day;
        unsigned char digest[20];
        SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
        // Ten digits and a terminator. Each snprintf writes two digits and a null, which the next
        // one overwrites; the last null lands at index 10.
        char hex[11];
        for (int i = 0; i < 5; ++i) std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
        if (Field(record, "h") == hex) return hex;
        hashes.push_back(hex);
    }
    // With no match, today's hash is returned, so the caller's comparison fails and shows it.
    return hashes.front();
}

TEST_F(EndToEnd, AnAutopilotRunPostsItsScoreOnceInPlainText) {
    ASSERT_TRUE(server.ok());
    ASSERT_EQ(Play("--seed 7 --autopilot 20 --frames 3000"), 0);
    const auto posts = Posts("3005");
    ASSERT_EQ(posts.size(), 1u);
    const auto& post = posts[0];
    EXPECT_EQ(post.params.find("a")->second, kApiKey);
    EXPECT_EQ(post.query(), std::string("t=3005&a=") + kApiKey);
    const std::string& record = post.body;
    EXPECT_TRUE(
        std::regex_match(record, std::regex("t=r,n=[^,]*,iu=[0-9a-f-]{36},g=5,m=2,v=[0-9]+,v2=0,h=[0-9A-F]{10},p=1,rr=[A-Za-z0-9_-]+")))
        << record;
    EXPECT_GE(std::stoi(Field(record, "v")), 5);
    EXPECT_EQ(Field(record, "h"), ScoreHash(record));
    EXPECT_EQ(Field(record, "v"), std::to_string(std::stoi(ReadPref(prefs(), "BestScore"))));
    EXPECT_EQ(ReadPref(prefs(), "ScoreQueue"), "");
    EXPECT_EQ(ReadPref(prefs(), "Plays"), "1");
}

// A refused score stays queued and stored; the session tries it again after a while, and the
// next launch sends it before any run.
TEST_F(EndToEnd, AScoreRefusedByTheServerIsTriedAgainAndGoesOutAtTheNextLaunch) {
    ASSERT_TRUE(server.ok());
    server.SetResponder([](const HttpsTestServer::Request& r) {
        HttpsTestServer::Response resp;
        if (r.query().starts_with("t=3005")) resp.status = 500;
        return resp;
    });
    ASSERT_EQ(Play("--seed 7 --autopilot 20 --frames 3000"), 0);
    const auto refused = Posts("3005");
    ASSERT_GE(refused.size(), 2u) << "the run's post and at least one retry";
    const std::string first = refused[0].body;
    for (const auto& p : refused) EXPECT_EQ(p.body, first) << "the same record each time";
    const std::string stored = ReadPref(prefs(), "ScoreQueue");
    ASSERT_NE(stored, "");
    EXPECT_NE(stored.find("t=w,"), std::string::npos) << stored;

    server.ClearRequests();
    server.RespondWith(200, "1");
    // Only a few frames: no run ends, the stored score goes out at launch all the same.
    ASSERT_EQ(Play("--seed 7 --frames 120"), 0);
    const auto posts = Posts("3005");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].body, first);  // the stored score goes out as it was made
    EXPECT_EQ(ReadPref(prefs(), "ScoreQueue"), "");
}

TEST_F(EndToEnd, SigintSigtermOrSighupAfterARunIsACleanQuitThatKeepsTheRun) {
    ASSERT_TRUE(server.ok());
    const char* display = std::getenv("DISPLAY");
    // Headless, the signal comes once the run is over (its score queued: the program would idle at
    // game over) and the run must be in the store. A window run on the shared test display draws
    // too slowly to finish a run in bounded time; it gets the signal once it has started.
    struct Case {
        const char* what;
        int signal;
        bool headless;
        const char* wait_for;
    };
    const Case cases[] = {{"headless, SIGTERM", SIGTERM, true, "ProcessScores cnt:"},
                          {"headless, SIGINT", SIGINT, true, "ProcessScores cnt:"},
                          {"headless, SIGHUP (terminal closed)", SIGHUP, true, "ProcessScores cnt:"},
                          {"window, SIGTERM", SIGTERM, false, "ProcessQueue cnt:"}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.headless && (!display || !*display)) continue;
        // A fresh folder and log for each case keep Plays at 1 and stop the text of an earlier
        // case from counting as the sign to wait for.
        const std::string data = dir.file("data" + std::to_string(++n)), log = dir.file("log" + std::to_string(n));
        // No --frames is given, so the signal is what has to end the program. Each word is passed
        // on without a shell and needs no quotes.
        std::vector<std::string> args = {"env",
                                         "DRIFTACE_SERVERS_MESSAGE=" + server.baseUrl(),
                                         "DRIFTACE_SERVERS_SCORE=" + server.baseUrl(),
                                         "DRIFTACE_SERVERS_CA_FILE=" + server.caFile(),
                                         DRIFTACE_BINARY,
                                         "--seed",
                                         "7",
                                         "--autopilot",
                                         "4",
                                         "--data-dir",
                                         data,
                                         "--log",
                                         log};
        if (c.headless) {
            args.push_back("--headless");
        } else {
            const char* asan = std::getenv("ASAN_OPTIONS");
            // env takes its assignments before the command, so this goes in right behind "env". No
            // shell expands $ASAN_OPTIONS here, so the present value is joined by hand.
            args.insert(args.begin() + 1, std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        }
        // These pointers lead into the strings of `args`, which must not change until the spawn is
        // done.
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        // env replaces itself with the program, so `pid` is the program's own and the signal
        // reaches it directly.
        const int spawned = posix_spawnp(&pid, "env", &files, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&files);
        ASSERT_EQ(spawned, 0);

        auto log_text = [&] {
            std::ifstream in(log);
            std::stringstream text;
            text << in.rdbuf();
            return text.str();
        };
        bool ready = false;
        // At most 1200 waits of 50 ms, about 60 s. A log not yet created reads as empty text and
        // just means another wait.
        for (int i = 0; i < 1200 && !ready; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ready = log_text().find(c.wait_for) != std::string::npos;
        }
        // A program that never got ready is killed, so that waitpid cannot hang; the failure is
        // reported only after the child is reaped.
        kill(pid, ready ? c.signal : SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(ready) << "never logged " << c.wait_for;
        // A signal left to its default action would end the process without an exit status, so
        // this shows that the program caught it and quit by itself.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        const char* name = c.signal == SIGINT ? "SIGINT" : c.signal == SIGHUP ? "SIGHUP" : "SIGTERM";
        EXPECT_NE(log_text().find(std::string("Quitting on ") + name), std::string::npos);
        if (c.headless) {
            EXPECT_EQ(ReadPref(data + "/prefs.sqlite3", "Plays"), "1");
            EXPECT_NE(ReadPref(data + "/prefs.sqlite3", "BestScore"), "<absent>");
        }
    }
}

}  // namespace
