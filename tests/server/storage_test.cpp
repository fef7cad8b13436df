// The storage contract, run against every engine (see storage_suite.h), plus the week keys.
#include "server/storage_suite.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace driftace::server::testing {
namespace {

// The tests place times around this instant: one second earlier is still week 202552, and 7 *
// 86400 seconds later is the first second of the following week.
constexpr double kMonday = 1766966400;  // 2025-12-29 00:00:00 UTC, Monday of ISO week 2026-W01

// The defaults for game and mode match the board that allTime() asks for, so a test passes them
// only when a score must stay off that board.
StoredScore score(std::string key, std::string install, std::string name, int64_t value, double time, int32_t game = 5,
                  int32_t mode = 2) {
    StoredScore s;
    s.key = std::move(key);
    s.game = game;
    s.mode = mode;
    s.valueMajor = value;
    s.valueMinor = 0;
    s.installUid = std::move(install);
    s.userName = std::move(name);
    s.platform = 1;
    s.logTime = time;
    // The week is computed from the same time as logTime, so a test score cannot land on a weekly
    // board that disagrees with its log time.
    s.week = isoWeekKey(time);
    return s;
}

// An empty week means no week filter, so scores from different weeks compete on one board.
BoardQuery allTime(int32_t limit = 100) {
    return BoardQuery{.game = 5, .mode = 2, .week = std::nullopt, .limit = limit};
}

// Both open() calls pass the same scratch folder, which is what makes the second one a restart.
// The inner scope ends the first store before the second opens, so whatever is read afterwards
// came from storage and not from the first object's memory.
TEST_P(StorageTest, MigratesOnOpenAndKeepsEverythingAcrossARestart) {
    {
        auto store = open();
        EXPECT_GE(store->schemaVersion(), 1);
        EXPECT_EQ(store->insertScoreAndWait(score("k1", "install-a", "Ann", 40, kMonday + 10)), WriteResult::Stored);
        TrackingRecord session{.kind = TrackingKind::Session,
                               .key = "sess-1",
                               .installUid = "install-a",
                               .receivedTime = kMonday + 11,
                               .fields = {{"iu", "install-a"}, {"su", "sess-1"}}};
        EXPECT_EQ(store->insertTrackingAndWait(session), WriteResult::Stored);
        store->close();
    }
    auto store = open();
    const int version = store->schemaVersion();
    EXPECT_GE(version, 1);
    const StorageCounts counts = store->counts();
    EXPECT_EQ(counts.scores, 1);
    EXPECT_EQ(counts.sessions, 1);
    const auto rows = store->board(allTime());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userName, "Ann");
    EXPECT_EQ(rows[0].valueMajor, 40);
    // The repost below carries time kMonday + 99, so it matches the stored row by its key and not
    // by being equal in every field.
    EXPECT_DOUBLE_EQ(rows[0].logTime, kMonday + 10);
    // The same record after the restart still counts once.
    EXPECT_EQ(store->insertScoreAndWait(score("k1", "install-a", "Ann", 40, kMonday + 99)), WriteResult::Duplicate);
    EXPECT_EQ(store->counts().scores, 1);
}

// With a limit of 1 and two records older than the cutoff, the calls must return 1, 1 and 0. The
// final 0 matters: the pruned rows still exist, so a row whose private fields are already gone
// must not be counted again, or a caller looping until 0 would never stop.
TEST_P(StorageTest, PruningRemovesDeviceIdsAndLocationsOfOldRecordsOnlyInBoundedSteps) {
    auto store = open();
    const auto record = [](TrackingKind kind, std::string key, double time) {
        return TrackingRecord{.kind = kind,
                              .key = std::move(key),
                              .installUid = "install-a",
                              .receivedTime = time,
                              .fields = {{"iu", "install-a"}, {"dui", "device-1"}, {"l", "1;2;3"}, {"dm", "Phone"}}};
    };
    ASSERT_EQ(store->insertTrackingAndWait(record(TrackingKind::Install, "old-1", kMonday - 3000)),
              WriteResult::Stored);
    ASSERT_EQ(store->insertTrackingAndWait(record(TrackingKind::AdSession, "old-2", kMonday - 2000)),
              WriteResult::Stored);
    // This record is ten seconds past the cutoff given to pruneTracking, so it must keep its
    // fields.
    ASSERT_EQ(store->insertTrackingAndWait(record(TrackingKind::Session, "new", kMonday + 10)), WriteResult::Stored);
    EXPECT_EQ(store->pruneTracking(kMonday, 1), 1);
    EXPECT_EQ(store->pruneTracking(kMonday, 1), 1);
    EXPECT_EQ(store->pruneTracking(kMonday, 1), 0);
    // Writing the first element as std::pair fixes the element type of the list, which lets the
    // second be plain braces.
    for (const auto& [kind, key] : {std::pair{TrackingKind::Install, "old-1"}, {TrackingKind::AdSession, "old-2"}}) {
        const auto pruned = store->trackingRecord(kind, key);
        ASSERT_TRUE(pruned) << key;
        // Only "dui" and "l" disappear. The whole map is compared, so losing "iu" or "dm" would
        // fail as well.
        EXPECT_EQ(pruned->fields, (std::map<std::string, std::string>{{"iu", "install-a"}, {"dm", "Phone"}})) << key;
    }
    EXPECT_EQ(store->trackingRecord(TrackingKind::Session, "new")->fields.count("dui"), 1u);
    // Pruning edits a record in place, so the old install still counts.
    EXPECT_EQ(store->counts().installs, 1);
}

// The key alone decides what a repost is. The second insert is ten seconds later, and the board
// must go on showing kMonday + 10, so a duplicate may not overwrite the stored row.
TEST_P(StorageTest, RepostedScoreCountsOnceAndKeepsItsFirstLogTime) {
    auto store = open();
    EXPECT_EQ(store->insertScoreAndWait(score("same", "install-a", "Ann", 40, kMonday + 10)), WriteResult::Stored);
    EXPECT_EQ(store->insertScoreAndWait(score("same", "install-a", "Ann", 40, kMonday + 20)), WriteResult::Duplicate);
    EXPECT_EQ(store->counts().scores, 1);
    const auto rows = store->board(allTime());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].logTime, kMonday + 10);
}

// Eight scores go in and four rows come out, one per pair of install and name. Ann's 50 replaces
// her 30, while Annie stays a row of her own although the install is the same. The order is 70,
// 50, 50, 10 and the ranks are 1, 2, 2, 4: the tie uses up rank 3.
TEST_P(StorageTest, BoardRanksBestScorePerInstallAndNameWithTiesSharingARank) {
    auto store = open();
    const double t = kMonday + 100;
    // install-a: two scores under one name (best counts), one under another name.
    store->insertScoreAndWait(score("a1", "install-a", "Ann", 30, t + 1));
    store->insertScoreAndWait(score("a2", "install-a", "Ann", 50, t + 5));
    store->insertScoreAndWait(score("a3", "install-a", "Annie", 10, t + 2));
    // install-b beats everyone; install-c ties with install-a but reached it later.
    store->insertScoreAndWait(score("b1", "install-b", "Bob", 70, t + 3));
    store->insertScoreAndWait(score("c1", "install-c", "Cy", 50, t + 9));
    // install-c reaches its best twice: the earlier time is its row's time.
    store->insertScoreAndWait(score("c2", "install-c", "Cy", 50, t + 12));
    // Other games and modes stay off this board.
    store->insertScoreAndWait(score("x1", "install-x", "Xi", 999, t, 6, 2));
    // The first of these differs only in game and the second only in mode. At 999 either would
    // take rank 1 if its filter were missing.
    store->insertScoreAndWait(score("x2", "install-x", "Xi", 999, t, 5, 3));

    const auto rows = store->board(allTime());
    // This stops the test on a wrong row count, since the loop below indexes the four expected
    // rows by the size of the result.
    ASSERT_EQ(rows.size(), 4u);
    const std::vector<std::tuple<int, std::string, std::string, int64_t>> expected = {{1, "install-b", "Bob", 70},
                                                                                      {2, "install-a", "Ann", 50},
                                                                                      {2, "install-c", "Cy", 50},
                                                                                      {4, "install-a", "Annie", 10}};
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].rank, std::get<0>(expected[i]));
        EXPECT_EQ(rows[i].installUid, std::get<1>(expected[i]));
        EXPECT_EQ(rows[i].userName, std::get<2>(expected[i]));
        EXPECT_EQ(rows[i].valueMajor, std::get<3>(expected[i]));
        EXPECT_EQ(rows[i].platform, 1);
    }
    // The time belongs to the score that set the best value, so Ann shows t + 5 and not the t + 1
    // of her 30. Cy reached 50 at t + 9 and t + 12 and shows the earlier. Those times also put Ann
    // before Cy within the tie.
    EXPECT_DOUBLE_EQ(rows[1].logTime, t + 5);
    EXPECT_DOUBLE_EQ(rows[2].logTime, t + 9);

    // The limit counts rows and not ranks: it cuts through the tie, keeping Ann and dropping Cy,
    // who has the same rank.
    const auto top2 = store->board(allTime(2));
    ASSERT_EQ(top2.size(), 2u);
    EXPECT_EQ(top2[1].userName, "Ann");
}

// The three times sit on the edges of the week: the last second before it, its own last second,
// and the first second after it. An error of one second at either end would move a score to the
// wrong board.
TEST_P(StorageTest, WeeklyBoardsHoldOnlyTheirIsoWeek) {
    auto store = open();
    store->insertScoreAndWait(score("last-week", "install-a", "Ann", 90, kMonday - 1));  // Sunday, week 2025-W52
    store->insertScoreAndWait(score("this-week", "install-b", "Bob", 20, kMonday + 7 * 86400 - 1));
    store->insertScoreAndWait(score("next-week", "install-c", "Cy", 30, kMonday + 7 * 86400));

    // Week keys are the ISO year times 100 plus the week number, so 202601 is week 1 of 2026.
    const auto week = [&](int32_t key) {
        return store->board(BoardQuery{.game = 5, .mode = 2, .week = key, .limit = 100});
    };
    const auto current = week(202601);
    ASSERT_EQ(current.size(), 1u);
    EXPECT_EQ(current[0].userName, "Bob");
    // Bob has the lowest score of the three, yet ranks first here, because ranks are counted
    // within the selected week.
    EXPECT_EQ(current[0].rank, 1);
    const auto previous = week(202552);
    ASSERT_EQ(previous.size(), 1u);
    EXPECT_EQ(previous[0].userName, "Ann");
    // A week without scores gives an empty board and no error.
    EXPECT_TRUE(week(202550).empty());
    EXPECT_EQ(store->board(allTime()).size(), 3u);
}

TEST_P(StorageTest, TextIsStoredVerbatim) {
    auto store = open();
    // The name mixes SQL quoting, a statement separator, a comment mark, LIKE wildcards, a
    // backslash and non-ASCII text. It must come back byte for byte, so it may be neither run as
    // SQL nor changed by escaping.
    const std::string name = "Robert'); DROP TABLE scores;-- \"%_\\ 名前";
    store->insertScoreAndWait(score("odd", "install-a", name, 5, kMonday));
    const auto rows = store->board(allTime());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].userName, name);
    EXPECT_EQ(store->counts().scores, 1);
}

TEST_P(StorageTest, TrackingRecordOfEachKindIsStoredOnceWithItsFields) {
    auto store = open();
    // The values follow the field order kind, key, installUid, receivedTime, fields. Some contain
    // commas, semicolons or quotes, which would break a store that joined fields into text without
    // escaping them.
    const std::vector<TrackingRecord> records = {
        {TrackingKind::Install, "iu-1", "iu-1", kMonday, {{"iu", "iu-1"}, {"pn", "com.example, game"}, {"w", "1280"}}},
        {TrackingKind::Session, "su-1", "iu-1", kMonday + 1, {{"iu", "iu-1"}, {"su", "su-1"}, {"l", "1;2;3"}}},
        {TrackingKind::Update, "iu-1/1.6", "iu-1", kMonday + 2, {{"iu", "iu-1"}, {"avn", "1.6"}, {"os", "Linux"}}},
        {TrackingKind::AdSession, "as-1", "iu-1", kMonday + 3, {{"iu", "iu-1"}, {"as", "as-1"}, {"dm", "Phone 'X'"}}},
    };
    for (const auto& record : records) {
        SCOPED_TRACE(trackingKindName(record.kind));
        EXPECT_EQ(store->insertTrackingAndWait(record), WriteResult::Stored);
        // The same record again must be refused by its key, and the read below then checks that
        // the stored copy is whole.
        EXPECT_EQ(store->insertTrackingAndWait(record), WriteResult::Duplicate);
        const auto back = store->trackingRecord(record.kind, record.key);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->installUid, record.installUid);
        EXPECT_DOUBLE_EQ(back->receivedTime, record.receivedTime);
        EXPECT_EQ(back->fields, record.fields);
    }
    // Keys are per kind: a session may share its key with an install.
    EXPECT_FALSE(store->trackingRecord(TrackingKind::Session, "iu-1").has_value());
    TrackingRecord sameKeyOtherKind{TrackingKind::Session, "iu-1", "iu-1", kMonday, {{"su", "iu-1"}}};
    EXPECT_EQ(store->insertTrackingAndWait(sameKeyOtherKind), WriteResult::Stored);

    // Sessions are 2 because "su-1" and "iu-1" were both stored under that kind. The refused
    // repeats add nothing to any count.
    const StorageCounts counts = store->counts();
    EXPECT_EQ(counts.installs, 1);
    EXPECT_EQ(counts.sessions, 2);
    EXPECT_EQ(counts.updates, 1);
    EXPECT_EQ(counts.adSessions, 1);
    EXPECT_EQ(counts.scores, 0);
}

// Many writers at once: every completion runs once, and every write and only those are stored.
TEST_P(StorageTest, ConcurrentWritesAllCompleteAndCloseFinishesQueuedWrites) {
    // Threads work in pairs, so the thread count must stay even. With 8 threads of 150 writes
    // there are 1200 writes to 600 different keys.
    constexpr int kThreads = 8;
    constexpr int kPerThread = 150;
    // The counters are atomic because completions may run on a thread other than the one that
    // queued the write.
    std::atomic<int> stored{0}, duplicate{0}, failed{0};
    {
        auto store = open();
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            // The thread number is captured by value, since the loop goes on changing t. Threads 2
            // and 3 both have t / 2 == 1, so with i from 0 to 149 both write k150 through k299.
            writers.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // Every key is written twice, by two threads.
                    const std::string key = "k" + std::to_string((t / 2) * kPerThread + i);
                    // The nested conditional selects one of the three counters itself, not its
                    // value, so the increment lands on the chosen atomic.
                    store->insertScore(
                        score(key, "install-" + std::to_string(t / 2), "P", i, kMonday + i), [&](WriteResult r) {
                            (r == WriteResult::Stored ? stored : r == WriteResult::Duplicate ? duplicate : failed)++;
                        });
                }
            });
        }
        // Joining first means that no writer can still be queueing when close() runs. Such a late
        // write would fail and upset the totals.
        for (auto& w : writers) w.join();
        store->close();  // must wait for every queued write
        // A lost completion would leave the sum below 1200 and a repeated one would push it above.
        // Which thread of a pair wins a key is open, but each key gives one Stored and one
        // Duplicate, hence 600 of both.
        EXPECT_EQ(stored + duplicate + failed, kThreads * kPerThread);
        EXPECT_EQ(failed, 0);
        EXPECT_EQ(stored, kThreads * kPerThread / 2);
        EXPECT_EQ(duplicate, kThreads * kPerThread / 2);
        // A write after close fails at once rather than hanging.
        EXPECT_EQ(store->insertScoreAndWait(score("late", "install-z", "Z", 1, kMonday)), WriteResult::Failed);
    }
    // Reopening shows that the 600 rows reached storage, and that the write refused after close
    // left nothing behind.
    auto store = open();
    EXPECT_EQ(store->counts().scores, kThreads * kPerThread / 2);
}

}  // namespace

// The ISO year can differ from the calendar year near January 1, because a week belongs to the
// year that holds its Thursday. So 2021-01-01 maps to 2020 * 100 + 53 = 202053, and 2024-12-30
// already maps to 202501.
TEST(IsoWeekKey, FollowsIsoWeeksInUtc) {
    struct Case {
        double time;
        int32_t key;
    };
    const Case cases[] = {
        {kMonday, 202601},      // 2025-12-29 belongs to 2026-W01
        {kMonday - 1, 202552},  // Sunday 2025-12-28 23:59:59
        {1735516800, 202501},   // 2024-12-30, Monday: 2025-W01
        {1609459200, 202053},   // 2021-01-01, Friday: 2020-W53
        {1609718400, 202101},   // 2021-01-04, Monday
        {1704067200, 202401},   // 2024-01-01, Monday
        {0, 197001},            // 1970-01-01, Thursday
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isoWeekKey(c.time), c.key) << static_cast<long long>(c.time);
    }
    // Going back must step through time and not subtract from the key. One week before 202101 is
    // 202053, where plain subtraction would give 202100, a week that does not exist.
    EXPECT_EQ(isoWeekKeyBack(kMonday + 3600, 1), 202552);
    EXPECT_EQ(isoWeekKeyBack(kMonday + 3600, 52), 202501);
    EXPECT_EQ(isoWeekKeyBack(1609718400, 1), 202053);
}

// A rank is one more than the number of rows with a higher score. The input is already in
// descending order: 9 ranks 1, the three 7s share rank 2, and 1 has four rows above it, so it
// ranks 5.
TEST(AssignRanks, EqualScoresShareTheRankAndTheNextSkips) {
    std::vector<BoardRow> rows(5);
    const int64_t values[] = {9, 7, 7, 7, 1};
    for (int i = 0; i < 5; ++i) rows[i].valueMajor = values[i];
    assignRanks(rows);
    EXPECT_EQ(rows[0].rank, 1);
    EXPECT_EQ(rows[1].rank, 2);
    EXPECT_EQ(rows[3].rank, 2);
    EXPECT_EQ(rows[4].rank, 5);
}

}  // namespace driftace::server::testing
