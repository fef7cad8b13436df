// Seeds the score server issues for runs: fetched ahead in the background, handed out once each
// without waiting, kept in the store across a relaunch without a network, dropped near expiry.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "score_fixture.h"
#include "scores/run_seeds.h"
#include "scores/score.h"
#include "support/https_server.h"
#include "support/temp_dir.h"
#include "wire/seed_grant.h"

using driftace::IssuedSeed;
using driftace::RunSeeds;
using driftace::Score;
using driftace::SeedGrant;
using driftace::SeedGrantText;
using testing_support::HttpsTestServer;
using namespace score_test;

namespace {

class RunSeedsTest : public ScoreEngineTest {
protected:
    void SetUp() override {
        ScoreEngineTest::SetUp();
        ASSERT_TRUE(server.ok());
        server.SetResponder([this](const HttpsTestServer::Request& r) {
            HttpsTestServer::Response out;
            ++requests;
            lastTarget = r.target;
            if (failing) {
                out.status = 503;
                return out;
            }
            if (r.path != "/s.get") {
                out.status = 404;
                return out;
            }
            const int count = std::stoi(r.params.find("c")->second);
            std::vector<SeedGrant> grants;
            for (int i = 0; i < count; ++i) {
                ++issued;
                grants.push_back({static_cast<uint64_t>(1000 + issued), "t" + std::to_string(issued.load()), validFor});
            }
            out.body = SeedGrantText::Write(grants);
            return out;
        });
    }
    void Connect() {
        SetServers(server.baseUrl(), server.baseUrl());
        AddHttp(server);
    }
    bool Settled() {
        return RunUntil([] { return !RunSeeds::FetchInFlight(); });
    }

    HttpsTestServer server;
    std::atomic<int> requests{0};
    std::atomic<int> issued{0};
    std::atomic<bool> failing{false};
    std::string lastTarget;
    double validFor = 7200;
};

TEST_F(RunSeedsTest, SeedsAreFetchedAheadAndEachIsHandedOutOnce) {
    Connect();
    EXPECT_EQ(Score::TakeRunSeed(), std::nullopt);  // none held yet: never waits
    ASSERT_TRUE(Settled());
    EXPECT_EQ(lastTarget, std::string("/s.get?k=") + kApiKey + "&iu=" + kInstallUid + "&c=3");
    EXPECT_EQ(RunSeeds::Held().size(), 3u);

    EXPECT_EQ(Score::TakeRunSeed(), (IssuedSeed{1001, "t1"}));
    ASSERT_TRUE(Settled());  // the used one is replaced
    EXPECT_EQ(lastTarget.substr(lastTarget.size() - 4), "&c=1");
    EXPECT_EQ(Score::TakeRunSeed(), (IssuedSeed{1002, "t2"}));
    EXPECT_EQ(Score::TakeRunSeed(), (IssuedSeed{1003, "t3"}));
    EXPECT_EQ(Score::TakeRunSeed(), (IssuedSeed{1004, "t4"}));
}

TEST_F(RunSeedsTest, HeldSeedsSurviveARelaunchOfflineUntilTheyNearExpiry) {
    testing_support::TempDir dir;
    const std::string store = dir.file("prefs");
    StartEngine(store);
    Connect();
    Score::TakeRunSeed();
    ASSERT_TRUE(Settled());
    ASSERT_EQ(RunSeeds::Held().size(), 3u);
    Score::TakeRunSeed();  // t1 is gone for good, even when the refill never lands
    engine_.reset();

    // Relaunch with no server reachable.
    RunSeeds::ResetForTests();
    StartEngine(store);
    SetServers("https://127.0.0.1:1", "https://127.0.0.1:1");
    EXPECT_EQ(Score::TakeRunSeed(), (IssuedSeed{1002, "t2"}));
    ASSERT_TRUE(Settled());
    // Too close to expiry to finish a run and post it: dropped, also from the store.
    now += validFor - RunSeeds::kSpareSeconds + 1;
    EXPECT_EQ(Score::TakeRunSeed(), std::nullopt);
    EXPECT_EQ(prefs().GetString(RunSeeds::PrefRunSeeds), "");
}

TEST_F(RunSeedsTest, AFailedFetchIsRetriedOnlyAfterAPause) {
    Connect();
    failing = true;
    Score::TakeRunSeed();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(requests, 1);
    Score::TakeRunSeed();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(requests, 1);
    now += RunSeeds::kRetrySeconds;
    Score::TakeRunSeed();
    ASSERT_TRUE(Settled());
    EXPECT_EQ(requests, 2);
    EXPECT_TRUE(RunSeeds::Held().empty());
}

}  // namespace
