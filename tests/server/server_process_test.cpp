// driftace-server as systemd runs it: readiness and stopping told over $NOTIFY_SOCKET, the soft
// descriptor limit raised to the hard one, SIGHUP reading a new certificate while open connections
// keep theirs, and refusals folded into at most a line a second per reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "server/dev_certs.h"
#include "server/server_fixture.h"

namespace driftace::server::testing {
namespace {

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
public:
    explicit NotifySocket(const std::filesystem::path& path) : path_(path) {
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        timeval wait{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~NotifySocket() { ::close(fd_); }
    // The next message, "" after five seconds without one.
    std::string next() {
        char buffer[4096];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

class ServerProcessTest : public ::testing::Test {
protected:
    void start() {
        std::ifstream in(std::string(DRIFTACE_SOURCE_DIR) + "/config/server.toml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* port : {"message_port = 7444", "score_port = 7445", "admin_port = 7446"}) {
            const std::string key = std::string(port).substr(0, std::string(port).find(" ="));
            text = std::regex_replace(text, std::regex(port), key + " = 0");
        }
        std::ofstream(dir.file("server.toml")) << text;
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            const int err = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, STDERR_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            // A low soft limit under a higher hard one, as a login shell hands out.
            const rlimit limit{256, 4096};
            setrlimit(RLIMIT_NOFILE, &limit);
            setenv("NOTIFY_SOCKET", notify.path().c_str(), 1);
            execl(DRIFTACE_SERVER_BINARY, DRIFTACE_SERVER_BINARY, "--settings", dir.file("server.toml").c_str(),
                  "--data-dir", dir.file("data").c_str(), nullptr);
            _exit(127);
        }
        ::close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(out[0]);
        ASSERT_EQ(std::sscanf(line.c_str(), "ready message_port=%hu score_port=%hu admin_port=%hu", &messagePort,
                              &scorePort, &adminPort),
                  3)
            << line;
    }
    ~ServerProcessTest() override {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string stderrText() const {
        std::ifstream in(dir.file("stderr"));
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string caFile() const { return dir.file("data/ca.pem"); }

    testing_support::TempDir dir;
    NotifySocket notify{dir.path() / "notify"};
    pid_t pid_ = -1;
    uint16_t messagePort = 0, scorePort = 0, adminPort = 0;
};

TEST_F(ServerProcessTest, NotifiesSystemdRaisesItsLimitReloadsItsCertificateAndFoldsRefusalLines) {
    start();
    ASSERT_GT(pid_, 0);
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=serving");
    const auto metrics = request(adminPort, caFile(), "GET", "/metrics");
    ASSERT_TRUE(metrics);
    EXPECT_NE(metrics->body.find("\nprocess_max_fds 4096\n"), std::string::npos);

    // Thirty refusals of one reason within a second give one or two lines, with the count.
    for (int i = 0; i < 30; ++i) {
        request(messagePort, caFile(), "POST", "/msg.q?t=3005&a=devkey0001", "garbage");
    }

    TlsConnection kept(scorePort, caFile());
    ASSERT_TRUE(kept.connected());
    // A new certificate from another authority takes the place of the old files.
    const std::filesystem::path other = dir.path() / "other";
    std::filesystem::create_directories(other);
    const CertificateFiles fresh = ensureDevelopmentCertificates(other);
    std::filesystem::copy_file(fresh.certificate, dir.path() / "data/server.pem",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file(fresh.key, dir.path() / "data/server.key",
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_EQ(kill(pid_, SIGHUP), 0);
    EXPECT_EQ(notify.next(), "RELOADING=1");
    EXPECT_EQ(notify.next(), "READY=1");
    EXPECT_TRUE(TlsConnection(scorePort, fresh.ca.string()).connected());
    EXPECT_FALSE(TlsConnection(scorePort, caFile()).connected());
    // The connection made before the reload still works.
    ASSERT_TRUE(kept.send(requestText("GET", "/healthz", "")));
    const auto reply = kept.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);

    // A broken key leaves the certificate in use.
    std::ofstream(dir.path() / "data/server.key") << "not a key\n";
    ASSERT_EQ(kill(pid_, SIGHUP), 0);
    EXPECT_EQ(notify.next(), "RELOADING=1");
    EXPECT_EQ(notify.next(), "READY=1");
    EXPECT_TRUE(TlsConnection(scorePort, fresh.ca.string()).connected());

    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    EXPECT_EQ(notify.next(), "STOPPING=1");
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    const std::string log = stderrText();
    size_t lines = 0, counted = 0;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex("refused bad_record: (\\d+)"))) {
            ++lines;
            counted += std::stoul(m[1]);
        }
    }
    EXPECT_LE(lines, 3u) << log;  // the first at once, the rest folded (one more may fall on a second's edge)
    EXPECT_EQ(counted, 30u) << log;
    EXPECT_NE(log.find("SIGHUP: certificate and key read again"), std::string::npos) << log;
    EXPECT_NE(log.find("the previous certificate stays"), std::string::npos) << log;
}

}  // namespace
}  // namespace driftace::server::testing
