// Leaderboards: the fetch into the cache (URL, key, status,
// earlier board kept on failure), a fetch cut off by its host's destruction, and the merge of
// recently posted scores into the current boards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "score_fixture.h"
#include "scores/score.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

using driftace::LeaderboardDataWrapper;
using driftace::LeaderboardItem;
using driftace::LeaderboardResponse;
using driftace::LeaderboardResponseHelper;
using driftace::Score;
using testing_support::HttpsTestServer;
using testing_support::LogCapture;
using namespace score_test;
using Status = LeaderboardDataWrapper::Status;

namespace {

// The key's parts do not follow the argument order: type, then weeks back, mode and game. For
// ('w', 5, 2, 10) that gives w, 10, 2, 5, so boards that differ in any part get separate cache
// entries.
TEST(LeaderboardKey, KeysAndUrls) {
    EXPECT_EQ(Score::getLeaderboardKey('w', 5, 2, 0), "lb_w_0_2_5");
    EXPECT_EQ(Score::getLeaderboardKey('w', 5, 3, 0), "lb_w_0_3_5");
    EXPECT_EQ(Score::getLeaderboardKey('a', 5, 3, 0), "lb_a_0_3_5");
    EXPECT_EQ(Score::getLeaderboardKey('w', 5, 2, 10), "lb_w_10_2_5");
}

// --- fetching -------------------------------------------------------------------------------

class LeaderboardFetchTest : public ScoreEngineTest {
protected:
    void SetUp() override {
        ScoreEngineTest::SetUp();
        ASSERT_TRUE(server.ok());
        // The second address ends in a slash and the first does not; the request targets checked
        // below must still start with exactly one.
        SetServers(server.baseUrl(), server.baseUrl() + "/");
        AddHttp(server);
    }
    // Callback results in the order they arrive. The callbacks hold a reference to this object, so
    // it has to outlive the fetches started with it.
    struct Calls {
        std::vector<std::pair<std::string, bool>> got;
    };
    // Starts a fetch on the host and runs frames until its callback came.
    void Fetch(char type, int mode, int back, Calls& calls) {
        // Waiting for the list to grow, rather than to be non-empty, lets one Calls object serve
        // several fetches in a row.
        const size_t before = calls.got.size();
        host_->StartTask(Score::GetLeaderboard(
            type, 5, mode, back, [&calls](const std::string& key, bool ok) { calls.got.emplace_back(key, ok); }));
        ASSERT_TRUE(RunUntil([&] { return calls.got.size() > before; }));
    }
    // at() throws for an unknown key, so a fetch for that board must have been started first.
    const LeaderboardDataWrapper& Entry(const std::string& key) { return Score::sLeaderboardResponses().at(key); }

    HttpsTestServer server;
};

// A board with a single row. Its "i" list becomes items and "n" the row's userName.
const char* kBoard =
    R"({"g":5,"m":2,"t":"w","d":0,"i":[{"r":1,"d":100,"iu":"aaaaaaaa","v":50,"v2":0,"n":"Ann","p":1}]})";

TEST_F(LeaderboardFetchTest, UrlKeyAndStatusThroughAFetch) {
    server.RespondWith(200, kBoard);
    Calls calls;
    host_->StartTask(Score::GetLeaderboard(
        'w', 5, 2, 0, [&calls](const std::string& key, bool ok) { calls.got.emplace_back(key, ok); }));
    // The request is out and the entry is Pending from the start.
    ASSERT_TRUE(Score::FindLeaderboard("lb_w_0_2_5"));
    EXPECT_EQ(Entry("lb_w_0_2_5").status, Status::Pending);
    EXPECT_DOUBLE_EQ(Entry("lb_w_0_2_5").timestampRequest, now);
    EXPECT_FALSE(Entry("lb_w_0_2_5").leaderboardResponse.has_value());
    // The clock moves 2 seconds while the request is out, so the two stamps can be told apart: the
    // request keeps sentAt, and the answer gets sentAt + 2.
    const double sentAt = now;
    now += 2;
    ASSERT_TRUE(RunUntil([&] { return !calls.got.empty(); }));
    EXPECT_EQ(calls.got, (std::vector<std::pair<std::string, bool>>{{"lb_w_0_2_5", true}}));
    const auto& e = Entry("lb_w_0_2_5");
    EXPECT_EQ(e.status, Status::Success);
    EXPECT_DOUBLE_EQ(e.timestampRequest, sentAt);
    EXPECT_DOUBLE_EQ(e.timestampReceived, now);
    ASSERT_TRUE(e.leaderboardResponse && e.leaderboardResponse->items);
    EXPECT_EQ(e.leaderboardResponse->items->at(0).userName, "Ann");

    // An offset of 3 weeks adds d=3 to the URL. An offset of 0 is left out of the URL, yet the key
    // still carries it as 0, as the last check shows.
    Fetch('w', 2, 3, calls);
    Fetch('a', 1, 0, calls);
    const auto r = server.requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_EQ(r[0].target, "/l.get?t=w&g=5&m=2");
    EXPECT_EQ(r[1].target, "/l.get?t=w&g=5&m=2&d=3");
    EXPECT_EQ(r[2].target, "/l.get?t=a&g=5&m=1");
    EXPECT_EQ(calls.got.back().first, "lb_a_0_1_5");
}

TEST_F(LeaderboardFetchTest, FailuresKeepTheEarlierBoard) {
    server.RespondWith(200, kBoard);
    Calls calls;
    Fetch('w', 2, 0, calls);
    // This has to be a copy: each failed fetch below updates the same cache entry, and a reference
    // would compare the entry with itself.
    const auto earlier = Entry("lb_w_0_2_5");
    ASSERT_TRUE(earlier.leaderboardResponse);

    // The first case pairs a good board with status 500, so the status alone must reject it. Error
    // statuses are logged as a failed request; a 200 answer with an unusable body fails without
    // that log line.
    struct {
        int status;
        const char* body;
        bool logged;
    } cases[] = {
        {500, kBoard, true},
        {404, "", true},
        {200, "", false},
        {200, "not json", false},
        {200, "[]", false},
        {200, R"({"m":2})", false},
        {200, R"({"t":"w","i":[{"v":"x"}]})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        LogCapture log;
        server.RespondWith(c.status, c.body);
        // Moving the clock shows which stamp a failure touches. After the third case the request
        // stamp is 300 s past the first fetch, while the received stamp still belongs to the board
        // that was kept.
        now += 100;
        Fetch('w', 2, 0, calls);
        // The callback reports failure even though the entry still holds a board, so callers
        // cannot take a present board as proof of a fresh one.
        EXPECT_EQ(calls.got.back(), (std::pair<std::string, bool>{"lb_w_0_2_5", false}));
        const auto& e = Entry("lb_w_0_2_5");
        EXPECT_EQ(e.status, Status::Failed);
        EXPECT_EQ(e.leaderboardResponse, earlier.leaderboardResponse);
        EXPECT_DOUBLE_EQ(e.timestampReceived, earlier.timestampReceived);
        EXPECT_DOUBLE_EQ(e.timestampRequest, now);
        bool logged = false;
        for (const auto& l : log.lines()) logged |= l.starts_with("There was an error getting the high scores: ");
        EXPECT_EQ(logged, c.logged);
    }
    // One successful fetch plus seven failing cases.
    EXPECT_EQ(calls.got.size(), 8u);  // exactly one callback per fetch
}

TEST_F(LeaderboardFetchTest, ErrorNumberWithoutRowsIsASuccess) {
    // This body has no row list, but it does name its board type, unlike the refused {"m":2}
    // above. It counts as received, and the error number is passed on for the reader to handle.
    server.RespondWith(200, R"({"t":"w","m":2,"err":3,"msg":"maintenance"})");
    Calls calls;
    Fetch('w', 2, 0, calls);
    EXPECT_TRUE(calls.got.back().second);
    EXPECT_EQ(Entry("lb_w_0_2_5").status, Status::Success);
    EXPECT_EQ(Entry("lb_w_0_2_5").leaderboardResponse->error, 3);
}

// A restart while the scores page is fetching destroys the fetch's host before the answer.
TEST_F(LeaderboardFetchTest, CutOffFetchLeavesNothingStuck) {
    server.RespondWith(200, kBoard);
    Calls calls;
    Fetch('w', 2, 0, calls);  // an earlier board

    int pageCallbacks = 0;
    int boundCallbacks = 0;
    // A plain callback has no owner to check, so it is still called when its fetch is cut off,
    // with ok set to false.
    host_->StartTask(Score::GetLeaderboard('w', 5, 2, 0, [&](const std::string&, bool ok) {
        EXPECT_FALSE(ok);
        ++pageCallbacks;
    }));
    // This callback is bound to the host component, which goes away together with the fetch, so
    // calling it would reach into a destroyed object.
    host_->StartTask(
        Score::GetLeaderboard('a', 5, 2, 0,
                              Score::LeaderboardCallbackDelegate(host_->self<engine::Component>(),
                                                                 [&](const std::string&, bool) { ++boundCallbacks; })));
    BuildHostScene();  // reload: the old host and its tasks are gone; Init runs in the new scene
    eng().RunFrame(1.0f / 60);

    EXPECT_EQ(pageCallbacks, 1);   // told once, so a page-wide "fetch pending" flag is released
    EXPECT_EQ(boundCallbacks, 0);  // its owner is gone: not called
    // An entry left at Pending would look like a fetch still under way. Both entries must become
    // Failed, and the first also keeps the board it had before.
    EXPECT_EQ(Entry("lb_w_0_2_5").status, Status::Failed);
    EXPECT_TRUE(Entry("lb_w_0_2_5").leaderboardResponse.has_value());
    EXPECT_EQ(Entry("lb_a_0_2_5").status, Status::Failed);

    // The board can be fetched again.
    now += 31;
    Fetch('w', 2, 0, calls);
    EXPECT_EQ(calls.got.back().second, true);
    EXPECT_EQ(Entry("lb_w_0_2_5").status, Status::Success);
    // Further frames give a late answer to the cut-off fetch the chance to arrive; it must not
    // call the page a second time.
    for (int i = 0; i < 10; ++i) eng().RunFrame(1.0f / 60);
    EXPECT_EQ(pageCallbacks, 1);
}

TEST_F(LeaderboardFetchTest, CutOffFetchDoesNotOverrideAnotherInFlight) {
    server.RespondWith(200, kBoard);
    server.HoldResponses();  // the host's fetch is still in flight after the frame below
    auto& other = eng().scene().Create("Other").AddComponent<HostScript>();
    Calls calls;
    // Two fetches for the same key share one cache entry. This one starts first and is cut off
    // while the host's is still waiting, so its cleanup must not mark the shared entry Failed.
    other.StartTask(Score::GetLeaderboard('w', 5, 2, 0, [](const std::string&, bool) {}));
    host_->StartTask(Score::GetLeaderboard('w', 5, 2, 0,
                                           [&calls](const std::string& k, bool ok) { calls.got.emplace_back(k, ok); }));
    eng().scene().Destroy(other.gameObject());
    eng().RunFrame(1.0f / 60);
    EXPECT_EQ(Entry("lb_w_0_2_5").status, Status::Pending);  // the host's fetch still runs
    server.ReleaseResponses();
    ASSERT_TRUE(RunUntil([&] { return !calls.got.empty(); }));
    EXPECT_EQ(Entry("lb_w_0_2_5").status, Status::Success);
}

// --- merging --------------------------------------------------------------------------------

class LeaderboardMergeTest : public ScoreEnvTest {
protected:
    void SetUp() override {
        ScoreEnvTest::SetUp();
        Score::SetScoreUser("Ann");
    }
    // Builds the board as if already parsed, for game 5, so that merging can be tested without a
    // server.
    static LeaderboardResponse Board(char16_t type, int mode, int duration, std::vector<LeaderboardItem> items) {
        LeaderboardResponse b;
        b.gameId = 5;
        b.modeId = mode;
        b.type = type;
        b.duration = duration;
        b.items = std::move(items);
        return b;
    }
    // The name differs on purpose from the score user "Ann": matching goes by install prefix,
    // value and time, not by name.
    static LeaderboardItem Row(int rank, double logged, const std::string& iu, long long v) {
        return LeaderboardItem{rank, logged, iu, v, 0, "Someone", 1};
    }
    // The row a merge is expected to add: unranked, stamped with the time of posting rather than
    // of merging, and carrying the current user's name.
    static LeaderboardItem Merged(double postedAt, long long v) {
        return LeaderboardItem{LeaderboardItem::UNRANKED, postedAt, kInstallPrefix, v, 0, "Ann", 1};
    }
};

TEST_F(LeaderboardMergeTest, AppendsWhatTheServerDoesNotListYet) {
    const double postedAt = now;
    Score::AddRecentlyPostedScore(2, 77, 0);
    now += 60;
    // Neither row stands for the posted 77: one comes from another install, and the other has the
    // right prefix but the value 76. The merge therefore adds a third row, placed last and not
    // sorted in by value.
    auto board = Board(u'w', 2, 0, {Row(1, now - 50, "bbbbbbbb", 90), Row(2, now - 20, kInstallPrefix, 76)});
    Score::MergeRecentlyPostedScores(board);
    ASSERT_EQ(board.items->size(), 3u);
    EXPECT_EQ(board.items->back(), Merged(postedAt, 77));
    // Merging the same board again adds nothing: the merged row matches itself.
    Score::MergeRecentlyPostedScores(board);
    EXPECT_EQ(board.items->size(), 3u);
}

TEST_F(LeaderboardMergeTest, MatchRulesAgainstServerRows) {
    struct Case {
        const char* label;
        // The row's time is given as an offset from the moment of merging, such as -30, and
        // becomes a clock time only inside the loop.
        LeaderboardItem serverRow;
        int boardMode;
        bool appended;
    };
    // At 60 s the post is well within the 180 s for which posts count as recent, so expiry plays
    // no part in these cases.
    const double postAge = 60;
    // A row hides the post only if install and value agree and it was logged less than 600 s
    // before the merge. At exactly 600 s it counts as an earlier run with the same score, and the
    // post is appended. A board of another mode takes nothing.
    const Case cases[] = {
        {"listed, logged 30 s ago", Row(4, -30, kInstallPrefix, 77), 2, false},
        {"listed, logged 700 s ago (an earlier post)", Row(4, -700, kInstallPrefix, 77), 2, true},
        {"logged exactly 600 s ago", Row(4, -600, kInstallPrefix, 77), 2, true},
        {"another install", Row(4, -30, "cccccccc", 77), 2, true},
        {"other value", Row(4, -30, kInstallPrefix, 78), 2, true},
        {"other mode's board", Row(4, -30, kInstallPrefix, 77), 3, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case starts over, since a post left from the case before could be appended as well.
        // The clock and the user name are set again after the reset.
        Score::ResetForTests();
        Score::SetClockForTests([this] { return now; });
        Score::SetScoreUser("Ann");
        Score::AddRecentlyPostedScore(2, 77, 0);
        now += postAge;
        auto row = c.serverRow;
        row.logTimeStamp += now;
        auto board = Board(u'a', c.boardMode, 0, {row});
        Score::MergeRecentlyPostedScores(board);
        EXPECT_EQ(board.items->size(), c.appended ? 2u : 1u);
    }
}

TEST_F(LeaderboardMergeTest, ExpiryPastWeeksAndBoardsWithoutRows) {
    Score::AddRecentlyPostedScore(2, 10, 0);
    now += 1;
    Score::AddRecentlyPostedScore(2, 20, 0);
    now += 179;  // the first is exactly 180 s old: still recent
    auto board = Board(u'a', 2, 0, {});
    // Here the list is absent, not merely empty; the merge has to create it before it can append.
    board.items.reset();
    Score::MergeRecentlyPostedScores(board);
    ASSERT_TRUE(board.items);
    EXPECT_EQ(board.items->size(), 2u);

    // The posts are now 180.5 and 179.5 s old, so only the one worth 20 is left. Merging also
    // removes the expired post from the stored list, as the count of 1 shows.
    now += 0.5;  // now 180.5 s: the first expires for good
    auto fresh = Board(u'w', 2, 0, {});
    Score::MergeRecentlyPostedScores(fresh);
    ASSERT_EQ(fresh.items->size(), 1u);
    EXPECT_EQ(fresh.items->at(0).valueMajor, 20);
    EXPECT_EQ(Score::RecentlyPostedScores().size(), 1u);

    // A weekly board with duration 1 is over, so a post made now does not belong on it and the
    // list stays empty.
    auto pastWeek = Board(u'w', 2, 1, {});
    Score::MergeRecentlyPostedScores(pastWeek);
    EXPECT_TRUE(pastWeek.items->empty());
    auto allTimeBack = Board(u'a', 2, 3, {});  // only the fetch knows the offset was not 0
    Score::MergeRecentlyPostedScores(allTimeBack);
    EXPECT_EQ(allTimeBack.items->size(), 1u);
}

TEST_F(LeaderboardMergeTest, EachPostIsMixedIntoTheCachedBoardsOnce) {
    for (const char* key : {"lb_a_0_2_5", "lb_w_0_2_5"}) {
        LeaderboardDataWrapper w;
        // Index 3 of the key is the type letter, as in "lb_a_0_2_5".
        w.leaderboardResponse = Board(key[3] == 'a' ? u'a' : u'w', 2, 0, {});
        Score::sLeaderboardResponses()[key] = w;
    }
    Score::AddRecentlyPostedScore(2, 30, 0);
    Score::MixRecentlyPostedScores(5, 2);
    // After 40 s the first post is still recent, so the second mix sees both posts. It must
    // recognise the row it added earlier; otherwise the boards would hold 30, 30, 31.
    now += 40;
    Score::AddRecentlyPostedScore(2, 31, 0);
    Score::MixRecentlyPostedScores(5, 2);
    for (const char* key : {"lb_a_0_2_5", "lb_w_0_2_5"}) {
        SCOPED_TRACE(key);
        const auto& items = *Score::sLeaderboardResponses()[key].leaderboardResponse->items;
        ASSERT_EQ(items.size(), 2u);
        EXPECT_EQ(items[0].valueMajor, 30);
        EXPECT_EQ(items[1].valueMajor, 31);
    }
    Score::MixRecentlyPostedScores(5, 3);  // boards not cached: nothing is made
    // Mixing for mode 3 must not create cache entries; a lookup that inserts missing keys would
    // raise this count.
    EXPECT_EQ(Score::sLeaderboardResponses().size(), 2u);
}

// The fetch merges boards of the current week or all time only when asked with offset 0.
TEST_F(LeaderboardFetchTest, FetchMergesOnlyCurrentBoards) {
    Score::SetScoreUser("Ann");
    Score::AddRecentlyPostedScore(2, 77, 0);
    now += 60;
    // The last case differs from a direct merge: an all-time board with duration 3 takes the post
    // when merged by hand, but the fetch knows the offset it asked for and skips the merge. The
    // second case has no list at all and still ends with one row.
    struct {
        char type;
        int back;
        const char* body;
        size_t rows;
    } cases[] = {
        {'w', 0, R"({"t":"w","m":2,"d":0,"i":[]})", 1},
        {'a', 0, R"({"t":"a","m":2,"d":0})", 1},
        {'w', 1, R"({"t":"w","m":2,"d":1,"i":[]})", 0},
        {'a', 3, R"({"t":"a","m":2,"d":3,"i":[]})", 0},
    };
    Calls calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.RespondWith(200, c.body);
        Fetch(c.type, 2, c.back, calls);
        // The key is built from the same arguments as the fetch, so each case reads its own entry,
        // for example "lb_a_3_2_5" for the last one.
        const auto& e = Entry(Score::getLeaderboardKey(c.type, 5, 2, c.back));
        ASSERT_TRUE(e.leaderboardResponse && e.leaderboardResponse->items);
        EXPECT_EQ(e.leaderboardResponse->items->size(), c.rows);
    }
}

}  // namespace
