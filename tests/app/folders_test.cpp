// Where the program looks for its settings and keeps its data: the XDG rules, the installed
// default beside the binary's prefix, the build tree's development file, and no working folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

struct FolderRun {
    int code = -1;
    std::string out, err;
};

std::string SlurpFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs `binary args` from `cwd` with only the environment given (plus PATH), so that the
// caller's HOME and XDG folders never leak in.
FolderRun RunWithEnvironment(const std::string& binary, const std::string& args, const std::string& env,
                             const std::string& cwd = "/") {
    TempDir tmp;
    const std::string cmd = "cd " + cwd + " && env -i PATH=/usr/bin:/bin " + env + " " + binary + " " + args + " >" +
                            tmp.file("out") + " 2>" + tmp.file("err");
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, SlurpFile(tmp.file("out")), SlurpFile(tmp.file("err"))};
}

// A settings file that the program refuses, naming its path: proof of which file was read.
void WriteRefusedSettings(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "[build]\nedition = \"Gold\"\n";
}

}  // namespace

TEST(FoldersTest, SettingsComeFromTheUsersConfigFolderByTheXdgRules) {
    TempDir dir;
    const std::string home = dir.file("home"), data = " --headless --frames 1 --data-dir " + dir.file("d");
    WriteRefusedSettings(dir.file("xdg/driftace/driftace.toml"));
    WriteRefusedSettings(dir.file("home/.config/driftace/driftace.toml"));
    struct Case {
        std::string env, read;  // environment; the file that must have been read
    };
    const Case cases[] = {
        {"HOME=" + home + " XDG_CONFIG_HOME=" + dir.file("xdg"), dir.file("xdg/driftace/driftace.toml")},
        {"HOME=" + home, dir.file("home/.config/driftace/driftace.toml")},
        // A relative value is ignored, as the XDG rules say.
        {"HOME=" + home + " XDG_CONFIG_HOME=xdg", dir.file("home/.config/driftace/driftace.toml")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.env);
        const FolderRun r = RunWithEnvironment(DRIFTACE_BINARY, data, c.env, dir.path());
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err.rfind("driftace: " + c.read + ":2: key 'build.edition'", 0), 0u) << r.err;
    }
    // --settings comes first; without any user file the build tree's development file serves.
    std::ofstream(dir.file("mine.toml")) << "[build]\nedition = \"Pro\"\n";
    EXPECT_EQ(RunWithEnvironment(DRIFTACE_BINARY, "--settings " + dir.file("mine.toml") + data, "HOME=" + home).code,
              0);
    const FolderRun plain = RunWithEnvironment(DRIFTACE_BINARY, data, "HOME=" + dir.file("empty-home"));
    EXPECT_EQ(plain.code, 0) << plain.err;
}

TEST(FoldersTest, DataGoesToTheXdgDataFolderAndNeverToTheWorkingFolder) {
    TempDir dir;
    fs::create_directories(dir.file("cwd"));
    const std::string home = dir.file("home"), cwd = dir.file("cwd");
    const std::pair<std::string, std::string> cases[] = {
        {"HOME=" + home + " XDG_DATA_HOME=" + dir.file("xdg"), dir.file("xdg/driftace/prefs.sqlite3")},
        {"HOME=" + home, dir.file("home/.local/share/driftace/prefs.sqlite3")},
        {"HOME=" + home + " XDG_DATA_HOME=rel", dir.file("home/.local/share/driftace/prefs.sqlite3")},
    };
    for (const auto& [env, store] : cases) {
        SCOPED_TRACE(env);
        const FolderRun r = RunWithEnvironment(DRIFTACE_BINARY, "--headless --frames 2", env, cwd);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(fs::is_regular_file(store));
        fs::remove_all(fs::path(store).parent_path());
    }
    // Without HOME and XDG_DATA_HOME: one line and exit 2, and nothing written where it ran.
    for (const std::string env : {"", "XDG_DATA_HOME=rel", "HOME=relative/home"}) {
        SCOPED_TRACE(env);
        const FolderRun r = RunWithEnvironment(DRIFTACE_BINARY, "--headless --frames 2", env, cwd);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.err, "driftace: no data folder: neither HOME nor XDG_DATA_HOME names one; set one or pass "
                         "--data-dir\n");
    }
    EXPECT_TRUE(fs::is_empty(cwd));
    EXPECT_EQ(RunWithEnvironment(DRIFTACE_BINARY, "--headless --frames 2 --data-dir " + dir.file("D"), "", cwd).code, 0);
}

// A binary moved out of its build tree, as an install puts it: it reads <prefix>/share/driftace
// and never the source tree, from any working folder.
TEST(FoldersTest, AnInstalledBinaryFindsTheDefaultsOfItsOwnPrefix) {
    TempDir dir;
    fs::create_directories(dir.file("prefix/bin"));
    fs::copy_file(DRIFTACE_BINARY, dir.file("prefix/bin/driftace"));
    fs::permissions(dir.file("prefix/bin/driftace"), fs::perms::owner_exec, fs::perm_options::add);
    const std::string binary = dir.file("prefix/bin/driftace"), env = "HOME=" + dir.file("home");

    FolderRun r = RunWithEnvironment(binary, "--headless --frames 1", env);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("no settings file found"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(DRIFTACE_SOURCE_DIR), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(dir.file("prefix/share/driftace/driftace.toml")), std::string::npos) << r.err;

    WriteRefusedSettings(dir.file("prefix/share/driftace/driftace.toml"));
    r = RunWithEnvironment(binary, "--headless --frames 1", env);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("share/driftace/driftace.toml:2: key 'build.edition'"), std::string::npos) << r.err;

    fs::copy_file(std::string(DRIFTACE_SOURCE_DIR) + "/dist/config/driftace.toml",
                  dir.file("prefix/share/driftace/driftace.toml"), fs::copy_options::overwrite_existing);
    r = RunWithEnvironment(binary, "--headless --frames 30", env);
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST(FoldersTest, VersionAndHelpGoToStandardOutput) {
    FolderRun r = RunWithEnvironment(DRIFTACE_BINARY, "--version", "");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("driftace ") + DRIFTACE_VERSION + "\n");
    r = RunWithEnvironment(DRIFTACE_BINARY, "--help", "");
    EXPECT_EQ(r.code, 0);
    for (const char* option : {"--headless", "--frames", "--seed", "--dt", "--screen", "--data-dir", "--settings",
                               "--log", "--script", "--realtime", "--gui-trace", "--audio-trace", "--screenshot",
                               "--autopilot", "--scene", "--version", "--help"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
    // Without --seed every launch lays a course of its own; the help says so.
    EXPECT_EQ(r.out.find("default 0"), std::string::npos);
    EXPECT_NE(r.out.find("every launch lays a course of its own"), std::string::npos);
}
