// The storage suite on the SQLite engine, plus what only a file store can show.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <thread>

#include "server/storage_suite.h"

namespace driftace::server::testing {

INSTANTIATE_TEST_SUITE_P(Sqlite, StorageTest,
                         ::testing::Values(StorageFactory{"Sqlite",
                                                          [](const std::filesystem::path& dir) {
                                                              return openStorage("", dir,
                                                                                 StorageOptions{.maxBatch = 64});
                                                          }}),
                         [](const auto& info) { return info.param.name; });

namespace {

StoredScore sqliteTestScore(int n, double time) {
    StoredScore s;
    s.key = "key-" + std::to_string(n);
    s.game = 5;
    s.mode = 2;
    s.valueMajor = (n * 7919) % 100000;
    s.installUid = "install-" + std::to_string(n % 5000);
    s.userName = "name-" + std::to_string(n % 3);
    s.platform = 1;
    s.logTime = time + n;
    s.week = isoWeekKey(s.logTime);
    return s;
}

uintmax_t walBytes(const std::filesystem::path& db) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(db.string() + "-wal", ec);
    return ec ? 0 : size;
}

}  // namespace

// Readers always hold a snapshot here, so passive checkpoints alone would let the WAL grow by
// every batch; it must stay near its restart size and be emptied once writes pause.
TEST(SqliteStorage, WalStaysBoundedOverTwoThousandBatchesBesideReadersAndEmptiesWhenIdle) {
    testing_support::TempDir dir;
    auto store = openStorage("", dir.path(), StorageOptions{.maxBatch = 64, .poolSize = 4});
    const auto db = dir.path() / "driftace.db";
    std::atomic<bool> stop{false};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&, r] {
            while (!stop) {
                store->board(BoardQuery{.game = 5, .mode = 2, .week = std::nullopt, .limit = 100});
                if (r == 0) store->counts();
            }
        });
    }
    constexpr int kBatches = 2000, kPerBatch = 32;
    uintmax_t largest = 0;
    int failed = 0;
    for (int b = 0; b < kBatches; ++b) {
        std::latch done(kPerBatch);
        std::atomic<int> bad{0};
        for (int i = 0; i < kPerBatch; ++i) {
            store->insertScore(sqliteTestScore(b * kPerBatch + i, 1766966400), [&](WriteResult r) {
                if (r != WriteResult::Stored) ++bad;
                done.count_down();
            });
        }
        done.wait();
        failed += bad;
        largest = std::max(largest, walBytes(db));
    }
    stop = true;
    for (auto& t : readers) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(store->counts().scores, kBatches * kPerBatch);
    // Unbounded, this run's WAL passes 300 MiB; bounded it stays near its 64 MiB restart size, and
    // when a loaded machine keeps the readers slow, under the 128 MiB hold plus a batch.
    EXPECT_LT(largest, uintmax_t{150} << 20) << "the WAL reached " << (largest >> 20) << " MiB";
    for (int i = 0; i < 300 && walBytes(db) > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(walBytes(db), 0u) << "an idle store truncates its WAL";
}

// As many writes in flight as 2,000 posting connections make: every batch is full and the writer
// never pauses, so a restart that gives way to the passive copy would never come.
TEST(SqliteStorage, WalStaysBoundedWithTwoThousandWritesInFlight) {
    testing_support::TempDir dir;
    auto store = openStorage("", dir.path(), StorageOptions{.maxBatch = 512, .poolSize = 4});
    const auto db = dir.path() / "driftace.db";
    constexpr int kInFlight = 2000, kWrites = 100000;
    std::atomic<int> next{0}, failed{0};
    std::latch done(kWrites);
    // Keys spread over the whole index, as record digests are, so each write dirties its own pages.
    std::function<void()> post = [&] {
        const int n = next++;
        if (n >= kWrites) return;
        StoredScore s = sqliteTestScore(n, 1766966400);
        s.key = std::to_string((static_cast<uint64_t>(n) * 0x9E3779B97F4A7C15ull) >> 3);
        s.installUid = "install-" + std::to_string(n);
        store->insertScore(std::move(s), [&](WriteResult r) {
            if (r != WriteResult::Stored) ++failed;
            done.count_down();
            post();
        });
    };
    for (int i = 0; i < kInFlight; ++i) post();
    uintmax_t largest = 0;
    while (!done.try_wait()) {
        largest = std::max(largest, walBytes(db));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(store->counts().scores, kWrites);
    // Unbounded it passes 180 MiB by 60,000 writes; held, it stays under the 128 MiB hold plus a batch.
    EXPECT_LT(largest, uintmax_t{150} << 20) << "the WAL reached " << (largest >> 20) << " MiB";
}

// A store written by the first schema (scores only) gets its best rows from the scores on open.
TEST(SqliteStorage, MigrationFillsBestScoresFromTheScoresStoredBefore) {
    testing_support::TempDir dir;
    const auto file = dir.path() / "driftace.db";
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
        const char* schema =
            "CREATE TABLE schema_migrations (version INTEGER PRIMARY KEY, applied_time DOUBLE PRECISION NOT NULL);"
            "INSERT INTO schema_migrations VALUES (1, 0);"
            "CREATE TABLE scores ("
            " score_key TEXT PRIMARY KEY,"
            " game INTEGER NOT NULL, mode INTEGER NOT NULL,"
            " value_major BIGINT NOT NULL, value_minor BIGINT NOT NULL,"
            " install_uid TEXT NOT NULL, user_name TEXT NOT NULL, platform INTEGER NOT NULL,"
            " log_time DOUBLE PRECISION NOT NULL, week INTEGER NOT NULL);"
            "CREATE INDEX scores_weekly ON scores (game, mode, week, value_major DESC, log_time);"
            "CREATE INDEX scores_all_time ON scores (game, mode, value_major DESC, log_time);"
            "CREATE TABLE tracking_records ("
            " kind INTEGER NOT NULL, record_key TEXT NOT NULL, install_uid TEXT NOT NULL,"
            " received_time DOUBLE PRECISION NOT NULL, fields TEXT NOT NULL,"
            " PRIMARY KEY (kind, record_key));"
            // Ann: 30 in week 1, 50 twice in week 2 (the earlier counts); Bob: 50 in week 1.
            "INSERT INTO scores VALUES ('k1', 5, 2, 30, 0, 'ia', 'Ann', 1, 1767000000, 202601);"
            "INSERT INTO scores VALUES ('k2', 5, 2, 50, 1, 'ia', 'Ann', 1, 1767700000, 202602);"
            "INSERT INTO scores VALUES ('k3', 5, 2, 50, 2, 'ia', 'Ann', 1, 1767600000, 202602);"
            "INSERT INTO scores VALUES ('k4', 5, 2, 50, 3, 'ib', 'Bob', 2, 1767100000, 202601);"
            "INSERT INTO scores VALUES ('k5', 5, 3, 99, 0, 'ib', 'Bob', 2, 1767100000, 202601);";
        ASSERT_EQ(sqlite3_exec(db, schema, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }
    auto store = openSqliteStorage(file);
    EXPECT_EQ(store->schemaVersion(), 3);  // and the operator's tables after it
    const auto allTime = store->board(BoardQuery{.game = 5, .mode = 2, .week = std::nullopt, .limit = 10});
    ASSERT_EQ(allTime.size(), 2u);
    EXPECT_EQ(allTime[0].userName, "Bob");  // 50 reached before Ann's
    EXPECT_EQ(allTime[1].userName, "Ann");
    EXPECT_EQ(allTime[1].valueMinor, 2);
    EXPECT_EQ(allTime[1].rank, 1);
    const auto week1 = store->board(BoardQuery{.game = 5, .mode = 2, .week = 202601, .limit = 10});
    ASSERT_EQ(week1.size(), 2u);
    EXPECT_EQ(week1[0].userName, "Bob");
    EXPECT_EQ(week1[1].valueMajor, 30);
    // New scores raise the migrated rows.
    StoredScore better = sqliteTestScore(1, 1767700000);
    better.installUid = "ia";
    better.userName = "Ann";
    better.valueMajor = 60;
    ASSERT_EQ(store->insertScoreAndWait(better), WriteResult::Stored);
    EXPECT_EQ(store->board(BoardQuery{.game = 5, .mode = 2, .week = std::nullopt, .limit = 10})[0].userName, "Ann");
}

}  // namespace driftace::server::testing
