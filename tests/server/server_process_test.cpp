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
#include <utility>
#include <vector>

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
    // `server` lines go at the top of the [server] table; `env` is set for the server.
    void start(const std::string& server = "", const std::vector<std::pair<std::string, std::string>>& env = {}) {
        writeSettings(server);
        startWritten(env);
    }
    void writeSettings(const std::string& server) {
        std::ifstream in(std::string(DRIFTACE_SOURCE_DIR) + "/config/server.toml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (const char* port : {"message_port = 7444", "score_port = 7445", "admin_port = 7446"}) {
            const std::string key = std::string(port).substr(0, std::string(port).find(" ="));
            text = std::regex_replace(text, std::regex(port), key + " = 0");
        }
        if (!server.empty()) {
            text = std::regex_replace(text, std::regex("\\ncert_file = \"\"[^\\n]*\\nkey_file = \"\"\\n"), "\n");
            text = std::regex_replace(text, std::regex("\\[server\\]\\n"), "[server]\n" + server);
        }
        std::ofstream(dir.file("server.toml")) << text;
    }
    void startWritten(const std::vector<std::pair<std::string, std::string>>& env) {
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
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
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

// As the unit runs it: key and certificate handed over as systemd credentials, a reload taking
// the renewed copies the unit's reload command leaves in the runtime folder, the access log
// reopened after logrotate moved it, and /readyz false while the data folder cannot be written.
TEST_F(ServerProcessTest, CredentialsRenewOnReloadTheAccessLogReopensAndAReadOnlyFolderIsNotReady) {
    const std::filesystem::path credentials = dir.path() / "credentials", runtime = dir.path() / "run";
    std::filesystem::create_directories(dir.path() / "first");
    std::filesystem::create_directories(dir.path() / "second");
    const CertificateFiles first = ensureDevelopmentCertificates(dir.path() / "first");
    const CertificateFiles second = ensureDevelopmentCertificates(dir.path() / "second");
    std::filesystem::create_directories(credentials);
    std::filesystem::create_directories(runtime);
    std::filesystem::copy_file(first.certificate, credentials / "tls.crt");
    std::filesystem::copy_file(first.key, credentials / "tls.key");
    const std::string log = dir.file("access.log");
    start("cert_file = \"tls.crt\"\nkey_file = \"tls.key\"\naccess_log = \"" + log + "\"\n",
          {{"CREDENTIALS_DIRECTORY", credentials.string()}, {"RUNTIME_DIRECTORY", runtime.string()}});
    ASSERT_GT(pid_, 0);
    EXPECT_EQ(notify.next(), "READY=1\nSTATUS=serving");
    const auto before = request(scorePort, first.ca.string(), "GET", "/healthz?before");
    ASSERT_TRUE(before);

    std::filesystem::create_directories(runtime / "credentials");
    std::filesystem::copy_file(second.certificate, runtime / "credentials/tls.crt");
    std::filesystem::copy_file(second.key, runtime / "credentials/tls.key");
    std::filesystem::rename(log, log + ".1");
    ASSERT_EQ(kill(pid_, SIGHUP), 0);
    EXPECT_EQ(notify.next(), "RELOADING=1");
    EXPECT_EQ(notify.next(), "READY=1");
    EXPECT_FALSE(TlsConnection(scorePort, first.ca.string()).connected());
    const auto after = request(scorePort, second.ca.string(), "GET", "/healthz?after");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 200);

    const auto readyz = [&] {
        const auto r = request(adminPort, second.ca.string(), "GET", "/readyz");
        return r ? r->status : 0;
    };
    EXPECT_EQ(readyz(), 200);
    // A folder that takes no new file (a read-only mount, a full disk), made so even for root: the
    // name the server tries is taken by a folder.
    const std::filesystem::path blocker = dir.path() / "data/.driftace-ready-probe";
    std::filesystem::create_directories(blocker);
    std::ofstream(blocker / "keep") << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(readyz(), 503);
    std::filesystem::remove_all(blocker);
    std::this_thread::sleep_for(std::chrono::milliseconds(2200));
    EXPECT_EQ(readyz(), 200);

    ASSERT_EQ(kill(pid_, SIGTERM), 0);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    const auto read = [](const std::string& file) {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_NE(read(log + ".1").find("/healthz"), std::string::npos);
    EXPECT_EQ(read(log + ".1").find("after"), std::string::npos);
    EXPECT_NE(read(log).find("/healthz"), std::string::npos) << read(log);
}

// A key the server may not read is a settings error (exit 2, which the unit does not restart).
TEST_F(ServerProcessTest, AnUnreadableKeyIsASettingsError) {
    const std::filesystem::path credentials = dir.path() / "credentials";
    std::filesystem::create_directories(credentials);
    writeSettings("cert_file = \"tls.crt\"\nkey_file = \"tls.key\"\n");
    const std::string settings = dir.file("server.toml");
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        const int err = ::open(dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(null, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
        execl(DRIFTACE_SERVER_BINARY, DRIFTACE_SERVER_BINARY, "--settings", settings.c_str(), "--data-dir",
              dir.file("data").c_str(), nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << status;
    EXPECT_NE(stderrText().find("cannot read " + (credentials / "tls.crt").string()), std::string::npos)
        << stderrText();
}

}  // namespace
}  // namespace driftace::server::testing
