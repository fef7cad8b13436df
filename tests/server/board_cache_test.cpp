// Boards under concurrent readers and posts, on both engines: one storage query however many
// readers wait, the front answering while that query is stuck, the previous version served while
// an aged board is rebuilt, and posts updating cached boards in place so that they always show
// what storage holds.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "server/server_fixture.h"
#include "server/storage_engines.h"
#include "wire/score_data.h"

namespace driftace::server::testing {
namespace {

using BoardJson = nlohmann::json;

double cacheTestNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string cacheTestScore(const std::string& install, const std::string& name, int64_t value) {
    const ScoreRecordOrigin origin{kApiKey, kSecret, install, cacheTestNow()};
    return ScoreDataHelper::SerializeScoreData(ScoreDataHelper::CreateScoreData(5, name, value, 0, 2, origin));
}

std::string installUid(char c) {
    std::string uid = "xxxxxxxx-1111-4111-8111-111111111111";
    for (int i = 0; i < 8; ++i) uid[static_cast<size_t>(i)] = c;
    return uid;
}

// The real engine with its board queries counted and, while held, stopped at a latch.
class LatchedStorage final : public Storage {
public:
    explicit LatchedStorage(std::unique_ptr<Storage> inner) : inner_(std::move(inner)) {}

    int schemaVersion() const override { return inner_->schemaVersion(); }
    void insertScore(StoredScore score, WriteDone done) override {
        inner_->insertScore(std::move(score), std::move(done));
    }
    void insertTracking(TrackingRecord record, WriteDone done) override {
        inner_->insertTracking(std::move(record), std::move(done));
    }
    std::vector<BoardRow> queryBoard(const BoardQuery& query) override {
        {
            std::unique_lock lock(mutex_);
            ++calls_;
            changed_.notify_all();
            changed_.wait(lock, [&] { return open_; });
        }
        return inner_->queryBoard(query);
    }
    StorageCounts counts() override { return inner_->counts(); }
    std::optional<TrackingRecord> trackingRecord(TrackingKind kind, const std::string& key) override {
        return inner_->trackingRecord(kind, key);
    }
    int64_t pruneTracking(double before, int limit) override { return inner_->pruneTracking(before, limit); }
    void close() override {
        release();
        inner_->close();
    }

    void hold() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    Storage& inner() { return *inner_; }

private:
    std::unique_ptr<Storage> inner_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = true;
    int calls_ = 0;
};

class BoardCacheTest : public ::testing::TestWithParam<StorageEngine> {
protected:
    void SetUp() override {
        if (const std::string why = storageEngineUnavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
    }
    void start(ServerSettings s) {
        s.storage = storageSetting(GetParam(), dir.path());
        server = std::make_unique<RunningServer>(s, dir.path() / "data", std::function<double()>{},
                                                 [this](std::unique_ptr<Storage> inner) {
                                                     auto latched = std::make_unique<LatchedStorage>(std::move(inner));
                                                     latch = latched.get();
                                                     return latched;
                                                 });
    }
    int post(const std::string& install, const std::string& name, int64_t value) {
        const auto reply = request(server->messagePort(), server->caFile(), "POST",
                                   std::string("/msg.q?t=3005&a=") + kApiKey, cacheTestScore(install, name, value));
        return reply ? reply->status : 0;
    }
    std::optional<Reply> read(const std::string& query) {
        return request(server->scorePort(), server->caFile(), "GET", "/l.get?" + query);
    }
    uint64_t misses() {
        const std::string text = server->service().metrics().text();
        const std::string name = "driftace_board_cache_total{result=\"miss\"} ";
        const size_t at = text.find(name);
        return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size()));
    }
    // Polls `done` for up to five seconds.
    template <typename Done>
    bool eventually(Done&& done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }

    testing_support::TempDir dir;
    LatchedStorage* latch = nullptr;
    std::unique_ptr<RunningServer> server;
};

TEST_P(BoardCacheTest, TenWaitingReadersCauseOneQueryWhileHealthAndPostsAnswer) {
    ServerSettings s = testSettings();
    s.threads = 1;  // a board query on the I/O thread would stall everything below
    start(s);
    ASSERT_EQ(post(installUid('a'), "Ann", 40), 200);
    latch->hold();
    std::vector<std::optional<Reply>> replies(10);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < replies.size(); ++i) readers.emplace_back([&, i] { replies[i] = read("t=a&g=5&m=2"); });
    EXPECT_TRUE(eventually([&] { return misses() == replies.size(); })) << misses();
    EXPECT_EQ(latch->calls(), 1);

    const auto health = request(server->scorePort(), server->caFile(), "GET", "/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, "ok\n");
    EXPECT_EQ(post(installUid('b'), "Bob", 90), 200);

    latch->release();
    for (auto& t : readers) t.join();
    EXPECT_EQ(latch->calls(), 1);
    for (const auto& reply : replies) {
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        EXPECT_EQ(reply->body, replies[0]->body);
    }
    const BoardJson board = BoardJson::parse(replies[0]->body);
    ASSERT_EQ(board["i"].size(), 2u);
    EXPECT_EQ(board["i"][0]["n"], "Bob");
    // Now cached: the next read costs no query.
    const auto again = read("t=a&g=5&m=2");
    ASSERT_TRUE(again);
    EXPECT_EQ(BoardJson::parse(again->body)["i"], board["i"]);
    EXPECT_EQ(latch->calls(), 1);
}

TEST_P(BoardCacheTest, WhileAnAgedBoardIsRebuiltOtherReadersGetThePreviousVersion) {
    ServerSettings s = testSettings();
    s.boardMaxAgeMs = 100;
    start(s);
    ASSERT_EQ(post(installUid('a'), "Ann", 40), 200);
    const auto first = read("t=a&g=5&m=2");
    ASSERT_TRUE(first);
    EXPECT_EQ(latch->calls(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Another process's score, which this one's cache cannot know of.
    StoredScore other{.key = std::string(64, 'e'),
                      .game = 5,
                      .mode = 2,
                      .valueMajor = 70,
                      .valueMinor = 0,
                      .installUid = installUid('e'),
                      .userName = "Eve",
                      .platform = 1,
                      .logTime = cacheTestNow(),
                      .week = isoWeekKey(cacheTestNow())};
    ASSERT_EQ(latch->inner().insertScoreAndWait(other), WriteResult::Stored);
    latch->hold();
    std::optional<Reply> rebuilt;
    std::thread rebuilder([&] { rebuilt = read("t=a&g=5&m=2"); });
    EXPECT_TRUE(eventually([&] { return latch->calls() == 2; }));
    const auto previous = read("t=a&g=5&m=2");
    ASSERT_TRUE(previous);
    EXPECT_EQ(previous->status, 200);
    EXPECT_EQ(BoardJson::parse(previous->body)["i"].size(), 1u);
    latch->release();
    rebuilder.join();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(BoardJson::parse(rebuilt->body)["i"].size(), 2u);
    EXPECT_EQ(latch->calls(), 2);
}

TEST_P(BoardCacheTest, PostsUpdateCachedBoardsInPlaceAsStorageRanksThem) {
    ServerSettings s = testSettings();
    s.boardSize = 3;
    start(s);
    const auto truth = [&](bool weekly) {
        BoardQuery q{.game = 5, .mode = 2, .week = std::nullopt, .limit = 3};
        if (weekly) q.week = isoWeekKey(cacheTestNow());
        return latch->inner().board(q);
    };
    const auto check = [&](const std::string& step) {
        for (const bool weekly : {false, true}) {
            SCOPED_TRACE(step + (weekly ? " weekly" : " all time"));
            const auto reply = read(weekly ? "t=w&g=5&m=2" : "t=a&g=5&m=2");
            ASSERT_TRUE(reply);
            const BoardJson rows = BoardJson::parse(reply->body)["i"];
            const auto expected = truth(weekly);
            ASSERT_EQ(rows.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(rows[i]["r"], expected[i].rank);
                EXPECT_EQ(rows[i]["n"], expected[i].userName);
                EXPECT_EQ(rows[i]["v"], expected[i].valueMajor);
                EXPECT_EQ(rows[i]["iu"], expected[i].installUid.substr(0, 8));
            }
        }
    };
    check("empty");
    const int queries = latch->calls();
    struct Post {
        char install;
        const char* name;
        int64_t value;
        const char* what;
    };
    const Post posts[] = {
        {'a', "Ann", 30, "first row"},
        {'b', "Bob", 70, "above"},
        {'a', "Ann", 50, "beats its own row"},
        {'c', "Cy", 50, "ties, later: below"},
        {'d', "Dee", 10, "below the last of a full board"},
        {'d', "Dee", 80, "new first, the last drops out"},
        {'c', "Cy", 40, "below its own row"},
        {'a', "Ann2", 60, "same install, other name"},
        {'c', "Cy", 60, "ties the last, later: stays out"},
    };
    for (const Post& p : posts) {
        ASSERT_EQ(post(installUid(p.install), p.name, p.value), 200);
        check(p.what);
    }
    EXPECT_EQ(latch->calls(), queries) << "posts must not drop the cached boards";
}

INSTANTIATE_TEST_SUITE_P(Engines, BoardCacheTest, kStorageEngines, storageEngineName);

}  // namespace
}  // namespace driftace::server::testing
