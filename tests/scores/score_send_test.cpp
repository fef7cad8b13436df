// Sending the queue against an HTTPS server on loopback: the request URL and bodies, order and
// pacing, a failing post, the log lines, the store after each result, and a restart in between.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "score_fixture.h"
#include "scores/score.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

using driftace::BulkDeliveryWrapperHelper;
using driftace::LeaderboardDataWrapper;
using driftace::LeaderboardResponse;
using driftace::Score;
using driftace::ScoreDataHelper;
using testing_support::HttpsTestServer;
using testing_support::LogCapture;
using namespace score_test;

namespace {

// Each test gets its own loopback server and log capture. A test picks the server's answer, queues
// scores, runs frames until enough "ScoreCallback " lines were logged, then compares the requests,
// the log, the stored text and the queue in memory.
class ScoreSendTest : public ScoreEngineTest {
protected:
    // The base set-up comes first: it builds the engine that AddHttp adds to, and it points both
    // server settings at port 1, which SetServers then replaces.
    void SetUp() override {
        ScoreEngineTest::SetUp();
        ASSERT_TRUE(server.ok());
        SetServers(server.baseUrl(), server.baseUrl());
        // The HTTP client is a module of the current engine, so a test that calls StartEngine
        // again has to call AddHttp again too.
        AddHttp(server);
        Score::SetGame(5);
    }
    // The run's end as the controller does it.
    static void QueueAndProcess(int score) {
        Score::AddScoreToQueue(2, score, 0);
        // Ageing runs before the cap so that expired scores don't count towards the five. With six
        // scores of a mode, one of them expired, capping first would drop the lowest and ageing
        // then the expired one, leaving four instead of five.
        Score::RemoveOldScoresFromQueue();
        Score::CheckQueueAndRemoveLowest();
        Score::ProcessScores();
    }
    // Counts the results applied so far. The tests wait on this number because IsProcessingScore
    // is already false while posts are still under way.
    size_t CallbackLines() const {
        size_t n = 0;
        for (const auto& l : log.lines()) n += l.starts_with("ScoreCallback ");
        return n;
    }
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& l : log.lines())
            if (l.starts_with(prefix)) out.push_back(l);
        return out;
    }
    // Builds the text the store should hold for these entries: their serialized forms joined by
    // "|", with none at either end, so two entries give "A|B" and an empty list gives "".
    static std::string TextOf(const std::vector<driftace::ScoreQueueEntry>& entries) {
        std::string s;
        for (size_t i = 0; i < entries.size(); ++i)
            s += (i ? "|" : "") + BulkDeliveryWrapperHelper::SerializeWithScoreData(entries[i]);
        return s;
    }

    HttpsTestServer server;
    // Captures from the fixture's construction on, so lines logged during SetUp are in it as well;
    // a test that compares the whole log relies on SetUp logging nothing.
    LogCapture log;
};

TEST_F(ScoreSendTest, EmptyQueueLogsOneLineAndWritesNothing) {
    Score::ProcessScores();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ProcessScores cnt:0 p:False"});
    // An untouched store has no key at all, unlike a queue that was sent to the end, which leaves
    // the key with an empty text.
    EXPECT_FALSE(prefs().HasKey("ScoreQueue"));
    EXPECT_FALSE(Score::IsProcessingScore());
}

TEST_F(ScoreSendTest, BatchPostsInOrderAndAppliesEachResult) {
    // Atomic, so the count holds even if the responder runs on another thread than the test.
    std::atomic<int> seen{0};
    server.SetResponder([&](const HttpsTestServer::Request&) {
        HttpsTestServer::Response r;
        // Just the second post fails, which shows that a failure in the middle neither ends the
        // batch nor removes its score.
        if (++seen == 2) r.status = 500;
        return r;
    });
    for (int s : {11, 22, 33}) Score::AddScoreToQueue(2, s, 0);
    // Copied before sending, because delivered entries leave the queue and their ids and records
    // are needed for the comparisons below.
    const auto queued = Score::QueuedScores();

    Score::ProcessScores();
    // The store holds the whole batch before anything is sent; the first post is already out.
    EXPECT_EQ(prefs().GetString("ScoreQueue"), TextOf(queued));
    EXPECT_FALSE(Score::IsProcessingScore());
    EXPECT_EQ(Lines("postData:").size(), 1u);

    std::vector<std::string> storeAfterResult;
    std::vector<size_t> postsAtResult;
    ASSERT_TRUE(RunUntil([&] {
        // RunUntil may call this twice per frame, so a snapshot is taken only when there are more
        // callback lines than snapshots. Two results within one frame would both record the later
        // state and fail the {1, 2, 3} check below.
        while (storeAfterResult.size() < CallbackLines()) {
            storeAfterResult.push_back(prefs().GetString("ScoreQueue"));
            postsAtResult.push_back(Lines("postData:").size());
        }
        return storeAfterResult.size() == 3;
    }));

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(requests[i].method, "POST");
        EXPECT_EQ(requests[i].target, std::string("/msg.q?t=3005&a=") + kApiKey);
        EXPECT_EQ(requests[i].body, ScoreDataHelper::SerializeScoreData(queued[i].o));
    }
    // Each post goes out only after the previous result was applied.
    EXPECT_EQ(postsAtResult, (std::vector<size_t>{1, 2, 3}));
    // Delivering 11 leaves 22 and 33 stored, the failure of 22 changes nothing, and delivering 33
    // leaves 22 alone.
    EXPECT_EQ(storeAfterResult, (std::vector<std::string>{TextOf({queued[1], queued[2]}),
                                                          TextOf({queued[1], queued[2]}), TextOf({queued[1]})}));

    EXPECT_EQ(Lines("ProcessScores"), (std::vector<std::string>{"ProcessScores cnt:3 p:False", "ProcessScores:false"}));
    EXPECT_EQ(Lines("postData:"),
              (std::vector<std::string>{"postData:" + requests[0].body, "postData:" + requests[1].body,
                                        "postData:" + requests[2].body}));
    EXPECT_EQ(Lines("ScoreCallback"),
              (std::vector<std::string>{"ScoreCallback Delivered:" + queued[0].uid.ToString(),
                                        "ScoreCallback Failed:" + queued[1].uid.ToString(),
                                        "ScoreCallback Delivered:" + queued[2].uid.ToString()}));
    const auto errors = Lines("There was an error posting the high score: ");
    ASSERT_EQ(errors.size(), 1u);
    // Some reason must follow the fixed prefix; its wording is left open.
    EXPECT_NE(errors[0], "There was an error posting the high score: ");

    const auto left = Score::QueuedScores();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].uid, queued[1].uid);
    // A failed score goes back to Pending rather than keeping a failed status, so it can go out
    // with a later batch.
    EXPECT_EQ(left[0].status, driftace::BulkDeliveryWrapperStatus::Pending);
    EXPECT_EQ(Score::RecentlyPostedScores().size(), 2u);
}

// A redirect is no delivery: the score stays queued and stored, and is not merged into a board.
TEST_F(ScoreSendTest, ARedirectLeavesTheScoreQueued) {
    // The server does answer here, so the failure has to come from the status and not from a
    // broken connection.
    server.RespondWith(302, "");
    QueueAndProcess(21);
    ASSERT_TRUE(RunUntil([&] { return CallbackLines() == 1; }));
    const auto queued = Score::QueuedScores();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(Lines("ScoreCallback"), std::vector<std::string>{"ScoreCallback Failed:" + queued[0].uid.ToString()});
    EXPECT_EQ(prefs().GetString("ScoreQueue"), TextOf(queued));
    EXPECT_TRUE(Score::RecentlyPostedScores().empty());
}

TEST_F(ScoreSendTest, SuccessRemembersTheScoreAndMergesItIntoTheCurrentBoardsOnly) {
    LeaderboardResponse board;
    board.modeId = 2;
    board.type = u'a';
    // The list is present but empty: rows() below reads through it, and a count of 0 then means
    // that nothing was merged.
    board.items.emplace();
    auto weekly = board;
    weekly.type = u'w';
    auto pastWeek = weekly;
    pastWeek.duration = 1;
    auto mode1 = board;
    mode1.modeId = 1;
    // The last board holds the same response as the first, so the 6 in its key is all that marks
    // it as another game's. The first element names std::pair so that the braced ones after it
    // convert to its type.
    for (auto [key, b] : {std::pair{"lb_a_0_2_5", board},
                          {"lb_w_0_2_5", weekly},
                          {"lb_w_1_2_5", pastWeek},
                          {"lb_a_0_1_5", mode1},
                          {"lb_a_0_2_6", board}}) {
        LeaderboardDataWrapper w;
        w.status = LeaderboardDataWrapper::Status::Success;
        w.leaderboardResponse = b;
        Score::sLeaderboardResponses()[key] = w;
    }
    // Set before queueing, since a record takes the user name at the moment it is added.
    Score::SetScoreUser("Ann");
    QueueAndProcess(77);
    ASSERT_TRUE(RunUntil([&] { return CallbackLines() == 1; }));

    ASSERT_EQ(Score::RecentlyPostedScores().size(), 1u);
    const auto rows = [](const char* key) {
        return Score::sLeaderboardResponses()[key].leaderboardResponse->items->size();
    };
    EXPECT_EQ(rows("lb_a_0_2_5"), 1u);
    EXPECT_EQ(rows("lb_w_0_2_5"), 1u);
    EXPECT_EQ(rows("lb_w_1_2_5"), 0u);
    EXPECT_EQ(rows("lb_a_0_1_5"), 0u);
    EXPECT_EQ(rows("lb_a_0_2_6"), 0u);
    const auto& row = Score::sLeaderboardResponses()["lb_w_0_2_5"].leaderboardResponse->items->at(0);
    EXPECT_EQ(row.valueMajor, 77);
    EXPECT_EQ(row.userName, "Ann");
    EXPECT_EQ(prefs().GetString("ScoreQueue"), "");
}

TEST_F(ScoreSendTest, FailedScoreWaitsInTheStoreAcrossARestartAndGoesOutAfterTheNextRun) {
    testing_support::TempDir dir;
    const std::string path = dir.file("prefs.db");
    StartEngine(path);
    AddHttp(server);
    // The comma and the equals sign are separators of the record text, so the name must come back
    // whole from the store for the bodies to match.
    Score::SetScoreUser("Zoë, the \"fast\" = one");
    server.RespondWith(500, "down");
    QueueAndProcess(12);
    ASSERT_TRUE(RunUntil([&] { return CallbackLines() == 1; }));
    const auto first = Score::QueuedScores();
    ASSERT_EQ(first.size(), 1u);
    const std::string firstBody = server.requests()[0].body;

    // Quit and start again the next day; loading sends nothing.
    engine_.reset();
    // One day on is well within the seven days after which scores age out, so the 12 survives the
    // ageing step of the next QueueAndProcess.
    now += 86400;
    server.ClearRequests();
    server.RespondWith(200, "1");
    StartEngine(path);
    AddHttp(server);
    Score::SetGame(5);
    Score::SetScoreUser("Zoë, the \"fast\" = one");
    Score::ReadScoreQueueFromPrefs();
    ASSERT_EQ(Score::QueueSize(), 1u);
    for (int i = 0; i < 30; ++i) eng().RunFrame(1.0f / 60);
    EXPECT_EQ(server.requestCount(), 0u);

    // Without this the failure line of the first launch would count, and the wait for two results
    // would end after one.
    log.Clear();
    QueueAndProcess(34);
    ASSERT_TRUE(RunUntil([&] { return CallbackLines() == 2; }));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].body, firstBody);  // same record, same hash of its own day
    EXPECT_NE(ScoreDataHelper::DeserializeScoreData(requests[1].body)->hash,
              ScoreDataHelper::DeserializeScoreData(firstBody)->hash);
    EXPECT_EQ(Score::QueueSize(), 0u);
    EXPECT_EQ(prefs().GetString("ScoreQueue", "<absent>"), "");
    engine_.reset();
    // Opened after the engine is gone, so this reads what reached the file and not a value held in
    // memory.
    engine::PrefStore reopened(path);
    EXPECT_EQ(reopened.GetString("ScoreQueue", "<absent>"), "");
}

TEST_F(ScoreSendTest, ReloadStopsABatchAndTheUnconfirmedScoresStayQueued) {
    for (int s : {5, 6, 7}) Score::AddScoreToQueue(2, s, 0);
    Score::ProcessScores();
    // Destroying the old host ends the sending task it carried. The first post is already out by
    // then, but a score leaves the queue only on a result, so all three stay.
    BuildHostScene();  // the next run reloads the scene before any result arrived
    for (int i = 0; i < 30; ++i) eng().RunFrame(1.0f / 60);
    EXPECT_EQ(CallbackLines(), 0u);
    EXPECT_EQ(Score::QueueSize(), 3u);
    EXPECT_EQ(prefs().GetString("ScoreQueue"), TextOf(Score::QueuedScores()));
}

TEST_F(ScoreSendTest, NoHostLeavesTheScoresQueuedAndTheClientUsable) {
    // From here host_ points at a destroyed component and must not be used until BuildHostScene
    // sets it again.
    eng().scene().Destroy(host_->gameObject());
    Score::AddScoreToQueue(2, 9, 0);
    Score::ProcessScores();
    EXPECT_FALSE(Score::IsProcessingScore());
    EXPECT_TRUE(log.Contains("ProcessScores no host"));
    EXPECT_TRUE(log.Contains("ProcessScores:false"));
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_EQ(Score::QueueSize(), 1u);

    BuildHostScene();
    // Nothing is added again: the score delivered here is the one kept from the call without a
    // host.
    Score::ProcessScores();
    ASSERT_TRUE(RunUntil([&] { return CallbackLines() == 1; }));
    EXPECT_EQ(Score::QueueSize(), 0u);
}

TEST_F(ScoreSendTest, ScoreComponentBecomesTheHostWhenItStarts) {
    eng().scene().Destroy(host_->gameObject());
    // No Init call follows, so the client can get its host only from this component's own start.
    eng().scene().Create("Scores").AddComponent<Score>();
    eng().RunFrame(1.0f / 60);  // starts the component
    Score::AddScoreToQueue(2, 9, 0);
    Score::ProcessScores();
    ASSERT_TRUE(RunUntil([&] { return CallbackLines() == 1; }));
    EXPECT_FALSE(log.Contains("ProcessScores no host"));
    EXPECT_EQ(Score::QueueSize(), 0u);
}

TEST_F(ScoreSendTest, AStoredNameWithLineBreaksKeepsItsPostDataLineWhole) {
    Score::SetScoreUser("Ana\nBo\x1b[2J\tCy");
    QueueAndProcess(12);
    ASSERT_TRUE(RunUntil([&] { return CallbackLines() == 1; }));
    const auto posts = Lines("postData:");
    ASSERT_EQ(posts.size(), 1u);
    // The log line shows the control characters as visible escapes, while the posted body checked
    // next carries the raw ones.
    EXPECT_NE(posts[0].find(",n=Ana\\nBo\\x1b[2J\\tCy,"), std::string::npos) << posts[0];
    EXPECT_NE(server.requests()[0].body.find(",n=Ana\nBo\x1b[2J\tCy,"), std::string::npos);  // the record as it was
    for (const auto& line : log.lines()) EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << line;
}

TEST_F(ScoreSendTest, DirectPostUsesTheNameAsGivenAndTouchesNoQueue) {
    host_->StartTask(Score::Send(5, "", 8, 1, 3));
    ASSERT_TRUE(RunUntil([&] { return Score::RecentlyPostedScores().size() == 1; }));
    ASSERT_EQ(server.requestCount(), 1u);
    // The empty name is sent as it is; queueing without a user name would have put "anonymous"
    // there.
    EXPECT_EQ(server.requests()[0].body.rfind("t=r,n=,iu=", 0), 0u);
    EXPECT_EQ(Score::QueueSize(), 0u);
    EXPECT_FALSE(prefs().HasKey("ScoreQueue"));
}

// What the store kept goes out when the game starts, and a failed batch is tried again after a
// wait that doubles while the server keeps failing and starts short again once it answers.
TEST_F(ScoreSendTest, QueuedScoresGoOutAtLaunchAndAgainWithBackoffUntilTheServerTakesThem) {
    for (int s : {7, 9}) Score::AddScoreToQueue(2, s, 0);
    // Adding a score does not write the store, so without this the reset below would lose both.
    Score::WriteScoreQueueToPrefs();
    const auto stored = Score::QueuedScores();
    Score::ResetForTests();  // a relaunch on the same store
    Score::SetClockForTests([this] { return now; });
    Score::Init(*host_);
    Score::SetGame(5);
    Score::ReadScoreQueueFromPrefs();
    server.RespondWith(500, "down");
    Score::SendQueuedAtLaunch();
    ASSERT_TRUE(RunUntil([&] { return CallbackLines() == 2; }));
    EXPECT_EQ(server.requestCount(), 2u) << "at launch, before any run";
    EXPECT_TRUE(Score::IsRetryArmed());

    // Each try waits its game time, then posts the whole queue again.
    struct Try {
        float wait;   // seconds of game time before it
        int status;   // the server's answer to it
    };
    // The first wait is 15 s; the 500 after it doubles the wait to 30 s, and the 200 then returns
    // it to RETRY_FIRST_SECONDS.
    const Try tries[] = {{15, 500}, {30, 200}};
    // Counts requests and callback lines alike, as each try posts both scores and adds two of
    // each.
    size_t seen = 2;
    for (const Try& t : tries) {
        SCOPED_TRACE(t.wait);
        EXPECT_FLOAT_EQ(Score::NextRetryWait(), t.wait);
        server.RespondWith(t.status, t.status == 200 ? "1" : "down");
        // Stops half a second of game time short of the wait: 15 * 60 - 30 = 870 frames, or 14.5
        // s. The 200 frames allowed afterwards cover the rest of the wait and both posts.
        const int early = static_cast<int>(t.wait * 60) - 30;
        for (int i = 0; i < early; ++i) eng().RunFrame(1.0f / 60);
        EXPECT_EQ(server.requestCount(), seen) << "not before its wait";
        ASSERT_TRUE(RunUntil([&] { return server.requestCount() == seen + 2 && CallbackLines() == seen + 2; }, 200));
        seen += 2;
    }
    EXPECT_EQ(Score::QueueSize(), 0u);
    EXPECT_EQ(prefs().GetString("ScoreQueue", "<absent>"), "");
    EXPECT_FALSE(Score::IsRetryArmed());
    EXPECT_FLOAT_EQ(Score::NextRetryWait(), Score::RETRY_FIRST_SECONDS) << "short again after a success";
    // Runs 1200 frames, 20 s of game time, which is longer than the first wait of 15 s, so a retry
    // still armed would have posted by now.
    for (int i = 0; i < 60 * 20; ++i) eng().RunFrame(1.0f / 60);
    Score::SendQueuedAtLaunch();  // the next scene start of the same launch
    EXPECT_EQ(server.requestCount(), seen) << "nothing more to send";
    EXPECT_EQ(server.requests()[0].body, ScoreDataHelper::SerializeScoreData(stored[0].o));
}

}  // namespace
