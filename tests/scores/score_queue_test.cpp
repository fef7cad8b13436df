// The score queue: adding under the user or default name, ageing out, the cap per mode, and the
// stored "ScoreQueue" text across a restart (walking order, unreadable pieces, mended names).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "score_fixture.h"
#include "scores/score.h"
#include "support/temp_dir.h"
#include "tracking/utils/uids.h"

using driftace::BulkDeliveryWrapperHelper;
using driftace::Score;
using driftace::ScoreDataHelper;
using driftace::ScoreQueueEntry;
using namespace score_test;

namespace {

// The tests drive the static queue in Score and judge it by snapshots: Values and Ids copy what
// QueuedScores returns, in walking order. The queue in memory and the stored text are separate.
// Score::ResetForTests empties the queue and leaves the store alone, so a reset followed by a read
// plays a restart. The clock is installed again after each reset, and it reads the fixture's now,
// so a test ages scores by moving that one value.
class ScoreQueueTest : public ScoreEngineTest {
protected:
    // Queues scores of one mode, one after the other.
    static void Add(int mode, std::initializer_list<int> scores) {
        for (int s : scores) Score::AddScoreToQueue(mode, s, 0);
    }
    // The order is kept as walked, not sorted, because several tests check positions as well as
    // values.
    static std::vector<long long> Values(int mode) {
        std::vector<long long> out;
        for (const auto& w : Score::QueuedScores())
            if (w.o.mode == mode) out.push_back(w.o.valueMajor);
        return out;
    }
    // Walks in the same order as QueuedScores, so ids[i] belongs to the i-th queued score.
    static std::vector<driftace::Uuid> Ids() {
        std::vector<driftace::Uuid> out;
        for (const auto& w : Score::QueuedScores()) out.push_back(w.uid);
        return out;
    }
    // The default text tells a key that was never written from one written with no scores in it.
    std::string Stored() { return prefs().GetString("ScoreQueue", "<absent>"); }
};

TEST_F(ScoreQueueTest, AddQueuesAPendingRecordUnderTheUserOrDefaultName) {
    Score::SetGame(5);
    Score::AddScoreToQueue(2, 17, 0);
    Score::SetScoreUser("Ann");
    // Five seconds apart, the two records get different timestamps, so the check on q[1] can't
    // pass with the time of the first.
    now += 5;
    Score::AddScoreToQueue(3, 23, 4);
    const auto q = Score::QueuedScores();
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].o.userName, "anonymous");
    EXPECT_EQ(q[0].o.hash,
              ScoreDataHelper::CreateScoreData(5, "anonymous", 17, 0, 2, driftace::Score::RecordOrigin()).hash);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(ScoreDataHelper::SerializeScoreData(q[0].o).rfind(std::string("t=r,n=anonymous,iu=") + kInstallUid, 0),
              0u);
    EXPECT_EQ(q[1].o.userName, "Ann");
    EXPECT_EQ(q[1].o.game, 5);
    EXPECT_EQ(q[1].o.mode, 3);
    EXPECT_EQ(q[1].o.valueMinor, 4);
    EXPECT_EQ(q[1].status, driftace::BulkDeliveryWrapperStatus::Pending);
    EXPECT_DOUBLE_EQ(q[1].timestamp, now);
    EXPECT_NE(q[0].uid, q[1].uid);
    EXPECT_EQ(Stored(), "<absent>");  // adding does not write the store
}

TEST_F(ScoreQueueTest, AgeingDropsOnlyScoresOlderThanSevenDays) {
    // Seven days are 7 * 86400 = 604800 s. A score of exactly that age stays and one half a second
    // older goes, so the limit itself still counts as young enough.
    struct {
        double age;
        bool kept;
    } cases[] = {{0, true}, {604799.9, true}, {604800.0, true}, {604800.5, false}, {604900, false}};
    // The loop moves now, so each case starts again from this saved time.
    const double t0 = now;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age);
        Score::ResetForTests();
        Score::SetClockForTests([this] { return now; });
        now = t0;
        Score::AddScoreToQueue(2, 10, 0);
        now = t0 + 1000;
        Score::AddScoreToQueue(2, 11, 0);  // younger by 1000 s: always kept here
        // In the last case the second score is 604900 - 1000 = 603900 s old and stays. In the
        // first the clock steps back behind its stamp, and an age of -1000 s must count as young
        // too.
        now = t0 + c.age;
        Score::RemoveOldScoresFromQueue();
        EXPECT_EQ(Values(2), (c.kept ? std::vector<long long>{10, 11} : std::vector<long long>{11}));
    }
}

TEST_F(ScoreQueueTest, CapRemovesTheFirstLowestOfEachModeOverFive) {
    struct Case {
        const char* label;
        std::vector<std::pair<int, int>> adds;  // (mode, score) in order
        std::vector<long long> mode1, mode2, mode3;
    };
    // The cap is counted per mode: the lone 0 of mode 1 stays although it is the lowest of all. A
    // call takes at most one score from each mode, so seven scores of mode 2 lose only the 1 and
    // six are left. Keeping to five therefore needs a call after every add.
    const Case cases[] = {
        {"five stay", {{2, 1}, {2, 2}, {2, 3}, {2, 4}, {2, 5}}, {}, {1, 2, 3, 4, 5}, {}},
        {"new one is lowest", {{2, 9}, {2, 8}, {2, 7}, {2, 6}, {2, 5}, {2, 1}, {1, 0}}, {0}, {9, 8, 7, 6, 5}, {}},
        {"ties: first in walking order",
         {{2, 40}, {2, 10}, {2, 25}, {2, 10}, {2, 60}, {2, 30}},
         {},
         {40, 25, 10, 60, 30},
         {}},
        {"only the full mode loses",
         {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {3, 6}, {3, 5}, {3, 4}, {3, 3}, {3, 2}, {3, 7}},
         {1, 2, 3, 4, 5},
         {},
         {6, 5, 4, 3, 7}},
        {"one per mode per call", {{2, 5}, {2, 4}, {2, 3}, {2, 2}, {2, 1}, {2, 6}, {2, 7}}, {}, {5, 4, 3, 2, 6, 7}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Score::ResetForTests();
        Score::SetClockForTests([this] { return now; });
        for (auto [mode, score] : c.adds) Score::AddScoreToQueue(mode, score, 0);
        // The equal tens: remember which one is first, so the test sees which one went.
        const auto before = Score::QueuedScores();
        Score::CheckQueueAndRemoveLowest();
        EXPECT_EQ(Values(1), c.mode1);
        EXPECT_EQ(Values(2), c.mode2);
        EXPECT_EQ(Values(3), c.mode3);
        // The tens were added second and fourth, so they are before[1] and before[3]. The values
        // look alike, and only the ids prove that the earlier one went.
        if (std::string(c.label).starts_with("ties")) {
            const auto ids = Ids();
            EXPECT_EQ(std::count(ids.begin(), ids.end(), before[1].uid), 0);
            EXPECT_EQ(std::count(ids.begin(), ids.end(), before[3].uid), 1);
        }
    }
}

TEST_F(ScoreQueueTest, NewEntryTakesTheSlotFreedMostRecently) {
    Add(2, {1, 2, 3, 4});
    const auto ids = Ids();
    // The callback finds its entry by id, so removing one score does not disturb the lookup of the
    // next.
    Score::OnScoreSendCallback(ids[1], driftace::BulkDeliveryWrapperStatus::Delivered, {});
    Score::OnScoreSendCallback(ids[2], driftace::BulkDeliveryWrapperStatus::Delivered, {});
    // Slots 1 and 2 were freed in that order. The 5 takes slot 2, the 6 takes slot 1, and the 7
    // finds no free slot and goes to the end, which gives 1, 6, 5, 4, 7.
    Add(2, {5, 6, 7});
    EXPECT_EQ(Values(2), (std::vector<long long>{1, 6, 5, 4, 7}));
}

TEST_F(ScoreQueueTest, StoredQueueSurvivesARestartInWalkingOrder) {
    testing_support::TempDir dir;
    const std::string path = dir.file("prefs.db");
    StartEngine(path);
    Score::SetScoreUser("a=b,c|d");  // each separator the texts use
    Add(2, {30});
    Score::SetScoreUser("Ann");
    Add(1, {10});
    Score::SetScoreUser("x,y");
    Add(3, {20});
    Score::SetScoreUser("k=v");
    Add(2, {40});
    const auto written = Score::QueuedScores();
    Score::WriteScoreQueueToPrefs();
    const std::string stored = Stored();

    // A new process: nothing in memory, the store read from disk.
    engine_.reset();
    now += 3 * 86400;  // later days must not change the stored hashes
    StartEngine(path);
    EXPECT_EQ(Stored(), stored);
    Score::ReadScoreQueueFromPrefs();
    const auto read = Score::QueuedScores();
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].uid, written[i].uid);
        EXPECT_EQ(read[i].o, written[i].o);  // whole names, hashes of the day they were made
        EXPECT_EQ(read[i].status, written[i].status);
        EXPECT_EQ(ScoreDataHelper::SerializeScoreData(read[i].o), ScoreDataHelper::SerializeScoreData(written[i].o));
    }
    // What is written stays as it was.
    Score::WriteScoreQueueToPrefs();
    EXPECT_EQ(Stored(), stored);
}

TEST_F(ScoreQueueTest, LoadSkipsUnreadablePiecesAndKeepsTheRest) {
    Add(2, {1, 2, 3});
    const auto q = Score::QueuedScores();
    std::vector<std::string> t;
    for (const auto& w : q) t.push_back(BulkDeliveryWrapperHelper::SerializeWithScoreData(w));
    std::string badId = t[2];
    // Skips the three characters of ",u=" and replaces the 36 characters of a UUID's text form.
    // The rest of the entry stays readable.
    badId.replace(badId.find(",u=") + 3, 36, "not-an-id");
    std::string badId2 = badId;  // a second entry with the empty id
    // Split at the bars this gives nine pieces: three empty ones, two unreadable ones and four
    // that carry a score.
    prefs().SetString("ScoreQueue", "|" + t[0] + "||garbage|t=w,u=x|" + t[1] + "|" + badId + "|" + badId2 + "|");

    Score::ResetForTests();
    Score::SetClockForTests([this] { return now; });
    Add(1, {99});  // cleared by the load
    Score::ReadScoreQueueFromPrefs();
    const auto read = Score::QueuedScores();
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].uid, q[0].uid);
    EXPECT_EQ(read[1].uid, q[1].uid);
    // An id that can't be read becomes the empty id and does not cost the player the score.
    EXPECT_EQ(read[2].uid, driftace::Uuid());
    EXPECT_EQ(read[2].o, q[2].o);
    EXPECT_NE(read[3].uid, driftace::Uuid());  // a repeated id is replaced, the score kept
    EXPECT_EQ(read[3].o, q[2].o);
}

// Runs with the same seed draw the same ids: a stored score already holding the id drawn for a
// new one must not lose either.
TEST_F(ScoreQueueTest, ANewScoreWhoseIdIsQueuedDrawsAnother) {
    for (int run = 1; run <= 4; ++run) {
        SCOPED_TRACE(run);
        driftace::SeedUids(42);  // each run starts the same sequence
        Score::ResetForTests();
        Score::SetClockForTests([this] { return now; });
        Score::ReadScoreQueueFromPrefs();
        Score::AddScoreToQueue(2, 10 + run, 0);
        Score::WriteScoreQueueToPrefs();
        EXPECT_EQ(Score::QueueSize(), static_cast<size_t>(run));
    }
    driftace::SeedUids(std::nullopt);
    auto ids = Ids();
    std::sort(ids.begin(), ids.end(), driftace::UuidLess{});
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
    EXPECT_EQ(Values(2), (std::vector<long long>{11, 12, 13, 14}));
}

// Every stored score that does not load says so in the log, without its text.
TEST_F(ScoreQueueTest, ADroppedStoredScoreLogsALine) {
    Add(2, {5});
    const std::string good = BulkDeliveryWrapperHelper::SerializeWithScoreData(Score::QueuedScores()[0]);
    std::string noTime = good;
    // Removes the text from ",p=" up to but not including ",o=", so one field is missing while its
    // neighbours stay intact.
    noTime.erase(noTime.find(",p="), noTime.find(",o=") - noTime.find(",p="));
    // The empty second piece still counts in the numbering, which is why the log speaks of scores
    // 3 and 4. The last piece has five characters, the escape character being one of them.
    prefs().SetString("ScoreQueue", good + "||" + noTime + "|x\x1b[2J");
    testing_support::LogCapture log;
    Score::ReadScoreQueueFromPrefs();
    EXPECT_EQ(Score::QueueSize(), 1u);
    EXPECT_TRUE(log.Contains("Stored score 3 could not be read and is dropped (" + std::to_string(noTime.size()) +
                             " characters)"));
    EXPECT_TRUE(log.Contains("Stored score 4 could not be read and is dropped (5 characters)"));
    // Exactly two lines: the empty piece is skipped silently.
    EXPECT_EQ(std::count_if(log.lines().begin(), log.lines().end(),
                            [](const std::string& l) { return l.rfind("Stored score", 0) == 0; }),
              2);
}

TEST_F(ScoreQueueTest, EmptyStoreChangesNothingInMemory) {
    Add(2, {7});
    // A delivered result removes the score and writes the store, unlike adding.
    Score::OnScoreSendCallback(Ids()[0], driftace::BulkDeliveryWrapperStatus::Delivered, {});
    EXPECT_EQ(Stored(), "");
    Add(2, {8});
    // The 8 was never written. A load that finds no stored scores must leave it alone, whereas a
    // load that finds some replaces the queue in memory.
    Score::ReadScoreQueueFromPrefs();
    EXPECT_EQ(Values(2), std::vector<long long>{8});
    prefs().DeleteKey("ScoreQueue");
    Score::ReadScoreQueueFromPrefs();
    EXPECT_EQ(Values(2), std::vector<long long>{8});
}

}  // namespace
