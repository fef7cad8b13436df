// The storage suite on the PostgreSQL engine, plus what only a shared cluster can show: several
// stores (server processes) on one database at once.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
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
