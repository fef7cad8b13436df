// Where driftace-server looks for its settings and keeps its data when the command line does not
// say: the XDG rules, the folder systemd makes for the unit, and never the working folder.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

struct ServerRun {
    int code = -1;
    std::string out, err;
};

std::string ReadServerFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs a shell `script` in which $SERVER is the server binary, with only `env` (and PATH) set.
ServerRun RunServerScript(const TempDir& tmp, const std::string& env, const std::string& script) {
    const std::string cmd = "cd / && env -i PATH=/usr/bin:/bin SERVER=" + std::string(DRIFTACE_SERVER_BINARY) + " " +
                            env + " sh -c '" + script + "' >" + tmp.file("out") + " 2>" + tmp.file("err");
    const int status = std::system(cmd.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadServerFile(tmp.file("out")),
            ReadServerFile(tmp.file("err"))};
}

}  // namespace

TEST(ServerPathsTest, VersionHelpAndMissingFoldersAreOneLine) {
    TempDir tmp;
    ServerRun r = RunServerScript(tmp, "", "exec $SERVER --version");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, std::string("driftace-server ") + DRIFTACE_VERSION + "\n");
    r = RunServerScript(tmp, "", "exec $SERVER --help");
    EXPECT_EQ(r.code, 0);
    for (const char* option : {"--settings", "--data-dir", "--version", "--help", "STATE_DIRECTORY"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;

    // Settings found (the build tree's), but no folder for the data: neither HOME nor XDG_DATA_HOME.
    r = RunServerScript(tmp, "XDG_DATA_HOME=relative", "exec $SERVER");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, "driftace-server: no data folder: neither HOME nor XDG_DATA_HOME names one; set one or pass "
                     "--data-dir\n");
    // The user's settings come before every other file.
    fs::create_directories(tmp.file("xdg/driftace"));
    std::ofstream(tmp.file("xdg/driftace/server.toml")) << "[server]\nboard_size = \"many\"\n";
    r = RunServerScript(tmp, "HOME=" + tmp.file("home") + " XDG_CONFIG_HOME=" + tmp.file("xdg"), "exec $SERVER");
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find(tmp.file("xdg/driftace/server.toml")), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// Under its systemd unit the server gets no HOME, only the folder StateDirectory= made.
TEST(ServerPathsTest, UnderTheUnitTheDataGoesToTheStateDirectory) {
    TempDir tmp;
    fs::create_directories(tmp.file("xdg/driftace"));
    fs::copy_file(std::string(DRIFTACE_SOURCE_DIR) + "/config/server.toml", tmp.file("xdg/driftace/server.toml"));
    fs::create_directories(tmp.file("state"));
    const ServerRun r = RunServerScript(
        tmp,
        "XDG_CONFIG_HOME=" + tmp.file("xdg") + " STATE_DIRECTORY=" + tmp.file("state") + ":" + tmp.file("other") +
            " DRIFTACE_SERVER_MESSAGE_PORT=0 DRIFTACE_SERVER_SCORE_PORT=0 DRIFTACE_SERVER_ADMIN_PORT=0",
        "$SERVER & pid=$!; i=0; until grep -q ready " + tmp.file("out") + " || [ $i -ge 300 ]; do "
        "i=$((i+1)); sleep 0.1; done; kill -TERM $pid; wait $pid");
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("ready message_port="), std::string::npos) << r.out << r.err;
    EXPECT_TRUE(fs::is_regular_file(tmp.file("state/driftace.db")));
    EXPECT_FALSE(fs::exists(tmp.file("other")));
}
