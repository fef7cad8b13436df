// The server over real TLS: what it accepts and stores, what it refuses (with nothing stored),
// ranking on both boards, tracking records of every kind, restarts, /stats, slow clients.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/server_fixture.h"
#include "server/storage_engines.h"
#include "wire/encryption.h"
#include "wire/record_helpers.h"
#include "wire/score_data.h"

namespace driftace::server::testing {
namespace {

using Json = nlohmann::json;

double wallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string scoreText(const std::string& install, const std::string& name, int64_t value, int32_t mode = 2,
                      int32_t game = 5, const std::string& secret = kSecret) {
    const ScoreRecordOrigin origin{kApiKey, secret, install, wallClock()};
    return ScoreDataHelper::SerializeScoreData(ScoreDataHelper::CreateScoreData(game, name, value, 0, mode, origin));
}

std::string encrypt(const std::string& text, const std::string& apiKey = kApiKey, const std::string& secret = kSecret) {
    const auto key = Encryption::getKeyBytes(apiKey, secret);
    const auto bytes =
        Encryption::EncryptBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), key);
    return std::string(bytes->begin(), bytes->end());
}

const std::string kInstallA = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string kInstallB = "bbbbbbbb-2222-4222-8222-222222222222";
const std::string kInstallC = "cccccccc-3333-4333-8333-333333333333";

// Runs on each storage engine.
class ServerTest : public ::testing::TestWithParam<StorageEngine> {
protected:
    ServerTest() : server(settingsOn(GetParam()), dir.path() / "data", [this] { return wallClock() + clockOffset; }) {}
    void SetUp() override {
        if (const std::string why = storageEngineUnavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
    }
    ServerSettings settingsOn(StorageEngine engine) const {
        ServerSettings s = testSettings();
        s.storage = storageSetting(engine, dir.path());
        return s;
    }

    std::optional<Reply> post(const std::string& target, const std::string& body) {
        return request(server.messagePort(), server.caFile(), "POST", target, body);
    }
    std::optional<Reply> postScore(const std::string& body) {
        return post(std::string("/msg.q?t=3005&a=") + kApiKey, body);
    }
    std::optional<Reply> postTracking(const std::string& text) {
        return post(std::string("/msg.q?t=5004&a=") + kApiKey, encrypt(text));
    }
    Json board(const std::string& query, int expectStatus = 200) {
        auto reply = request(server.scorePort(), server.caFile(), "GET", "/l.get?" + query);
        EXPECT_TRUE(reply.has_value());
        if (!reply) return Json();
        EXPECT_EQ(reply->status, expectStatus) << reply->body;
        EXPECT_EQ(reply->headers["content-type"], "application/json");
        return Json::parse(reply->body, nullptr, false);
    }
    StorageCounts counts() { return server.storage().counts(); }

    testing_support::TempDir dir;
    double clockOffset = 0;
    RunningServer server;
};

TEST_P(ServerTest, AcceptedScoreAppearsOnBothBoardsAndARepostCountsOnce) {
    const std::string record = scoreText(kInstallA, "Ann, the=first|one", 42);
    for (int i = 0; i < 3; ++i) {
        const auto reply = postScore(record);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, "1");
    }
    EXPECT_EQ(counts().scores, 1);
    for (const std::string type : {"w", "a"}) {
        SCOPED_TRACE(type);
        const Json b = board("t=" + type + "&g=5&m=2");
        EXPECT_EQ(b["g"], 5);
        EXPECT_EQ(b["m"], 2);
        EXPECT_EQ(b["t"], type);
        EXPECT_EQ(b["d"], 0);
        EXPECT_EQ(b["err"], 0);
        EXPECT_TRUE(b["mt"].is_string());
        EXPECT_TRUE(b["tsr"].is_number());
        ASSERT_EQ(b["i"].size(), 1u);
        const Json& row = b["i"][0];
        EXPECT_EQ(row["r"], 1);
        EXPECT_EQ(row["n"], "Ann, the=first|one");
        EXPECT_EQ(row["iu"], "aaaaaaaa");
        EXPECT_EQ(row["v"], 42);
        EXPECT_EQ(row["v2"], 0);
        EXPECT_EQ(row["p"], 1);
        EXPECT_NEAR(row["d"].get<double>(), wallClock(), 60);
    }
    // Last week's board and another mode are empty.
    EXPECT_TRUE(board("t=w&g=5&m=2&d=1")["i"].empty());
    EXPECT_TRUE(board("t=a&g=5&m=3")["i"].empty());
}

TEST_P(ServerTest, ThreeInstallsRankedWithATieSharingARank) {
    // Reads first, so that the writes below must invalidate cached boards.
    EXPECT_TRUE(board("t=a&g=5&m=2")["i"].empty());
    EXPECT_TRUE(board("t=w&g=5&m=2")["i"].empty());
    ASSERT_EQ(postScore(scoreText(kInstallA, "Ann", 30))->status, 200);
    ASSERT_EQ(postScore(scoreText(kInstallB, "Bob", 70))->status, 200);
    ASSERT_EQ(postScore(scoreText(kInstallA, "Ann", 50))->status, 200);  // Ann's best
    ASSERT_EQ(postScore(scoreText(kInstallC, "Cy", 50))->status, 200);   // ties with Ann, later
    for (const std::string type : {"w", "a"}) {
        SCOPED_TRACE(type);
        const Json rows = board("t=" + type + "&g=5&m=2")["i"];
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_EQ(rows[0]["n"], "Bob");
        EXPECT_EQ(rows[0]["r"], 1);
        EXPECT_EQ(rows[1]["n"], "Ann");
        EXPECT_EQ(rows[1]["r"], 2);
        EXPECT_EQ(rows[1]["v"], 50);
        EXPECT_EQ(rows[2]["n"], "Cy");
        EXPECT_EQ(rows[2]["r"], 2);
    }
}

TEST_P(ServerTest, RefusalsAnswerWithTheirStatusAndStoreNothing) {
    const std::string good = scoreText(kInstallA, "Ann", 10);
    std::string forged = good;
    forged.replace(forged.find(",v=10,"), 6, ",v=99,");
    struct Case {
        const char* what;
        std::string target;
        std::string body;
        int status;
    };
    const std::string score = std::string("/msg.q?t=3005&a=") + kApiKey;
    const std::string tracking = std::string("/msg.q?t=5004&a=") + kApiKey;
    const Case cases[] = {
        {"forged hash", score, forged, 403},
        {"hash made with another secret", score, scoreText(kInstallA, "Ann", 10, 2, 5, "othersecret1"), 403},
        {"wrong API key", "/msg.q?t=3005&a=nokey", good, 403},
        {"no API key", "/msg.q?t=3005", good, 403},
        {"unknown topic", std::string("/msg.q?t=6004&a=") + kApiKey, encrypt("t=sd,iu=x"), 400},
        {"encrypted score topic", std::string("/msg.q?t=3004&a=") + kApiKey, encrypt(good), 400},
        {"not a record", score, "hello", 400},
        {"unknown game", score, scoreText(kInstallA, "Ann", 10, 2, 6), 400},
        {"unknown mode", score, scoreText(kInstallA, "Ann", 10, 7), 400},
        {"negative score", score, scoreText(kInstallA, "Ann", -5), 400},
        {"name of 65 characters", score, scoreText(kInstallA, std::string(65, 'x'), 10), 400},
        {"control character in the name", score, scoreText(kInstallA, "An\x01n", 10), 400},
        {"name not UTF-8", score, scoreText(kInstallA, "An\xffn", 10), 400},
        {"tracking body that does not decrypt", tracking, "0123456789abcdef", 400},
        {"tracking under another app's key", tracking, encrypt("t=sd,iu=x,su=y,pn=p,pl=1,tz=0,avn=1,l=", "k", "s"),
         400},
        {"tracking record of an unknown kind", tracking, encrypt("t=zz,iu=x"), 400},
        {"tracking record missing fields", tracking, encrypt("t=sd,iu=" + kInstallA), 400},
        {"GET on the message endpoint", score, "", 405},
        {"unknown path", "/nothing", "", 404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply =
            request(server.messagePort(), server.caFile(), c.status == 405 ? "GET" : "POST", c.target, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
        EXPECT_EQ(reply->body.find('\n'), reply->body.size() - 1) << "one line: " << reply->body;
    }
    // 64 code points in a multi-byte script are fine.
    std::string longest;
    for (int i = 0; i < 64; ++i) longest += "名";
    EXPECT_EQ(postScore(scoreText(kInstallB, longest, 3))->status, 200);

    const StorageCounts c = counts();
    EXPECT_EQ(c.scores, 1);
    EXPECT_EQ(c.installs + c.sessions + c.updates + c.adSessions, 0);
    const Json rows = board("t=a&g=5&m=2")["i"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["n"], longest);
}

TEST_P(ServerTest, MalformedBoardQueriesGet400WithErrAndMsg) {
    const char* queries[] = {"",
                             "t=x&g=5&m=2",
                             "t=w&m=2",
                             "t=w&g=5",
                             "t=w&g=five&m=2",
                             "t=w&g=5&m=2&d=53",
                             "t=w&g=5&m=2&d=-1",
                             "t=w&g=5&m=2&t=a",
                             "t=w&g=5&m=2&x=1",
                             "t=w&g=%zz&m=2",
                             "t=w&g=6&m=2",
                             "t=w&g=5&m=9",
                             "t=ww&g=5&m=2",
                             "t=w&g=5&m=2&d=1.5"};
    for (const char* q : queries) {
        SCOPED_TRACE(q);
        const Json b = board(q, 400);
        ASSERT_TRUE(b.is_object());
        EXPECT_TRUE(b["err"].is_number());
        EXPECT_NE(b["err"], 0);
        EXPECT_TRUE(b["msg"].is_string());
        EXPECT_FALSE(b["msg"].get<std::string>().empty());
    }
}

TEST_P(ServerTest, OversizedBodyGets413AndTheConnectionCloses) {
    TlsConnection c(server.messagePort(), server.caFile());
    ASSERT_TRUE(c.connected());
    const std::string big(1024 * 1024, 'x');
    c.send(requestText("POST", std::string("/msg.q?t=3005&a=") + kApiKey, big));
    const auto reply = c.read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 413);
    EXPECT_FALSE(reply->keepAlive);
    EXPECT_TRUE(c.closedByServer(std::chrono::seconds(5)));
    EXPECT_EQ(counts().scores, 0);
}

TEST_P(ServerTest, TruncatedBodyStoresNothing) {
    const std::string record = scoreText(kInstallA, "Ann", 10);
    const std::string text = requestText("POST", std::string("/msg.q?t=3005&a=") + kApiKey, record);
    TlsConnection c(server.messagePort(), server.caFile());
    ASSERT_TRUE(c.connected());
    c.send(text.substr(0, text.size() - 5));
    c.closeNotify();
    EXPECT_FALSE(c.read(std::chrono::seconds(2)).has_value());
    EXPECT_EQ(counts().scores, 0);
    // The same record whole is accepted: the refusal was the truncation.
    EXPECT_EQ(postScore(record)->status, 200);
}

TEST_P(ServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
    TlsConnection c(server.scorePort(), server.caFile());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(c.send(requestText("GET", "/healthz", "")));
        const auto reply = c.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_TRUE(reply->keepAlive);
    }
    ASSERT_TRUE(c.send(requestText("GET", "/l.get?t=a&g=5&m=2", "")));
    EXPECT_EQ(c.read()->status, 200);
}

TEST_P(ServerTest, HashDatesFromEightDaysBackToTomorrowAreAccepted) {
    struct Case {
        double offsetDays;  // server clock minus the record's making time
        int status;
    };
    const Case cases[] = {{8, 200}, {9, 403}, {-1, 200}, {-2, 403}};
    int accepted = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offsetDays);
        // Noon-safe: the record is made now, the server's clock moves whole days.
        clockOffset = c.offsetDays * 86400;
        const auto reply = postScore(scoreText(kInstallA, "Ann", 100 + accepted + (c.status == 200 ? 0 : 50)));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
        if (c.status == 200) ++accepted;
    }
    EXPECT_EQ(counts().scores, accepted);
}

TEST_P(ServerTest, TrackingRecordOfEachKindIsStoredOnceWithItsFields) {
    AppInstallData install;
    install.installUid = kInstallA;
    install.packageName = "com.korvalin.driftace";
    install.appVersionName = "1.5";
    install.platformId = 1;
    install.sdkVersionCode = 1;
    install.screenWidth = 1080;
    install.screenHeight = 1920;
    install.screenDpi = 397.5;
    install.deviceModel = "Phone, model=X";
    install.deviceUniqueIdentifier = "dev-1";
    install.operatingSystem = "Linux";
    install.engineVersion = "1.0";
    install.location = "0;0;0";
    install.language = "English";
    AppSessionData session;
    session.installUid = kInstallA;
    session.sessionUid = "5e551011-0000-4000-8000-000000000001";
    session.packageName = "com.korvalin.driftace";
    session.platformId = 1;
    session.timeZoneOffsetMin = -300;
    session.appVersionName = "1.5";
    session.location = "1;2;3";
    AppUpdateData update;
    update.installUid = kInstallA;
    update.packageName = "com.korvalin.driftace";
    update.platformId = 1;
    update.appVersionName = "1.6";
    update.sdkVersionCode = 1;
    update.operatingSystem = "Linux";
    update.engineVersion = "1.0";
    AdSessionData ad;
    ad.installUid = kInstallA;
    ad.adSessionUid = "ad5e5510-0000-4000-8000-000000000002";
    ad.packageName = "com.korvalin.driftace";
    ad.platformId = 1;
    ad.internetReachability = 2;
    ad.appVersionName = "1.5";
    ad.deviceModel = "Phone";

    struct Case {
        TrackingKind kind;
        std::string text;
        std::string key;
        std::map<std::string, std::string> some;  // fields to check
    };
    const Case cases[] = {
        {TrackingKind::Install,
         AppInstallDataHelper::SerializeData(install),
         kInstallA,
         {{"pn", "com.korvalin.driftace"},
          {"w", "1080"},
          {"dd", "397.5"},
          {"dm", "Phone, model=X"},
          {"lg", "English"}}},
        {TrackingKind::Session,
         AppSessionDataHelper::SerializeData(session),
         session.sessionUid,
         {{"iu", kInstallA}, {"tz", "-300"}, {"l", "1;2;3"}}},
        {TrackingKind::Update,
         AppUpdateDataHelper::SerializeData(update),
         kInstallA + "/1.6",
         {{"avn", "1.6"}, {"os", "Linux"}}},
        {TrackingKind::AdSession,
         AdSessionDataHelper::SerializeData(ad),
         ad.adSessionUid,
         {{"ir", "2"}, {"as", ad.adSessionUid}, {"dm", "Phone"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        for (int i = 0; i < 2; ++i) {  // the resend of a kept record counts once
            const auto reply = postTracking(c.text);
            ASSERT_TRUE(reply);
            EXPECT_EQ(reply->status, 200) << reply->body;
            EXPECT_EQ(reply->body, "1");
        }
        const auto stored = server.storage().trackingRecord(c.kind, c.key);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->installUid, kInstallA);
        for (const auto& [k, v] : c.some) EXPECT_EQ(stored->fields.at(k), v) << k;
    }
    const StorageCounts n = counts();
    EXPECT_EQ(n.installs, 1);
    EXPECT_EQ(n.sessions, 1);
    EXPECT_EQ(n.updates, 1);
    EXPECT_EQ(n.adSessions, 1);
}

TEST_P(ServerTest, ARestartKeepsEverything) {
    ASSERT_EQ(postScore(scoreText(kInstallA, "Ann", 12))->status, 200);
    ASSERT_EQ(postTracking("t=sd,iu=" + kInstallA + ",su=" + kInstallB + ",pn=p,pl=1,tz=0,avn=1.5,l=0;0;0")->status,
              200);
    server.restart();
    const StorageCounts c = counts();
    EXPECT_EQ(c.scores, 1);
    EXPECT_EQ(c.sessions, 1);
    const Json rows = board("t=a&g=5&m=2")["i"];
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["n"], "Ann");
    EXPECT_EQ(postScore(scoreText(kInstallA, "Ann", 12))->status, 200);
    EXPECT_EQ(counts().scores, 1);
}

TEST_P(ServerTest, StatsAndMetricsOnTheAdminListenerWithRefusalsKeptAcrossRestarts) {
    ASSERT_EQ(postScore(scoreText(kInstallA, "Ann", 12))->status, 200);
    postScore("garbage");
    const auto stats = [&](std::vector<std::string> headers) {
        return request(server.adminPort(), server.caFile(), "GET", "/stats", "", headers);
    };
    EXPECT_EQ(stats({})->status, 401);
    EXPECT_EQ(stats({"Authorization: Bearer wrong-token-wrong-token"})->status, 401);
    EXPECT_EQ(stats({std::string("Authorization: bearer ") + kAdminToken})->status, 401);
    const auto ok = stats({std::string("Authorization: Bearer ") + kAdminToken});
    ASSERT_TRUE(ok);
    ASSERT_EQ(ok->status, 200);
    const Json j = Json::parse(ok->body);
    EXPECT_EQ(j["scores"], 1);
    EXPECT_EQ(j["installs"], 0);
    EXPECT_EQ(j["sessions"], 0);
    EXPECT_EQ(j["updates"], 0);
    EXPECT_EQ(j["ad_sessions"], 0);
    EXPECT_GE(j["refused"].get<int>(), 3);  // the garbage post and the two wrong tokens

    for (uint16_t port : {server.messagePort(), server.scorePort(), server.adminPort()}) {
        EXPECT_EQ(request(port, server.caFile(), "GET", "/healthz")->status, 200);
        EXPECT_EQ(request(port, server.caFile(), "GET", "/readyz")->status, 200);
    }
    // The public listeners tell nothing about the server.
    for (uint16_t port : {server.messagePort(), server.scorePort()}) {
        EXPECT_EQ(request(port, server.caFile(), "GET", "/metrics")->status, 404);
        EXPECT_EQ(
            request(port, server.caFile(), "GET", "/stats", "", {std::string("Authorization: Bearer ") + kAdminToken})
                ->status,
            404);
    }
    const auto metrics = request(server.adminPort(), server.caFile(), "GET", "/metrics");
    ASSERT_TRUE(metrics);
    for (const char* name : {"process_resident_memory_bytes ", "process_open_fds ", "process_max_fds ",
                             "process_cpu_seconds_total ", "process_start_time_seconds ", "driftace_build_info{"}) {
        EXPECT_NE(metrics->body.find(std::string("\n") + name), std::string::npos) << name;
    }
    EXPECT_NE(metrics->body.find("driftace_refused_total{reason=\"bad_record\"} 1"), std::string::npos)
        << metrics->body;
    EXPECT_NE(metrics->body.find("driftace_refused_total{reason=\"unauthorized\"} 3"), std::string::npos);
    EXPECT_NE(metrics->body.find("driftace_request_seconds_bucket{route=\"msg\",le=\"+Inf\"} 2"), std::string::npos);
    EXPECT_NE(metrics->body.find("driftace_storage_seconds_count{op=\"write\"} 1"), std::string::npos);
    // Secrets never appear in what the server tells.
    EXPECT_EQ(metrics->body.find(kSecret), std::string::npos);
    EXPECT_EQ(metrics->body.find(kAdminToken), std::string::npos);

    // The counts of refusals are stored: a restarted server still reports them.
    const int64_t before = j["refused"].get<int64_t>() + 1;  // and the 404 of /stats above
    server.restart();
    const auto later = stats({std::string("Authorization: Bearer ") + kAdminToken});
    ASSERT_TRUE(later);
    EXPECT_GE(Json::parse(later->body)["refused"].get<int64_t>(), before);
}

INSTANTIATE_TEST_SUITE_P(Engines, ServerTest, kStorageEngines, storageEngineName);

class SlowClientTest : public ::testing::Test {
protected:
    static ServerSettings shortTimeouts() {
        ServerSettings s = testSettings();
        s.ioTimeoutMs = 300;
        s.idleTimeoutMs = 300;
        return s;
    }
    testing_support::TempDir dir;
    RunningServer server{shortTimeouts(), dir.path() / "data"};
};

TEST_F(SlowClientTest, SilentOrStalledClientsAreDropped) {
    const std::string text =
        requestText("POST", std::string("/msg.q?t=3005&a=") + kApiKey, scoreText(kInstallA, "Ann", 9));
    {
        TlsConnection silent(server.messagePort(), server.caFile());
        ASSERT_TRUE(silent.connected());
        EXPECT_TRUE(silent.closedByServer(std::chrono::seconds(3)));
    }
    {
        TlsConnection stalled(server.messagePort(), server.caFile());
        ASSERT_TRUE(stalled.send(text.substr(0, text.size() - 10)));
        EXPECT_TRUE(stalled.closedByServer(std::chrono::seconds(3)));
    }
    {
        TlsConnection idle(server.messagePort(), server.caFile());
        ASSERT_TRUE(idle.send(requestText("GET", "/healthz", "")));
        EXPECT_EQ(idle.read()->status, 200);
        EXPECT_TRUE(idle.closedByServer(std::chrono::seconds(3)));  // kept alive, then idle too long
    }
    EXPECT_EQ(server.storage().counts().scores, 0);
    // The server keeps serving.
    EXPECT_EQ(request(server.messagePort(), server.caFile(), "POST", std::string("/msg.q?t=3005&a=") + kApiKey,
                      scoreText(kInstallA, "Ann", 9))
                  ->status,
              200);
}

}  // namespace
}  // namespace driftace::server::testing
