// The operator's console API on the admin listener, on both engines: removing a score, an install
// or a name takes it off the game's boards (/l.get) and a restore puts it back, every change is
// kept in the removals list, and the overview counts records per day, versions and refusals.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "server/server_fixture.h"
#include "server/storage_engines.h"
#include "wire/encryption.h"
#include "wire/score_data.h"

namespace driftace::server::testing {
namespace {

using Json = nlohmann::json;

const std::string kAnn = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string kBob = "bbbbbbbb-2222-4222-8222-222222222222";
const std::string kCy = "cccccccc-3333-4333-8333-333333333333";

double consoleClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class ConsoleTest : public ::testing::TestWithParam<StorageEngine> {
protected:
    ConsoleTest() : server(settingsOn(GetParam()), dir.path() / "data") {}
    void SetUp() override {
        if (const std::string why = storageEngineUnavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
    }
    ServerSettings settingsOn(StorageEngine engine) const {
        ServerSettings s = testSettings();
        s.storage = storageSetting(engine, dir.path());
        return s;
    }
    int postScore(const std::string& install, const std::string& name, int64_t value) {
        const ScoreRecordOrigin origin{kApiKey, kSecret, install, consoleClock()};
        const auto reply = request(
            server.messagePort(), server.caFile(), "POST", std::string("/msg.q?t=3005&a=") + kApiKey,
            ScoreDataHelper::SerializeScoreData(ScoreDataHelper::CreateScoreData(5, name, value, 0, 2, origin)));
        return reply ? reply->status : 0;
    }
    int postTracking(const std::string& text) {
        const auto key = Encryption::getKeyBytes(kApiKey, kSecret);
        const auto bytes =
            Encryption::EncryptBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), key);
        const auto reply =
            request(server.messagePort(), server.caFile(), "POST", std::string("/msg.q?t=5004&a=") + kApiKey,
                    std::string(bytes->begin(), bytes->end()));
        return reply ? reply->status : 0;
    }
    // The game's view: names and scores of a board, best first.
    std::vector<std::pair<std::string, int64_t>> gameBoard(const std::string& type) {
        const auto reply = request(server.scorePort(), server.caFile(), "GET", "/l.get?t=" + type + "&g=5&m=2");
        std::vector<std::pair<std::string, int64_t>> rows;
        if (!reply) return rows;
        const Json board = Json::parse(reply->body);
        for (const auto& row : board["i"]) rows.emplace_back(row["n"], row["v"]);
        return rows;
    }
    std::optional<Reply> api(const std::string& method, const std::string& path, const std::string& body = "",
                             std::vector<std::string> headers = {std::string("Authorization: Bearer ") + kAdminToken,
                                                                 "Content-Type: application/json"}) {
        return request(server.adminPort(), server.caFile(), method, path, body, headers);
    }
    Json call(const std::string& method, const std::string& path, const Json& body = nullptr) {
        const auto reply = api(method, path, body.is_null() ? "" : body.dump());
        EXPECT_TRUE(reply);
        if (!reply) return Json();
        EXPECT_EQ(reply->status, 200) << path << ": " << reply->body;
        return Json::parse(reply->body, nullptr, false);
    }

    testing_support::TempDir dir;
    RunningServer server;
};

using Rows = std::vector<std::pair<std::string, int64_t>>;

TEST_P(ConsoleTest, RemovalsLeaveTheGamesBoardsAndRestoresBringThemBack) {
    ASSERT_EQ(postScore(kAnn, "Ann", 50), 200);
    ASSERT_EQ(postScore(kAnn, "Ann", 30), 200);
    ASSERT_EQ(postScore(kBob, "Bob", 40), 200);
    ASSERT_EQ(postScore(kCy, "Cy", 20), 200);
    for (const std::string t : {"w", "a"}) ASSERT_EQ(gameBoard(t), (Rows{{"Ann", 50}, {"Bob", 40}, {"Cy", 20}}));

    // The console's board shows whole install uids; its row names the score to remove.
    const Json rows = call("GET", "/console/api/board?t=a&g=5&m=2")["rows"];
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["install"], kAnn);
    const Json removed = call("POST", "/console/api/remove",
                              {{"kind", "score"},
                               {"game", 5},
                               {"mode", 2},
                               {"install", rows[0]["install"]},
                               {"name", rows[0]["name"]},
                               {"value", rows[0]["value"]},
                               {"time", rows[0]["time"]},
                               {"note", "<b>cheat</b>"}});
    // Ann's next best takes her place.
    for (const std::string t : {"w", "a"}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(gameBoard(t), (Rows{{"Bob", 40}, {"Ann", 30}, {"Cy", 20}}));
    }
    call("POST", "/console/api/restore", {{"id", removed["removal"]["id"]}});
    EXPECT_EQ(gameBoard("a"), (Rows{{"Ann", 50}, {"Bob", 40}, {"Cy", 20}}));
    EXPECT_EQ(api("POST", "/console/api/restore", Json{{"id", removed["removal"]["id"]}}.dump())->status, 404);

    // Every score of an install, also those it posts later; every score of a name.
    call("POST", "/console/api/remove", {{"kind", "install"}, {"target", kAnn}, {"note", ""}});
    ASSERT_EQ(postScore(kAnn, "Ann", 90), 200);
    call("POST", "/console/api/remove", {{"kind", "name"}, {"target", "Cy"}});
    for (const std::string t : {"w", "a"}) EXPECT_EQ(gameBoard(t), (Rows{{"Bob", 40}}));

    const Json list = call("GET", "/console/api/removals")["removals"];
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2]["kind"], "score");
    EXPECT_EQ(list[2]["name"], "Ann");  // what the board showed, beside the stored key
    EXPECT_EQ(list[2]["value"], 50);
    EXPECT_EQ(list[2]["note"], "<b>cheat</b>");
    EXPECT_FALSE(list[1].contains("value"));
    EXPECT_FALSE(list[2]["restored"].is_null());
    EXPECT_EQ(list[1]["kind"], "install");
    EXPECT_TRUE(list[1]["restored"].is_null());
    call("POST", "/console/api/restore", {{"id", list[1]["id"]}});
    EXPECT_EQ(gameBoard("a"), (Rows{{"Ann", 90}, {"Bob", 40}}));
    // A removal survives a restart (the boards are built again from storage).
    server.restart();
    EXPECT_EQ(gameBoard("a"), (Rows{{"Ann", 90}, {"Bob", 40}}));
}

TEST_P(ConsoleTest, SearchFindsScoresByNamePartOrByInstall) {
    ASSERT_EQ(postScore(kAnn, "Annika", 50), 200);
    ASSERT_EQ(postScore(kBob, "Joanna", 40), 200);
    ASSERT_EQ(postScore(kCy, "Cy", 20), 200);
    const auto names = [&](const std::string& q) {
        std::vector<std::string> out;
        const Json found = call("GET", "/console/api/search?q=" + q);
        for (const auto& row : found["scores"]) out.push_back(row["name"]);
        return out;
    };
    EXPECT_EQ(names("ann"), (std::vector<std::string>{"Joanna", "Annika"}));  // newest first, either case
    EXPECT_EQ(names(kCy), (std::vector<std::string>{"Cy"}));
    EXPECT_EQ(names("%25"), (std::vector<std::string>{}));  // "%" is a character, not a pattern
    EXPECT_EQ(names("x'%20OR%20'1'='1"), (std::vector<std::string>{}));
    const Json row = call("GET", "/console/api/search?q=" + kAnn)["scores"][0];
    EXPECT_EQ(row["install"], kAnn);
    EXPECT_EQ(row["value"], 50);
    EXPECT_EQ(row["game"], 5);
    EXPECT_EQ(api("GET", "/console/api/search?q=")->status, 400);
}

TEST_P(ConsoleTest, TheApiWantsTheTokenAndJsonPosts) {
    ASSERT_EQ(postScore(kAnn, "Ann", 50), 200);
    const std::string remove = Json{{"kind", "install"}, {"target", kAnn}}.dump();
    struct Case {
        const char* what;
        std::string method, path, body;
        std::vector<std::string> headers;
        int status;
    };
    const std::string bearer = std::string("Authorization: Bearer ") + kAdminToken;
    const Case cases[] = {
        {"no token", "GET", "/console/api/overview", "", {}, 401},
        {"wrong token", "GET", "/console/api/overview", "", {"Authorization: Bearer not-the-token-at-all"}, 401},
        {"token in the query", "GET", std::string("/console/api/overview?token=") + kAdminToken, "", {}, 401},
        {"removal by GET", "GET", "/console/api/remove", "", {bearer}, 404},
        {"removal as a form",
         "POST",
         "/console/api/remove",
         "kind=install&target=" + kAnn,
         {bearer, "Content-Type: application/x-www-form-urlencoded"},
         415},
        {"removal without a token", "POST", "/console/api/remove", remove, {"Content-Type: application/json"}, 401},
        {"unknown kind",
         "POST",
         "/console/api/remove",
         R"({"kind":"all"})",
         {bearer, "Content-Type: application/json"},
         400},
        {"no such score",
         "POST",
         "/console/api/remove",
         R"({"kind":"score","game":5,"mode":2,"install":"x","name":"y","value":1,"time":1.5})",
         {bearer, "Content-Type: application/json"},
         404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = api(c.method, c.path, c.body, c.headers);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
    }
    EXPECT_EQ(gameBoard("a"), (Rows{{"Ann", 50}}));
    // The page needs no token and carries no data; it forbids inline script and other origins.
    const auto page = request(server.adminPort(), server.caFile(), "GET", "/console");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->headers.at("content-security-policy").find("script-src 'self'"), std::string::npos);
    EXPECT_EQ(request(server.scorePort(), server.caFile(), "GET", "/console")->status, 404);
}

TEST_P(ConsoleTest, OverviewCountsRecordsPerDayVersionsAndStoredRefusals) {
    const auto session = [](const std::string& install, const std::string& uid, const std::string& version) {
        return "t=sd,iu=" + install + ",su=" + uid + ",pn=p,pl=1,tz=0,avn=" + version + ",l=";
    };
    ASSERT_EQ(postTracking(session(kAnn, "5e551011-0000-4000-8000-000000000001", "1.5")), 200);
    ASSERT_EQ(postTracking(session(kAnn, "5e551011-0000-4000-8000-000000000002", "1.5")), 200);
    ASSERT_EQ(postTracking(session(kBob, "5e551011-0000-4000-8000-000000000003", "1.5")), 200);
    ASSERT_EQ(postTracking(session(kCy, "5e551011-0000-4000-8000-000000000004", "1.6")), 200);
    ASSERT_EQ(postScore("not-a-guid", "Ann", 5), 400);
    ASSERT_EQ(postScore(kAnn, "Ann", -5), 400);
    server.restart();  // the refusal counts reach the store at the latest when the server stops

    const Json o = call("GET", "/console/api/overview");
    ASSERT_EQ(o["days"].size(), 1u);
    EXPECT_EQ(o["days"][0]["session"], 4);
    EXPECT_EQ(o["days"][0]["day"].get<int64_t>(), static_cast<int64_t>(consoleClock() / 86400));
    EXPECT_EQ(o["versions"], Json::parse(R"([{"version":"1.5","installs":2},{"version":"1.6","installs":1}])"));
    std::map<std::string, int64_t> refusals;
    for (const auto& r : o["refusals"]) refusals[r["reason"]] += r["count"].get<int64_t>();
    EXPECT_EQ(refusals["bad_uid"], 1);
    EXPECT_EQ(refusals["negative_score"], 1);
    EXPECT_EQ(o["counts"]["sessions"], 4);
    EXPECT_EQ(o["games"], Json::parse(R"([{"game":5,"modes":[1,2,3]}])"));
}

INSTANTIATE_TEST_SUITE_P(Engines, ConsoleTest, kStorageEngines, storageEngineName);

}  // namespace
}  // namespace driftace::server::testing
