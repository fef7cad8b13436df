// The program's command line: options, exit codes and what a headless run leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/options.h"
#include "wire/run_record.h"
#include "support/pref_file.h"
#include "support/temp_dir.h"

using testing_support::ReadPref;
using testing_support::TempDir;

namespace {

// Runs the built program through the shell and checks its exit code, its standard error and the
// files it leaves. RunDriftace keeps the error text in a temporary folder of its own, while the
// tests hand in their own folders for settings, scripts and data. A refusal is expected as exit
// code 2 with a message that names the cause. Options and variables are passed as shell text, so
// quoting in a case matters. The option parser is also called directly, in the test process, to
// look at the parsed values.
struct Result {
    int code = -1;
    std::string err;
};

// Runs the built program with `args`; standard error is captured.
Result RunDriftace(const std::string& args, const std::string& env = "") {
    // The folder goes away when the function returns, so the error text is read into the result
    // before that. A non-empty `env` must end in a space, because the path of the binary is joined
    // straight onto it.
    TempDir tmp;
    const std::string err_file = tmp.file("stderr");
    const std::string cmd = (env.empty() ? "" : "env " + env) + std::string(DRIFTACE_BINARY) + " " + args + " 2>" +
                            err_file + " >/dev/null";
    const int status = std::system(cmd.c_str());
    Result r;
    // -1 stands for a shell that did not exit normally and can equal no real exit status.
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err_file);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
}

TEST(ProgramTest, BadOptionsAndFilesExitTwoWithOneLine) {
    const char* cases[] = {
        "--headless --bogus",
        "--headless --frames ten",
        "--headless --screen 12",
        "--headless --settings /nonexistent/driftace.toml",
        "--headless --script /nonexistent/script.txt",
        "--headless --script /",  // a folder is not an empty script
        "--headless --frames",
        "--headless --settings ''",
        "--headless --data-dir ''",
        "--headless --script /dev/zero",  // a device: refused, not read into all the memory
        "--headless --frames 1 --log /nonexistent/driftace.log",
        "--headless --frames 1 --gui-trace /nonexistent/gui.jsonl",
    };
    for (const char* args : cases) {
        SCOPED_TRACE(args);
        const Result r = RunDriftace(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("driftace: ", 0), 0u) << r.err;
    }
    // A FIFO with no writer, as a script, as the CA file or in the store's place, is refused at
    // once instead of holding the start for ever.
    TempDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directories(dir.file("d"));
    ASSERT_EQ(mkfifo(dir.file("d/prefs.sqlite3").c_str(), 0600), 0);
    const std::pair<std::string, std::string> fifos[] = {
        {"--headless --frames 1 --script " + fifo, ""},
        {"--headless --frames 1", "DRIFTACE_SERVERS_CA_FILE=" + fifo + " "},
        {"--headless --frames 1 --data-dir " + dir.file("d"), ""},
    };
    for (const auto& [args, env] : fifos) {
        SCOPED_TRACE(env + args);
        const Result r = RunDriftace(args, env);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
}

TEST(ProgramTest, ABadSettingsKeyOrScriptLineIsNamed) {
    TempDir dir;
    std::ofstream(dir.file("s.toml")) << "[build]\nedition = \"Gold\"\n";
    Result r = RunDriftace("--headless --frames 1 --settings " + dir.file("s.toml") + " --data-dir " + dir.file("d"));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("build.edition"), std::string::npos) << r.err;
    // The bad value is echoed escaped: still one line, no terminal escape.
    std::ofstream(dir.file("s.toml")) << "[build]\nedition = \"Fr\\nee\\u001b[31m\"\n";
    r = RunDriftace("--headless --frames 1 --settings " + dir.file("s.toml") + " --data-dir " + dir.file("d"));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("not \"Fr\\nee\\x1b[31m\""), std::string::npos) << r.err;

    // The first line is valid, so the 2 in the message shows that script lines are counted from 1
    // and that reading got past the good one.
    std::ofstream(dir.file("x.txt")) << "0 tap 1 2\n5 wobble\n";
    r = RunDriftace("--headless --frames 1 --script " + dir.file("x.txt") + " --data-dir " + dir.file("d"));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("script line 2"), std::string::npos) << r.err;
}

// A settings file or script past the cap is one line and exit 2, read no further (a sparse file:
// nothing is written to the disk).
TEST(ProgramTest, HugeInputFilesAreRefusedUnread) {
    TempDir dir;
    for (const char* option : {"--settings", "--script"}) {
        SCOPED_TRACE(option);
        const std::string path = dir.file(std::string("huge") + option);
        // The comma expression first creates an empty file and then yields its path, since
        // resize_file needs a file that exists. The cast comes before the shift because 5 << 30 is
        // 5368709120, too large for a 32-bit int.
        std::filesystem::resize_file((std::ofstream(path), path), std::uintmax_t{5} << 30);
        const Result r = RunDriftace("--headless --frames 1 --data-dir " + dir.file("d") + " " + option + " " + path);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("larger than 4 MiB"), std::string::npos) << r.err;
    }
}

// A data folder whose store can keep nothing: the game does not start a session it would lose.
TEST(ProgramTest, AStoreThatCannotBeWrittenExitsTwoBeforeTheRun) {
    TempDir dir;
    // A folder takes the place of the database file, so SQLite cannot open it, whatever the
    // permissions of the user running the test.
    std::filesystem::create_directories(dir.file("d/prefs.sqlite3"));
    const Result r = RunDriftace("--headless --frames 1 --data-dir " + dir.file("d"));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("cannot be opened"), std::string::npos) << r.err;
}

TEST(ProgramTest, GraphicsSettingsTakeOnlyWhatTheDriverCanBeAskedFor) {
    TempDir dir;
    // The settings text that goes under [graphics], and the exit code it must lead to.
    const std::pair<const char*, int> cases[] = {
        {"shadow_map_size = 512\nmsaa_samples = 0", 0},
        {"shadow_map_size = 1000", 2},   // not a power of two
        {"shadow_map_size = 65536", 2},  // beyond what any driver makes
        {"msaa_samples = 3", 2},
        {"max_fps = 0\nmsaa_samples = 0", 0},
        {"max_fps = -2", 2},
    };
    for (const auto& [lines, code] : cases) {
        SCOPED_TRACE(lines);
        // The temporary stream is closed at the end of the statement, so the program finds the
        // whole file. Opening it again for the next case empties it first.
        std::ofstream(dir.file("s.toml")) << "[graphics]\n" << lines << "\n";
        const Result r =
            RunDriftace("--headless --frames 1 --settings " + dir.file("s.toml") + " --data-dir " + dir.file("d"));
        EXPECT_EQ(r.code, code) << r.err;
        if (code) {
            EXPECT_NE(r.err.find(dir.file("s.toml") + ":2: key 'graphics."), std::string::npos) << r.err;
        }
    }
}

TEST(ProgramTest, SettingsThatWouldBreakTheWireAreRefusedWithFileKeyAndLine) {
    TempDir dir;
    struct Case {
        const char* line;  // the file's third line, under [tracking] or [cipher]
        const char* section;
        const char* key;
    };
    // The key is sent in a query as a=..., where & and # have meanings of their own. The package
    // name goes into a record of key=value pairs parted by commas, where a stray comma or equals
    // sign would shift the fields.
    const Case cases[] = {
        {"api_key = \"dev key\"", "tracking", "tracking.api_key"},
        {"api_key = \"dev#key\"", "tracking", "tracking.api_key"},
        {"api_key = \"dev&a=key\"", "tracking", "tracking.api_key"},
        {"app_package_name = \"com.korvalin,driftace\"", "tracking", "tracking.app_package_name"},
        {"app_package_name = \"com=korvalin\"", "tracking", "tracking.app_package_name"},
        {"app_package_name = \"com|korvalin\"", "tracking", "tracking.app_package_name"},
        {"secret = \"Sh0rt!x\"", "tracking", "tracking.secret"},
        {"salt = \"Salt12\"", "cipher", "cipher.salt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::ofstream(dir.file("s.toml")) << "# bad value below\n[" << c.section << "]\n" << c.line << "\n";
        const Result r =
            RunDriftace("--headless --frames 1 --settings " + dir.file("s.toml") + " --data-dir " + dir.file("d"));
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(dir.file("s.toml") + ":3: key '" + c.key + "'"), std::string::npos) << r.err;
    }
    // Secrets are never echoed.
    std::ofstream(dir.file("s.toml")) << "[tracking]\nsecret = \"Sh0rt!x\"\n";
    Result r = RunDriftace("--headless --frames 1 --settings " + dir.file("s.toml") + " --data-dir " + dir.file("d"));
    EXPECT_EQ(r.err.find("Sh0rt!x"), std::string::npos) << r.err;

    // Addresses and the CA file are checked at the start, not post by post all session long; so is
    // an override that names no key.
    std::ofstream(dir.file("ca.txt")) << "not a certificate\n";
    // Each variable text ends in the space that RunDriftace needs before the binary. The expected
    // texts are fragments, as the full message may say more around them.
    const std::pair<std::string, std::string> refused[] = {
        {"DRIFTACE_SERVERS_MESSAGE='not a url' ", "key 'servers.message' must be an https:// address"},
        {"DRIFTACE_SERVERS_SCORE=http://127.0.0.1:7445 ", "key 'servers.score' must be an https:// address"},
        {"DRIFTACE_SERVERS_MESSAGE=https://127.0.0.1:99999 ", "key 'servers.message' must be an https:// address"},
        {"DRIFTACE_SERVERS_CA_FILE=/nonexistent/ca.pem ", "key 'servers.ca_file' names /nonexistent/ca.pem"},
        {"DRIFTACE_SERVERS_CA_FILE=/ ", "which is a folder"},
        {"DRIFTACE_SERVERS_CA_FILE=" + dir.file("ca.txt") + " ", "which holds no PEM certificate"},
        {"DRIFTACE_SERVERS_MESAGE=https://127.0.0.1:7444 ", "environment DRIFTACE_SERVERS_MESAGE: unknown key"},
    };
    for (const auto& [env, says] : refused) {
        SCOPED_TRACE(env);
        const Result bad = RunDriftace("--headless --frames 1 --data-dir " + dir.file("d"), env);
        EXPECT_EQ(bad.code, 2);
        EXPECT_NE(bad.err.find(says), std::string::npos) << bad.err;
    }
    // Variables of other programs pass.
    EXPECT_EQ(RunDriftace("--headless --frames 1 --data-dir " + dir.file("d"), "DRIFTACE_SERVER_STORAGE=x ").code, 0);

    // An override names its variable.
    std::ofstream(dir.file("s.toml")) << "[tracking]\napi_key = \"devkey0001\"\n";
    // The value in the file is valid, so the refusal can come only from the variable. It also
    // shows that the environment takes precedence over the file.
    r = RunDriftace("--headless --frames 1 --settings " + dir.file("s.toml") + " --data-dir " + dir.file("d"),
                    "DRIFTACE_TRACKING_API_KEY='dev key' ");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("environment DRIFTACE_TRACKING_API_KEY: key 'tracking.api_key'"), std::string::npos) << r.err;
}

// A system where fontconfig knows no font: one line and exit 2, not a run with no text at all.
TEST(ProgramTest, WithoutAnyFontTheGameSaysSoAndExitsTwo) {
    TempDir dir;
    {
        // The configuration names no font folder, which leaves fontconfig with nothing to find,
        // and its cache stays inside the test's folder. The block closes the stream, so the file
        // is complete before the program reads it.
        std::ofstream conf(dir.file("fonts.conf"));
        conf << "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" << dir.file("cache") << "</cachedir></fontconfig>\n";
    }
    const Result r = RunDriftace("--headless --frames 1 --data-dir " + dir.file("d"),
                                 "FONTCONFIG_FILE=" + dir.file("fonts.conf") + " ");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("driftace: no font for the GUI"), std::string::npos) << r.err;
}

TEST(ProgramTest, WithoutADisplayAWindowRunSaysSoAndExitsTwo) {
    TempDir tmp;
    // Both variables are removed because either one could still lead to a display, through X11 or
    // through Wayland.
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(DRIFTACE_BINARY) +
                            " --frames 1 --data-dir " + tmp.file("d") + " 2>" + tmp.file("err");
    const int status = std::system(cmd.c_str());
    // The exit status has a meaning only after a normal exit, so this must hold before the next
    // line reads it.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    std::ifstream in(tmp.file("err"));
    std::string line;
    std::getline(in, line);
    EXPECT_NE(line.find("no display"), std::string::npos) << line;
}

// A file that cannot be opened gives an empty string and no error, so a caller that compares two
// files has to see for itself that they hold something.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Two seeded autopilot runs write the same log, GUI trace and audio trace, byte for byte. The
// servers point at a closed loopback port so that both runs fail their posts the same way.
TEST(ProgramTest, TwoRunsWithTheSameSeedWriteIdenticalLogsAndTraces) {
    TempDir dir;
    std::array<std::string, 2> log, gui, audio;
    for (int i = 0; i < 2; ++i) {
        // Each run gets a data folder of its own. In a shared one the second run would start from
        // the preferences the first one stored and could not be expected to repeat it.
        const std::string run = dir.file("run" + std::to_string(i));
        const Result r =
            RunDriftace("--headless --seed 7 --autopilot 20 --frames 1800 --data-dir " + run + " --log " + run +
                            ".log --gui-trace " + run + ".gui --audio-trace " + run + ".audio",
                        "DRIFTACE_SERVERS_MESSAGE=https://127.0.0.1:9 DRIFTACE_SERVERS_SCORE=https://127.0.0.1:9 ");
        ASSERT_EQ(r.code, 0) << r.err;
        log[i] = ReadAll(run + ".log");
        gui[i] = ReadAll(run + ".gui");
        audio[i] = ReadAll(run + ".audio");
    }
    // Two missing traces would both read as empty and compare equal, so they must be shown to hold
    // something.
    EXPECT_FALSE(gui[0].empty());
    EXPECT_FALSE(audio[0].empty());
    EXPECT_EQ(log[0], log[1]);
    EXPECT_EQ(gui[0], gui[1]);
    EXPECT_EQ(audio[0], audio[1]);
}

TEST(ProgramTest, IdsComeFromTheSecureSourceUnlessASeedIsGiven) {
    TempDir dir;
    // Install ids of a first launch in a fresh data folder: the local uid and the install data's.
    auto first_launch = [&](const std::string& name, const std::string& seed) {
        const Result r = RunDriftace("--headless --frames 2 " + seed + " --data-dir " + dir.file(name),
                                     "DRIFTACE_SERVERS_MESSAGE=https://127.0.0.1:1 ");
        EXPECT_EQ(r.code, 0) << r.err;
        const std::string db = dir.file(name + "/prefs.sqlite3");
        // The uid takes the first 36 characters and the space index 36, so the install data starts
        // at 37. The checks below cut the text at these places.
        return ReadPref(db, "UniqueUidKey") + " " + ReadPref(db, "KorvalinInstallPrefs");
    };
    const std::string a = first_launch("a", ""), b = first_launch("b", "");
    const std::string c = first_launch("c", "--seed 3"), d = first_launch("d", "--seed 3");
    // A missing preference would read as "<absent>", which is shorter than a uid and would shift
    // both cuts.
    EXPECT_EQ(a.find("<absent>"), std::string::npos) << a;
    // The two ids are compared apart, since a difference in one would hide a repeat in the other
    // if the whole texts were compared.
    EXPECT_NE(a.substr(0, 36), b.substr(0, 36));
    EXPECT_NE(a.substr(37), b.substr(37));
    // Here the whole texts must agree: with one seed, both ids repeat even in different data
    // folders.
    EXPECT_EQ(c, d);
    EXPECT_NE(c, a);
}

TEST(ProgramTest, AHeadlessRunLeavesThePreferenceTable) {
    TempDir dir;
    const Result r = RunDriftace("--headless --frames 120 --data-dir " + dir.file("D") + " --log " + dir.file("L"));
    ASSERT_EQ(r.code, 0) << r.err;
    sqlite3* db = nullptr;
    // Opened read-only, a missing database is an error instead of being created empty, so this
    // also proves that the run made the file.
    ASSERT_EQ(sqlite3_open_v2(dir.file("D/prefs.sqlite3").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // SQLite keeps the text of the CREATE statement as it was written, so a change of spacing or
    // order in the program's schema has to be made in the expected text too.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE name='prefs'", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)),
                 "CREATE TABLE prefs(key TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('int','string')), "
                 "value NOT NULL)");
    // The column text belongs to the statement and is gone after this, so the comparison comes
    // first. The statement must also go before the close, or sqlite3_close reports the database as
    // busy.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Two programs on one data folder would lose each other's updates: the second one refuses.
TEST(ProgramTest, ASecondInstanceOnTheDataFolderExitsTwo) {
    TempDir dir;
    // open can create the lock file but not the folder it lies in.
    std::filesystem::create_directories(dir.file("D"));
    const int fd = open(dir.file("D/prefs.sqlite3.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // The lock belongs to this open file, so the program, which opens the file anew, is refused by
    // it although it is a child of the test.
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // as the running first instance holds it
    Result r = RunDriftace("--headless --frames 5 --data-dir " + dir.file("D"));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("Another instance"), std::string::npos) << r.err;
    // Closing gives up the lock but leaves the lock file where it is. The run that follows must
    // succeed, so it is the lock that decides and not the presence of the file.
    close(fd);
    r = RunDriftace("--headless --frames 5 --data-dir " + dir.file("D"));
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST(OptionsTest, ParsesEveryOption) {
    driftace::ProgramOptions o;
    std::string error;
    // Each value is an argument of its own, as a shell would pass it. The switches without a value
    // stand between the others, so one that swallowed its neighbour would show in the checks.
    ASSERT_TRUE(driftace::ParseOptions(
        {"--headless",   "--frames",    "3000",        "--seed", "7",           "--dt",   "0.02",
         "--screen",     "1080x1920",   "--data-dir",  "D",      "--log",       "L",      "--realtime",
         "--screenshot", "60:shot.png", "--autopilot", "20",     "--gui-trace", "g.jsonl"},
        o, error))
        << error;
    EXPECT_TRUE(o.headless && o.realtime);
    EXPECT_EQ(*o.frames, 3000);
    EXPECT_EQ(o.seed, 7u);  // given: ids repeat with the run
    EXPECT_DOUBLE_EQ(o.dt, 0.02);
    EXPECT_EQ(o.screen->first, 1080);
    // The argument "60:shot.png" is split at the colon into frame 60 and the file name.
    EXPECT_EQ(o.screenshots.at(0).first, 60);
    EXPECT_EQ(o.screenshots.at(0).second, "shot.png");
    EXPECT_DOUBLE_EQ(*o.autopilot, 20);
    driftace::ProgramOptions forever;
    // Without a number the autopilot steers for ever. The next word is another option, so it must
    // not be taken as the time, and --headless must still take effect.
    ASSERT_TRUE(driftace::ParseOptions({"--autopilot", "--headless"}, forever, error));
    EXPECT_TRUE(std::isinf(*forever.autopilot));
    EXPECT_TRUE(forever.headless);
}

}  // namespace

// --record writes the run's record as the run dies; --replay plays it headless, prints the
// verdict and exits 0, or 1 when the record claims what its run does not do; a file that holds no
// record is refused before the run.
TEST(ProgramTest, ARecordedRunReplaysAndATamperedOneExitsOne) {
    TempDir tmp;
    const std::string record = tmp.file("run.txt");
    ASSERT_EQ(RunDriftace("--headless --seed 4 --autopilot 8 --frames 1800 --data-dir " + tmp.file("a") +
                          " --record " + record)
                  .code,
              0);
    std::ifstream in(record);
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    ASSERT_FALSE(line.empty());

    auto replay = [&](const std::string& text, const std::string& dir) {
        const std::string file = tmp.file(dir + ".txt"), out = tmp.file(dir + ".out");
        std::ofstream(file) << text << "\n";
        const int status = std::system((std::string(DRIFTACE_BINARY) + " --headless --replay " + file +
                                        " --data-dir " + tmp.file(dir) + " > " + out + " 2>/dev/null")
                                           .c_str());
        std::ifstream o(out);
        std::stringstream ss;
        ss << o.rdbuf();
        return std::pair{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ss.str()};
    };
    const auto [ok_code, ok_out] = replay(line, "b");
    EXPECT_EQ(ok_code, 0);
    EXPECT_NE(ok_out.find(R"("reason":"ok")"), std::string::npos) << ok_out;
    // The same record claiming a point more: the replay says so.
    auto claimed = driftace::DecodeRunRecord(line);
    ASSERT_TRUE(claimed);
    claimed->score += 1;
    const auto [bad_code, bad_out] = replay(driftace::EncodeRunRecord(*claimed), "c");
    EXPECT_EQ(bad_code, 1);
    EXPECT_NE(bad_out.find(R"("reason":"score_mismatch")"), std::string::npos) << bad_out;
    const Result garbage = RunDriftace("--headless --replay " + tmp.file("none.txt") + " --data-dir " + tmp.file("d"));
    EXPECT_EQ(garbage.code, 2);
    EXPECT_NE(garbage.err.find("run record"), std::string::npos) << garbage.err;
    // Ticks of another length would make a record that replays nowhere.
    EXPECT_EQ(RunDriftace("--headless --dt 0.02 --frames 10 --record " + tmp.file("dt.txt") + " --data-dir " +
                          tmp.file("e"))
                  .code,
              2);
}
