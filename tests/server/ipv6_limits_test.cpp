// Per-address connection limits on IPv6 count a client by its /64, in a network namespace of the
// test's own holding three addresses of one /64 and one of another (root only; skipped otherwise).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "server/server_fixture.h"

namespace driftace::server::testing {
namespace {

// A TCP connection from `source` to the listener; true when the server kept it (it waits for a
// TLS handshake), false when it closed it at once.
bool keptFrom(const std::string& source, uint16_t port, std::vector<int>& open) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 from{};
    from.sin6_family = AF_INET6;
    inet_pton(AF_INET6, source.c_str(), &from.sin6_addr);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    inet_pton(AF_INET6, "2001:db8:1:2::1", &to.sin6_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    char c;
    const bool closed = ::poll(&p, 1, 400) == 1 && ::recv(fd, &c, 1, 0) <= 0;
    if (closed) {
        ::close(fd);
        return false;
    }
    open.push_back(fd);
    return true;
}

// Runs in a child in a network namespace of its own; the exit status is the number of failed checks.
int inNamespace(int prefixLength) {
    if (::unshare(CLONE_NEWNET) != 0) return 100;
    if (std::system("ip link set lo up && ip -6 addr add 2001:db8:1:2::1/64 dev lo nodad && "
                    "ip -6 addr add 2001:db8:1:2::a/64 dev lo nodad && ip -6 addr add 2001:db8:1:2::b/64 dev lo nodad && "
                    "ip -6 addr add 2001:db8:1:2::c/64 dev lo nodad && ip -6 addr add 2001:db8:1:3::a/64 dev lo nodad") != 0)
        return 101;
    testing_support::TempDir dir;
    ServerSettings s = testSettings();
    s.host = "2001:db8:1:2::1";
    s.maxConnectionsPerIp = 2;
    s.ipv6PrefixLength = prefixLength;
    RunningServer server(s, dir.path() / "data");
    std::vector<int> open;
    int failed = 0;
    failed += !keptFrom("2001:db8:1:2::a", server.scorePort(), open);
    failed += !keptFrom("2001:db8:1:2::b", server.scorePort(), open);
    // A third address of the same /64 is the same client; another /64 is another.
    failed += keptFrom("2001:db8:1:2::c", server.scorePort(), open) != (prefixLength == 128);
    failed += !keptFrom("2001:db8:1:3::a", server.scorePort(), open);
    for (const int fd : open) ::close(fd);
    return failed;
}

TEST(Ipv6LimitsTest, AddressesOfOneSlash64CountAsOneClient) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (std::system("command -v ip > /dev/null") != 0) GTEST_SKIP() << "needs ip (iproute2)";
    for (const int prefix : {64, 128}) {
        SCOPED_TRACE(prefix);
        const pid_t pid = ::fork();
        if (pid == 0) _exit(inNamespace(prefix));
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "failed checks (100: no namespace, 101: no addresses)";
    }
}

}  // namespace
}  // namespace driftace::server::testing
