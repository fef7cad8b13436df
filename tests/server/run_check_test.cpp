// Checking the runs behind scores: seeds issued on /s.get, posts answered as stored while the run
// is checked, and which runs rank (require and mark), on both storage engines. The verifier here
// is a small stand-in program that answers what the test puts in a file (a verdict, or dying, or
// hanging), so that each reason and each failure of the verifier can be set up; the game's own
// verifier runs on a real record in the game's end-to-end suite.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/run_checks.h"
#include "server/server_fixture.h"
#include "server/storage_engines.h"
#include "server/verify_pool.h"
#include "wire/run_record.h"
#include "wire/score_data.h"
#include "wire/seed_grant.h"

namespace driftace::server::testing {
namespace {

using Json = nlohmann::json;

// Drives a running server over its HTTP endpoints: seeds are fetched for an install, packed into
// run records, posted with scores, and the outcome is read from the board and the console. A shell
// script plays the verifier and reads its verdict from a file at each request, so a test changes
// the outcome by rewriting that file. Verdicts arrive after the post was answered, so tests wait
// for the checks to settle before they change the answer or read a final result. Time is the real
// clock in seconds plus an offset that only the server sees. The last two tests drive the verifier
// pool directly, with no server.
double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Shaped as UUIDs because /s.get refuses other forms: the test below expects `iu=AAAA` to get 400.
const std::string kInstallA = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string kInstallB = "bbbbbbbb-2222-4222-8222-222222222222";

// A verifier that answers every line with the file `answer` beside it: "die" ends it, "hang"
// leaves the line unanswered, anything else is printed as the verdict.
std::filesystem::path writeStandInVerifier(const std::filesystem::path& dir) {
    // The script runs `cat` on the answer file for each input line, not once at its start, so a
    // new answer reaches a verifier that is already running. The 5 second sleep of "hang" has to
    // stay longer than the pool timeouts used here (300, 1000 and 2000 ms), or a hung run would
    // not time out.
    const auto script = dir / "verifier.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "while IFS= read -r line; do\n"
                          << "  a=$(cat '" << (dir / "answer").string() << "')\n"
                          << "  case \"$a\" in die) exit 1;; hang) sleep 5;; *) printf '%s\\n' \"$a\";; esac\n"
                          << "done\n";
    // The temporary stream above closed at the end of its statement, so the script is complete on
    // disk before it is made executable and started.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// Only acceptance, score, install and reason vary. Seed 1 and the empty ticket are sent whatever
// run was asked about, while the death tick of 600 and version 1 agree with the defaults of
// runRecord.
std::string verdictJson(bool accepted, int64_t score, const std::string& install, const std::string& reason) {
    return Json{{"accepted", accepted}, {"score", score},       {"death_tick", 600},   {"sim_version", 1},
                {"seed", 1},            {"install_uid", install}, {"seed_ticket", ""}, {"reason", reason}}
        .dump();
}

// Builds the encoded record as a game would send it. The score and install in it are separate from
// those of the post around it, which lets a test make the two disagree. The tap ticks stay below
// the default death tick of 600.
std::string runRecord(const std::string& install, int64_t score, const SeedGrant& seed, uint32_t deathTick = 600) {
    RunRecord r;
    r.simVersion = 1;
    r.seed = seed.seed;
    r.seedTicket = seed.ticket;
    r.installUid = install;
    r.tapTicks = {30, 90, 200};
    r.score = score;
    r.deathTick = deathTick;
    return EncodeRunRecord(r);
}

// Game 5 and mode 2 are the ones Board asks for. An empty `rr` stands for a post without a record.
// The time passed is the real one, without clockOffset, and it is taken anew on each call; tests
// still expect two calls with the same install, name and value to count as one score.
std::string scoreText(const std::string& install, const std::string& name, int64_t value, const std::string& rr) {
    const ScoreRecordOrigin origin{kApiKey, kSecret, install, wallClock()};
    ScoreData d = ScoreDataHelper::CreateScoreData(5, name, value, 0, 2, origin);
    d.runRecord = rr;
    return ScoreDataHelper::SerializeScoreData(d);
}

class RunCheckTest : public ::testing::TestWithParam<StorageEngine> {
protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so Start is not reached on an engine
        // that is unavailable here.
        if (const std::string why = storageEngineUnavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
    }
    // Called by each test rather than by SetUp, because the verify mode differs between tests and
    // is fixed in the settings the server starts with.
    void Start(VerifyMode mode) {
        ServerSettings s = testSettings();
        s.storage = storageSetting(GetParam(), dir.path());
        s.apps[0].verify = mode;
        s.verifier = writeStandInVerifier(dir.path()).string();
        s.verifyWorkers = 2;
        // Well below the 5 seconds that "hang" sleeps, so a hung check ends by timeout and not by
        // a late answer.
        s.verifyTimeoutMs = 1000;
        s.seedValidSeconds = 3600;
        // Written before the server starts, so the script finds a file from its first line on. The
        // default is a refusal: a test that sets no answer of its own cannot rank a run by
        // accident.
        Answer(verdictJson(false, 0, "", "malformed"));
        // The clock reads clockOffset through `this` on each call, so a test moves the server's
        // time by assigning the member, with no restart.
        server.emplace(s, dir.path() / "data", [this] { return wallClock() + clockOffset; });
    }
    // Replaces the whole file, and the stream closes within the statement. It affects whichever
    // line the verifier reads next, including a run that was posted earlier and is still queued.
    void Answer(const std::string& text) { std::ofstream(dir.path() / "answer") << text << "\n"; }

    // A failed request is reported but yields an empty list, so callers assert the size before
    // they index into it.
    std::vector<SeedGrant> Seeds(const std::string& install, int count) {
        const auto reply = request(server->scorePort(), server->caFile(), "GET",
                                   std::string("/s.get?k=") + kApiKey + "&iu=" + install + "&c=" + std::to_string(count));
        EXPECT_TRUE(reply && reply->status == 200) << (reply ? reply->body : "no reply");
        return reply ? SeedGrantText::Read(reply->body, 10) : std::vector<SeedGrant>{};
    }
    int Post(const std::string& body) {
        // Returns 0 when no reply came, which no HTTP status equals. A 200 says that the post was
        // taken, not that its run ranks.
        const auto reply =
            request(server->messagePort(), server->caFile(), "POST", std::string("/msg.q?t=3005&a=") + kApiKey, body);
        return reply ? reply->status : 0;
    }
    Json Board(const std::string& type = "a") {
        // Type "a" or "w" picks the board. A body that is not JSON gives a discarded value instead
        // of an exception.
        const auto reply = request(server->scorePort(), server->caFile(), "GET", "/l.get?t=" + type + "&g=5&m=2");
        return reply ? Json::parse(reply->body, nullptr, false) : Json();
    }
    // The console's list of runs that do not rank: name -> (state, reason).
    std::map<std::string, std::pair<std::string, std::string>> NotRanked() {
        const auto reply = request(server->adminPort(), server->caFile(), "GET", "/console/api/runs", "",
                                   {std::string("Authorization: Bearer ") + kAdminToken});
        // Keyed by player name, so two runs posted under one name would collapse into one entry;
        // tests give each run its own name.
        std::map<std::string, std::pair<std::string, std::string>> out;
        if (!reply || reply->status != 200) {
            // ASSERT macros need a function returning void, so the failure is recorded by hand and
            // an empty map returned.
            ADD_FAILURE() << "console: " << (reply ? reply->body : "no reply");
            return out;
        }
        const Json body = Json::parse(reply->body);
        for (const auto& r : body["runs"])
            out[r["name"].get<std::string>()] = {r["state"].get<std::string>(), r["reason"].get<std::string>()};
        return out;
    }
    // Waits (bounded) until no run waits for the verifier.
    bool Settled() {
        // Needs a server that checks runs: under VerifyMode::Off runChecker() is null. The wait is
        // bounded by 1000 rounds of 10 ms, about 10 seconds.
        for (int i = 0; i < 1000; ++i) {
            // Both conditions matter: a run can still be pending in the store with no check under
            // way, and a check can still be in flight. The time passed lies 1e6 seconds ahead, far
            // beyond the largest clockOffset used here, 3660.
            const auto pending = server->checks()->pending(10, wallClock() + 1e6);
            if (pending.empty() && server->service().runChecker()->inFlight() == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Members are destroyed in reverse order, so the server goes first, while its folder and the
    // offset its clock reads still exist.
    testing_support::TempDir dir;
    double clockOffset = 0;
    std::optional<RunningServer> server;
};

TEST_P(RunCheckTest, SeedsComeSignedForTheirInstallAndBadRequestsAreRefused) {
    Start(VerifyMode::Require);
    const auto seeds = Seeds(kInstallA, 3);
    ASSERT_EQ(seeds.size(), 3u);
    EXPECT_NE(seeds[0].seed, seeds[1].seed);
    const SeedSigner& signer = server->service().runChecker()->signer();
    for (const auto& g : seeds) {
        // Integers below 2^53 are exact in a double, so a seed survives a JSON reader that keeps
        // numbers as doubles.
        EXPECT_LT(g.seed, uint64_t{1} << 53);
        EXPECT_EQ(g.validSeconds, 3600);
        const auto mine = signer.check(g.ticket, kApiKey, kInstallA, wallClock());
        EXPECT_EQ(mine.verdict, TicketVerdict::Ok);
        EXPECT_EQ(mine.seed, g.seed);
        // A ticket is bound to both install and key: changing either one gives Forged, though the
        // text of the ticket is untouched.
        EXPECT_EQ(signer.check(g.ticket, kApiKey, kInstallB, wallClock()).verdict, TicketVerdict::Forged);
        EXPECT_EQ(signer.check(g.ticket, "otherkey", kInstallA, wallClock()).verdict, TicketVerdict::Forged);
        // One second past the 3600 it is valid for.
        EXPECT_EQ(signer.check(g.ticket, kApiKey, kInstallA, wallClock() + 3601).verdict, TicketVerdict::Expired);
    }
    const std::string a = std::string("/s.get?k=") + kApiKey;
    // Each target has one thing wrong. An unknown key gives 403; a bad or absent install, a count
    // of 0 or 6, an unknown parameter and a repeated one give 400. A count of 5 is accepted, as
    // the next test shows.
    const std::pair<std::string, int> refused[] = {
        {"/s.get?k=nokey&iu=" + kInstallA, 403},      {a + "&iu=AAAA", 400},
        {a, 400},                                     {a + "&iu=" + kInstallA + "&c=6", 400},
        {a + "&iu=" + kInstallA + "&c=0", 400},       {a + "&iu=" + kInstallA + "&x=1", 400},
        {a + "&iu=" + kInstallA + "&c=1&c=2", 400},
    };
    for (const auto& [target, status] : refused) {
        SCOPED_TRACE(target);
        const auto reply = request(server->scorePort(), server->caFile(), "GET", target);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, status);
    }
    // Seeds are the score endpoint's, not the message endpoint's.
    EXPECT_EQ(request(server->messagePort(), server->caFile(), "GET", a + "&iu=" + kInstallA)->status, 404);
}

TEST_P(RunCheckTest, OnlyARunThatReplaysRanksAndTheOthersShowTheirReasonInTheConsole) {
    Start(VerifyMode::Require);
    const auto seeds = Seeds(kInstallA, 5);
    ASSERT_EQ(seeds.size(), 5u);
    SeedGrant forged = seeds[2];
    // Swaps the last character for one that surely differs: '0' becomes '1', and anything else
    // becomes '0'.
    forged.ticket.back() = forged.ticket.back() == '0' ? '1' : '0';
    SeedGrant unknown{seeds[2].seed, "nonsense", 1};
    clockOffset = 60;  // the runs were played after their seeds came

    Answer(verdictJson(true, 50, kInstallA, "ok"));
    ASSERT_EQ(Post(scoreText(kInstallA, "good", 50, runRecord(kInstallA, 50, seeds[0]))), 200);
    // "good" has to be finished before the cases are posted, since "used twice" relies on seeds[0]
    // being spent already.
    ASSERT_TRUE(Settled());

    // `name` is both the posted player name and the key looked up in NotRanked, so it must be
    // unique among the cases.
    struct Case {
        const char* name;
        std::string rr;
        int64_t posted;
        std::string reason;
    };
    // "differs" carries 41 in its record against 40 posted, and "other install" names install B in
    // a post from A. Both use seeds[1], as "late" does further down, and none of them is expected
    // to be refused as a second use.
    const Case cases[] = {
        {"no record", "", 40, run_reason::kNoRecord},
        {"malformed", "not*a*record", 40, run_reason::kMalformed},
        {"differs", runRecord(kInstallA, 41, seeds[1]), 40, run_reason::kScoreDiffers},
        {"other install", runRecord(kInstallB, 40, seeds[1]), 40, run_reason::kOtherInstall},
        {"unknown ticket", runRecord(kInstallA, 40, unknown), 40, run_reason::kUnknownTicket},
        {"forged ticket", runRecord(kInstallA, 40, forged), 40, run_reason::kForgedTicket},
        {"local seed", runRecord(kInstallA, 40, SeedGrant{7, "", 1}), 40, run_reason::kLocalSeed},
        {"too long", runRecord(kInstallA, 40, seeds[3], 60 * 4000), 40, run_reason::kTooLong},
        {"used twice", runRecord(kInstallA, 40, seeds[0]), 40, run_reason::kSeedUsedTwice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A run that will be refused still gets 200: the poster does not learn the outcome from
        // the answer.
        EXPECT_EQ(Post(scoreText(kInstallA, c.name, c.posted, c.rr)), 200);
    }
    // The verifier's own verdict: the run does not replay to its score.
    Answer(verdictJson(false, 12, kInstallA, "score_mismatch"));
    ASSERT_EQ(Post(scoreText(kInstallA, "mismatch", 40, runRecord(kInstallA, 40, seeds[4]))), 200);
    ASSERT_TRUE(Settled());

    for (const std::string type : {"a", "w"}) {
        const Json rows = Board(type)["i"];
        ASSERT_EQ(rows.size(), 1u) << rows.dump();
        EXPECT_EQ(rows[0]["n"], "good");
        EXPECT_EQ(rows[0]["c"], 1);
    }
    const auto listed = NotRanked();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(listed.contains(c.name));
        EXPECT_EQ(listed.at(c.name), std::make_pair(std::string("refused"), c.reason));
    }
    EXPECT_EQ(listed.at("mismatch"), std::make_pair(std::string("refused"), std::string("replay mismatch: score_mismatch")));
    EXPECT_FALSE(listed.contains("good"));

    // A re-post of the ranked score is the same score, not a second use of its seed; an expired
    // ticket does not rank.
    EXPECT_EQ(Post(scoreText(kInstallA, "good", 50, runRecord(kInstallA, 50, seeds[0]))), 200);
    // The seeds were issued at offset 0 and hold for 3600 seconds, so this puts the server 60
    // seconds past their end.
    clockOffset = 3660;
    EXPECT_EQ(Post(scoreText(kInstallA, "late", 40, runRecord(kInstallA, 40, seeds[1]))), 200);
    ASSERT_TRUE(Settled());
    EXPECT_FALSE(NotRanked().contains("good"));
    EXPECT_EQ(NotRanked().at("late").second, run_reason::kExpiredTicket);
    EXPECT_EQ(Board()["i"].size(), 1u);
}

TEST_P(RunCheckTest, RunsWaitInTheStoreWhileTheVerifierFailsAndRankWhenItAnswers) {
    Start(VerifyMode::Require);
    const auto seeds = Seeds(kInstallA, 2);
    ASSERT_EQ(seeds.size(), 2u);
    clockOffset = 60;
    Answer("die");
    ASSERT_EQ(Post(scoreText(kInstallA, "first", 30, runRecord(kInstallA, 30, seeds[0]))), 200);
    Answer("hang");
    // The verifier may read "hang" for the first run too if it has not reached it yet. That
    // changes nothing, as neither answer produces a verdict.
    ASSERT_EQ(Post(scoreText(kInstallA, "second", 20, runRecord(kInstallA, 20, seeds[1]))), 200);
    // Both posts answered; both checks end without a verdict (the hung one at its timeout).
    std::map<std::string, std::pair<std::string, std::string>> waiting;
    for (int i = 0; i < 500; ++i) {
        waiting = NotRanked();
        // Being listed as pending is not enough: the reason is awaited as well, because it shows
        // that the check was tried and failed. The size test comes first, so operator[] adds no
        // entries to a half-filled map.
        if (waiting.size() == 2 && waiting["first"].second == run_reason::kVerifierUnavailable &&
            waiting["second"].second == run_reason::kVerifierUnavailable)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(waiting.at("first"), std::make_pair(std::string("pending"), std::string(run_reason::kVerifierUnavailable)));
    EXPECT_EQ(waiting.at("second"), waiting.at("first"));
    EXPECT_TRUE(Board()["i"].empty());

    // Still waiting after a restart; a verifier that answers again ranks them once they have
    // waited longer than a check may take.
    server->restart();
    // One answer serves both runs: 30 matches the post of "first" but not the 20 of "second".
    Answer(verdictJson(true, 30, kInstallA, "ok"));
    // At an unchanged clock the waiting runs are still too young to be taken up again, so the
    // board stays empty.
    server->service().runChecker()->sweep();
    EXPECT_TRUE(Board()["i"].empty());
    // Ten seconds against a verifier timeout of one, so the next sweep takes both runs up.
    clockOffset += 10;
    server->service().runChecker()->sweep();
    // Ends at the first row on the board; Settled then waits for the other run, whose refusal
    // never shows there.
    for (int i = 0; i < 1000 && Board()["i"].empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(Settled());
    const Json rows = Board()["i"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["n"], "first");
    // The stand-in's verdict names score 30: the other run's replay disagrees with its post.
    EXPECT_EQ(NotRanked().at("second").second, run_reason::kScoreDiffers);
}

TEST_P(RunCheckTest, UnderMarkEveryScoreRanksAndACheckedRunIsMarked) {
    Start(VerifyMode::Mark);
    const auto seeds = Seeds(kInstallA, 1);
    ASSERT_EQ(seeds.size(), 1u);
    clockOffset = 60;
    Answer(verdictJson(true, 50, kInstallA, "ok"));
    ASSERT_EQ(Post(scoreText(kInstallA, "checked", 50, runRecord(kInstallA, 50, seeds[0]))), 200);
    ASSERT_EQ(Post(scoreText(kInstallB, "unchecked", 70, "")), 200);
    ASSERT_TRUE(Settled());
    const Json rows = Board()["i"];
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["n"], "unchecked");
    // The mark is left out for an unchecked score, not sent as 0.
    EXPECT_FALSE(rows[0].contains("c"));
    EXPECT_EQ(rows[1]["n"], "checked");
    EXPECT_EQ(rows[1]["c"], 1);
}

// A server that does not check runs stores a post carrying a run record as the same score.
TEST_P(RunCheckTest, WithoutCheckingTheRunRecordPairIsIgnored) {
    Start(VerifyMode::Off);
    EXPECT_EQ(server->service().runChecker(), nullptr);
    const SeedGrant seed{5, "", 1};
    const std::string with = scoreText(kInstallA, "Ann", 44, runRecord(kInstallA, 44, seed));
    // Makes sure the post really carries the pair, since otherwise the test would pass with
    // nothing to ignore.
    ASSERT_NE(with.find(",rr="), std::string::npos);
    EXPECT_EQ(Post(with), 200);
    EXPECT_EQ(Post(scoreText(kInstallA, "Ann", 44, "")), 200);
    // The post with the record and the one without count as one score, so the record plays no part
    // in telling duplicates apart.
    EXPECT_EQ(server->storage().counts().scores, 1);
    const Json rows = Board()["i"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].contains("c"));
    EXPECT_EQ(request(server->scorePort(), server->caFile(), "GET",
                      std::string("/s.get?k=") + kApiKey + "&iu=" + kInstallA)
                  ->status,
              404);
}

// Runs each TEST_P above once per engine in the list.
INSTANTIATE_TEST_SUITE_P(Engines, RunCheckTest, kStorageEngines, storageEngineName);

// The pool on its own: a verifier that hangs or dies costs the run its verdict, not the pool.
TEST(VerifyPoolTest, AHungOrDeadVerifierIsReplacedAndTheQueueIsBounded) {
    testing_support::TempDir dir;
    const auto program = writeStandInVerifier(dir.path()).string();
    const auto answer = [&](const std::string& text) { std::ofstream(dir.path() / "answer") << text << "\n"; };
    // One verifier, room for two queued runs and a timeout of 300 ms. With a single verifier the
    // starts can be counted exactly.
    VerifyPool pool(program, 1, 2, std::chrono::milliseconds(300));
    // Submits one run and blocks until its callback has fired, so runs go through one at a time
    // and the promise captured by reference is still there when it is set.
    const auto ask = [&] {
        std::promise<std::optional<Verdict>> got;
        auto future = got.get_future();
        EXPECT_TRUE(pool.submit("AAAA", [&](std::optional<Verdict> v) { got.set_value(std::move(v)); }));
        return future.get();
    };
    answer(verdictJson(true, 9, kInstallA, "ok"));
    auto v = ask();
    ASSERT_TRUE(v);
    EXPECT_TRUE(v->accepted);
    EXPECT_EQ(v->score, 9);
    EXPECT_EQ(v->installUid, kInstallA);
    // Three ways to give no verdict: silence beyond the timeout, an exit, and a line that does not
    // parse. Each gives an empty optional, which is distinct from a verdict that refuses.
    for (const char* bad : {"hang", "die", "not json"}) {
        SCOPED_TRACE(bad);
        answer(bad);
        EXPECT_FALSE(ask());
    }
    // A refusal is a proper verdict, so the verifier stays in use and the count below remains 1 +
    // 3 = 4.
    answer(verdictJson(false, 3, kInstallA, "no_death"));
    v = ask();
    ASSERT_TRUE(v);
    EXPECT_EQ(v->reason, "no_death");
    EXPECT_EQ(pool.starts(), 4);  // the first, and one after each failure

}

TEST(VerifyPoolTest, ARunThatDoesNotFitTheQueueIsRefusedAtOnce) {
    testing_support::TempDir dir;
    const auto program = writeStandInVerifier(dir.path()).string();
    std::ofstream(dir.path() / "answer") << "hang\n";
    // Declared outside the pool's scope because callbacks still add to it while the pool is being
    // destroyed, and atomic because they may run on the pool's threads.
    std::atomic<int> unanswered{0};
    {
        VerifyPool pool(program, 1, 2, std::chrono::milliseconds(2000));
        ASSERT_TRUE(pool.submit("AAAA", [&](std::optional<Verdict> v) { unanswered += !v; }));
        // Waits until the verifier has taken the first run. Were it still queued, it would hold
        // one of the two places and the third submit would be refused.
        for (int i = 0; i < 1000 && pool.queued() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_TRUE(pool.submit("AAAA", [&](std::optional<Verdict> v) { unanswered += !v; }));
        EXPECT_TRUE(pool.submit("AAAA", [&](std::optional<Verdict> v) { unanswered += !v; }));
        // A refused run is reported by the return value alone; its callback must not fire, not
        // even when the pool ends.
        EXPECT_FALSE(pool.submit("AAAA", [&](std::optional<Verdict>) { ADD_FAILURE() << "a refused run was run"; }));
        EXPECT_EQ(pool.room(), 0u);
    }
    // Ending the pool answers every run it took, without a verdict.
    EXPECT_EQ(unanswered, 3);
}

}  // namespace
}  // namespace driftace::server::testing
