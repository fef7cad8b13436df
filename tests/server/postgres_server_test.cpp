// Two servers on one PostgreSQL database, as behind a load balancer: a re-post that reaches the
// other server still counts once, a server's own post shows on its boards at once, and another
// server's post shows once the cached board has aged out.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/postgres_test_db.h"
#include "server/server_fixture.h"
#include "wire/score_data.h"

// A namespace of its own: unity builds merge this file with the other server tests.
namespace driftace::server::testing::two_servers {
namespace {

using Json = nlohmann::json;

double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string scoreText(const std::string& install, const std::string& name, int64_t value) {
    const ScoreRecordOrigin origin{kApiKey, kSecret, install, wallClock()};
    return ScoreDataHelper::SerializeScoreData(ScoreDataHelper::CreateScoreData(5, name, value, 0, 2, origin));
}

class TwoServersOneCluster : public ::testing::Test {
protected:
    static constexpr int kBoardMaxAgeMs = 300;

    void SetUp() override {
        if (const std::string why = postgresUnavailable(); !why.empty()) GTEST_SKIP() << why;
        ServerSettings settings = testSettings();
        settings.storage = PostgresTestDatabases::instance().urlFor(dir.path());
        settings.boardMaxAgeMs = kBoardMaxAgeMs;
        a = std::make_unique<RunningServer>(settings, dir.path() / "a");
        b = std::make_unique<RunningServer>(settings, dir.path() / "b");
    }

    static int postScore(RunningServer& server, const std::string& body) {
        const auto reply =
            request(server.messagePort(), server.caFile(), "POST", std::string("/msg.q?t=3005&a=") + kApiKey, body);
        return reply ? reply->status : 0;
    }
    static Json allTime(RunningServer& server) {
        const auto reply = request(server.scorePort(), server.caFile(), "GET", "/l.get?t=a&g=5&m=2");
        return reply && reply->status == 200 ? Json::parse(reply->body)["i"] : Json();
    }
    // The first row's name within `limit`, polling; "" when the board stayed empty.
    static std::string topNameWithin(RunningServer& server, const std::string& expected,
                                     std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string top;
        do {
            const Json rows = allTime(server);
            top = rows.is_array() && !rows.empty() ? rows[0]["n"].get<std::string>() : "";
            if (top == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < deadline);
        return top;
    }

    testing_support::TempDir dir;
    std::unique_ptr<RunningServer> a, b;
};

TEST_F(TwoServersOneCluster, RepostsCountOnceAndBoardsCatchUpWithinTheirMaximumAge) {
    EXPECT_TRUE(allTime(*b).empty());  // b caches the empty board

    const std::string ann = scoreText("aaaaaaaa-1111-4111-8111-111111111111", "Ann", 40);
    ASSERT_EQ(postScore(*a, ann), 200);
    EXPECT_EQ(topNameWithin(*a, "Ann", std::chrono::milliseconds(0)), "Ann");  // a's own write: at once
    // b learns of it when its cached board ages out.
    EXPECT_EQ(topNameWithin(*b, "Ann", std::chrono::milliseconds(kBoardMaxAgeMs * 10)), "Ann");

    // The game re-posts after a lost answer; the balancer sends it to the other server.
    ASSERT_EQ(postScore(*b, ann), 200);
    EXPECT_EQ(a->storage().counts().scores, 1);
    EXPECT_EQ(b->storage().counts().scores, 1);

    ASSERT_EQ(postScore(*b, scoreText("bbbbbbbb-2222-4222-8222-222222222222", "Bob", 90)), 200);
    EXPECT_EQ(topNameWithin(*b, "Bob", std::chrono::milliseconds(0)), "Bob");
    EXPECT_EQ(topNameWithin(*a, "Bob", std::chrono::milliseconds(kBoardMaxAgeMs * 10)), "Bob");
    const Json rows = allTime(*a);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["n"], "Ann");
    EXPECT_EQ(rows[1]["r"], 2);
}

}  // namespace
}  // namespace driftace::server::testing::two_servers
