// The storage suite on the PostgreSQL engine, plus what only a shared cluster can show: several
// stores (server processes) on one database at once, and a cluster that fails under a commit.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "server/postgres_test_db.h"
#include "server/storage_suite.h"

namespace driftace::server::testing {

INSTANTIATE_TEST_SUITE_P(Postgres, StorageTest,
                         ::testing::Values(StorageFactory{"Postgres",
                                                          [](const std::filesystem::path& dir) {
                                                              return openStorage(
                                                                  PostgresTestDatabases::instance().urlFor(dir), dir,
                                                                  StorageOptions{.maxBatch = 64, .poolSize = 4});
                                                          },
                                                          postgresUnavailable}),
                         [](const auto& info) { return info.param.name; });

namespace {

class PostgresSharedClusterTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string why = postgresUnavailable(); !why.empty()) GTEST_SKIP() << why;
        url_ = PostgresTestDatabases::instance().urlFor(scratch_.path());
    }
    std::unique_ptr<Storage> open() { return openStorage(url_, scratch_.path(), StorageOptions{.poolSize = 4}); }
    const std::string& url() const { return url_; }

private:
    testing_support::TempDir scratch_;
    std::string url_;
};

StoredScore scoreOf(int i, const std::string& install) {
    StoredScore s;
    s.key = "key-" + std::to_string(i);
    s.game = 5;
    s.mode = 2;
    s.valueMajor = i;
    s.installUid = install;
    s.userName = "P" + std::to_string(i % 7);
    s.platform = 1;
    s.logTime = 1766966400 + i;
    s.week = isoWeekKey(s.logTime);
    return s;
}

// Servers behind a load balancer start together on one empty database and then receive the same
// re-posted records: the schema is made once, and every record is stored exactly once.
TEST_F(PostgresSharedClusterTest, StoresStartingTogetherMigrateOnceAndStoreEachRecordOnce) {
    constexpr int kServers = 4;
    constexpr int kRecords = 120;
    std::vector<std::unique_ptr<Storage>> stores(kServers);
    {
        std::vector<std::thread> starts;
        for (int s = 0; s < kServers; ++s) {
            starts.emplace_back([&, s] {
                try {
                    stores[s] = open();
                } catch (const StorageError& error) {
                    ADD_FAILURE() << "server " << s << ": " << error.what();
                }
            });
        }
        for (auto& t : starts) t.join();
    }
    for (const auto& store : stores) ASSERT_NE(store, nullptr);
    for (const auto& store : stores) EXPECT_EQ(store->schemaVersion(), stores[0]->schemaVersion());

    std::atomic<int> stored{0}, duplicate{0}, failed{0};
    {
        std::vector<std::thread> posters;
        for (int s = 0; s < kServers; ++s) {
            posters.emplace_back([&, s] {
                for (int i = 0; i < kRecords; ++i) {
                    const WriteResult r = stores[s]->insertScoreAndWait(scoreOf(i, "install-" + std::to_string(i % 5)));
                    (r == WriteResult::Stored ? stored : r == WriteResult::Duplicate ? duplicate : failed)++;
                }
            });
        }
        for (auto& t : posters) t.join();
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(stored, kRecords);
    EXPECT_EQ(duplicate, (kServers - 1) * kRecords);
    // Every server sees the others' writes.
    for (const auto& store : stores) {
        EXPECT_EQ(store->counts().scores, kRecords);
        const auto rows = store->board(BoardQuery{.game = 5, .mode = 2, .week = std::nullopt, .limit = 3});
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0].valueMajor, kRecords - 1);
    }
}

// A restarted or failed-over cluster drops every connection: the store reconnects, and the next
// writes and reads succeed.
TEST_F(PostgresSharedClusterTest, ReconnectsAfterTheClusterDropsItsConnections) {
    auto store = open();
    ASSERT_EQ(store->insertScoreAndWait(scoreOf(1, "install-a")), WriteResult::Stored);
    ASSERT_EQ(store->board(BoardQuery{.game = 5, .mode = 2, .week = std::nullopt}).size(), 1u);

    pg::Connection admin(url());
    const pg::Result killed = admin.exec(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
        " WHERE datname = current_database() AND pid <> pg_backend_pid()");
    ASSERT_GE(killed.rows(), 1);

    EXPECT_EQ(store->insertScoreAndWait(scoreOf(2, "install-b")), WriteResult::Stored);
    EXPECT_EQ(store->board(BoardQuery{.game = 5, .mode = 2, .week = std::nullopt}).size(), 2u);
    EXPECT_EQ(store->counts().scores, 2);
}

// A primary that dies just after it received a COMMIT: a relay on a Unix socket in front of the
// test cluster's that, once armed, passes the next COMMIT on, never passes its answer back, drops
// the client's connection and refuses new ones for a while (the failover). The commit itself
// happens, so the client is left not knowing what is stored.
class CommitCuttingRelay {
public:
    CommitCuttingRelay(std::string upstream, const std::filesystem::path& folder)
        : upstream_(std::move(upstream)), path_((folder / ".s.PGSQL.5432").string()) {
        listener_ = unixSocket();
        sockaddr_un address = addressOf(path_);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 16) != 0) {
            throw std::runtime_error("relay: cannot listen on " + path_);
        }
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~CommitCuttingRelay() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        acceptor_.join();
        for (auto& pump : pumps_) pump.join();
        ::close(listener_);
    }

    void arm(std::chrono::milliseconds refuseFor) {
        refuseFor_ = refuseFor;
        armed_ = true;
    }
    int cuts() const { return cuts_; }

private:
    static int unixSocket() { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }
    static sockaddr_un addressOf(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        return address;
    }

    void acceptLoop() {
        while (!stopping_) {
            pollfd fd{listener_, POLLIN, 0};
            if (::poll(&fd, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            if (std::chrono::steady_clock::now() < refusingUntil_.load()) {
                ::close(client);
                continue;
            }
            const int server = unixSocket();
            sockaddr_un address = addressOf(upstream_);
            if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                ::close(server);
                ::close(client);
                continue;
            }
            pumps_.emplace_back([this, client, server] { pump(client, server); });
        }
    }

    // Copies both ways until either side closes, or cuts after an armed COMMIT.
    void pump(int client, int server) {
        char buffer[65536];
        bool cut = false;
        while (!stopping_ && !cut) {
            pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (::poll(fds, 2, 50) <= 0) continue;
            if (fds[0].revents) {
                const ssize_t n = ::read(client, buffer, sizeof buffer);
                if (n <= 0) break;
                if (::write(server, buffer, static_cast<size_t>(n)) != n) break;
                if (armed_ &&
                    std::string_view(buffer, static_cast<size_t>(n)).find("COMMIT") != std::string_view::npos &&
                    armed_.exchange(false)) {
                    refusingUntil_ = std::chrono::steady_clock::now() + refuseFor_;
                    ++cuts_;
                    cut = true;
                }
            }
            if (!cut && fds[1].revents) {
                const ssize_t n = ::read(server, buffer, sizeof buffer);
                if (n <= 0) break;
                if (::write(client, buffer, static_cast<size_t>(n)) != n) break;
            }
        }
        ::close(client);
        // The server gets the COMMIT whole and carries it out before it sees the client gone.
        if (cut) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::close(server);
    }

    std::string upstream_;
    std::string path_;
    int listener_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> armed_{false};
    std::chrono::milliseconds refuseFor_{0};
    std::atomic<std::chrono::steady_clock::time_point> refusingUntil_{};
    std::atomic<int> cuts_{0};
    std::thread acceptor_;
    std::vector<std::thread> pumps_;  // only the acceptor adds, and it is joined first
};

// The value of `key=` in a libpq URL's query.
std::string urlParameter(const std::string& url, const std::string& key) {
    const size_t at = url.find(key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 1;
    return url.substr(start, url.find('&', start) - start);
}

// The primary took the COMMIT and died before answering; the cluster takes a while to come back.
// The write must neither fail (it is stored) nor count twice: the batch runs again once the
// cluster answers, finds its row, and the write completes as stored.
TEST_F(PostgresSharedClusterTest, ACommitWhoseAnswerWasLostRunsAgainUntilItIsKnown) {
    const std::string socketFolder = urlParameter(url(), "host");
    if (socketFolder.empty() || socketFolder[0] != '/') GTEST_SKIP() << "the test cluster is not on a Unix socket";
    testing_support::TempDir relayFolder;
    CommitCuttingRelay relay(
        socketFolder + "/.s.PGSQL." + (urlParameter(url(), "port").empty() ? "5432" : urlParameter(url(), "port")),
        relayFolder.path());
    std::string relayed = url();
    relayed.replace(relayed.find("host=" + socketFolder), 5 + socketFolder.size(),
                    "host=" + relayFolder.path().string());
    auto store = openStorage(relayed, relayFolder.path(), StorageOptions{.poolSize = 2});

    relay.arm(std::chrono::milliseconds(1500));
    EXPECT_EQ(store->insertScoreAndWait(scoreOf(1, "install-a")), WriteResult::Duplicate);
    EXPECT_EQ(relay.cuts(), 1);
    EXPECT_EQ(store->insertScoreAndWait(scoreOf(2, "install-b")), WriteResult::Stored);
    EXPECT_EQ(store->counts().scores, 2);
    EXPECT_EQ(store->board(BoardQuery{.game = 5, .mode = 2, .week = std::nullopt}).size(), 2u);
}

// Values PostgreSQL text cannot hold fail their own write, not the batch they share.
TEST_F(PostgresSharedClusterTest, UnstorableTextFailsOnlyItsOwnWrite) {
    auto store = open();
    std::vector<StoredScore> scores;
    for (int i = 0; i < 6; ++i) scores.push_back(scoreOf(i, "install-a"));
    scores[1].userName = std::string("nul") + '\0' + "inside";
    scores[3].installUid = "bad-\xC3(";
    std::mutex mutex;
    std::condition_variable allDone;
    std::vector<WriteResult> results(scores.size(), WriteResult::Failed);
    int remaining = static_cast<int>(scores.size());
    for (size_t i = 0; i < scores.size(); ++i) {
        store->insertScore(scores[i], [&, i](WriteResult r) {
            std::lock_guard lock(mutex);
            results[i] = r;
            if (--remaining == 0) allDone.notify_one();
        });
    }
    {
        std::unique_lock lock(mutex);
        allDone.wait(lock, [&] { return remaining == 0; });
    }
    const std::vector<WriteResult> expected = {WriteResult::Stored, WriteResult::Failed, WriteResult::Stored,
                                               WriteResult::Failed, WriteResult::Stored, WriteResult::Stored};
    EXPECT_EQ(results, expected);
    EXPECT_EQ(store->counts().scores, 4);
}

}  // namespace

}  // namespace driftace::server::testing
