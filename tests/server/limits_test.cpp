// What the front refuses before storage: records outside what the game makes, framing a balancer
// could read otherwise, posts over the token buckets, connections over the limits. Engine-free:
// SQLite only.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "server/server_fixture.h"
#include "wire/encryption.h"
#include "wire/record_helpers.h"
#include "wire/score_data.h"

namespace driftace::server::testing {
namespace {

using Json = nlohmann::json;

// Runs a live server over TLS, sends it records, raw HTTP requests and connections that it should
// turn away, and checks the outcome from up to three sides: the reply's status, the refusal
// counters on the admin port's /metrics, and the row counts in storage. Free helper functions
// build score and tracking bodies, which the fixtures post. Each fixture test starts its own
// server on its own folder, so counters and rows can be compared with exact numbers. The last test
// wraps the storage engine so that writes fail on demand, then follows the effect through
// readiness, later writes and the access log.
const std::string kLimitsInstallA = "aaaaaaaa-1111-4111-8111-111111111111";
const std::string kLimitsInstallB = "bbbbbbbb-2222-4222-8222-222222222222";

double limitsClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The 5 and the 2 are the g=5 and m=2 that allTime() asks for, so an accepted record shows up on
// that board.
std::string limitsScore(const std::string& install, const std::string& name, int64_t value) {
    const ScoreRecordOrigin origin{kApiKey, kSecret, install, limitsClock()};
    return ScoreDataHelper::SerializeScoreData(ScoreDataHelper::CreateScoreData(5, name, value, 0, 2, origin));
}

std::string limitsEncrypt(const std::string& text) {
    const auto key = Encryption::getKeyBytes(kApiKey, kSecret);
    // The span is built from text.size(), not from a terminator, so a NUL inside the text is
    // encrypted with the rest. The NUL case below depends on that.
    const auto bytes =
        Encryption::EncryptBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), key);
    return std::string(bytes->begin(), bytes->end());
}

// Scores are posted with t=3005 and tracking records with t=5004. The API key travels in the
// query, which is what the access log check at the end relies on.
const std::string kScoreTarget = std::string("/msg.q?t=3005&a=") + kApiKey;
const std::string kTrackingTarget = std::string("/msg.q?t=5004&a=") + kApiKey;

class LimitsTest : public ::testing::Test {
protected:
    // The default argument makes this the default constructor that TEST_F needs, while a derived
    // fixture can still pass other settings.
    explicit LimitsTest(ServerSettings settings = testSettings()) : server(std::move(settings), dir.path() / "data") {}
    std::optional<Reply> post(const std::string& target, const std::string& body) {
        return request(server.messagePort(), server.caFile(), "POST", target, body);
    }
    // Returns "" when no reply came, which the connection test uses as its sign to try again.
    std::string metrics() {
        const auto reply = request(server.adminPort(), server.caFile(), "GET", "/metrics");
        return reply ? reply->body : "";
    }
    // A missing reply gives a null Json, which iterates as empty, so a caller's comparison fails
    // instead of the loop throwing.
    Json allTime() {
        const auto reply = request(server.scorePort(), server.caFile(), "GET", "/l.get?t=a&g=5&m=2");
        return reply ? Json::parse(reply->body)["i"] : Json();
    }
    // Must stay declared before server: members are built in order and destroyed in reverse, so
    // the folder exists before the server opens its data there and outlives it.
    testing_support::TempDir dir;
    RunningServer server;
};

TEST_F(LimitsTest, RecordsOutsideWhatTheGameMakesAreRefusedAndCounted) {
    const std::string session =
        "t=sd,iu=" + kLimitsInstallA + ",su=" + kLimitsInstallB + ",pn=com.korvalin.driftace,pl=1,tz=0,avn=1.5,l=";
    const std::string install = "t=id,iu=" + kLimitsInstallA +
                                ",pn=com.korvalin.driftace,avn=1.5,pl=1,svc=1,w=1080,h=1920,dd=400,dm=Phone,dui=d,"
                                "os=Linux,uv=1,l=0;0;0,lg=English";
    struct Case {
        const char* what;
        std::string target;
        std::string body;
        const char* reason;
    };
    std::string withNul = install;
    withNul.replace(withNul.find("pn=com"), 6, std::string("pn=c\0m", 6));
    const Case cases[] = {
        {"score above 2^31-1", kScoreTarget, limitsScore(kLimitsInstallA, "Ann", 2147483648LL), "score_out_of_range"},
        {"install uid not a GUID", kScoreTarget, limitsScore("install-1", "Ann", 5), "bad_uid"},
        {"install uid in upper case", kScoreTarget, limitsScore("AAAAAAAA-1111-4111-8111-111111111111", "Ann", 5),
         "bad_uid"},
        {"empty install uid", kScoreTarget, limitsScore("", "Ann", 5), "bad_uid"},
        {"right-to-left override in the name", kScoreTarget, limitsScore(kLimitsInstallA, "nn\u202EA", 5), "bad_name"},
        {"zero-width space in the name", kScoreTarget, limitsScore(kLimitsInstallA, "A\u200Bnn", 5), "bad_name"},
        {"only Hangul fillers", kScoreTarget, limitsScore(kLimitsInstallA, "\u3164\u3164", 5), "bad_name"},
        {"only Braille blanks", kScoreTarget, limitsScore(kLimitsInstallA, "\u2800\u2800", 5), "bad_name"},
        {"a soft hyphen", kScoreTarget, limitsScore(kLimitsInstallA, "An\u00ADn", 5), "bad_name"},
        {"a Hangul choseong filler", kScoreTarget, limitsScore(kLimitsInstallA, "\u115F", 5), "bad_name"},
        {"an annotation anchor", kScoreTarget, limitsScore(kLimitsInstallA, "Ann\uFFF9", 5), "bad_name"},
        {"a line separator", kScoreTarget, limitsScore(kLimitsInstallA, "Ann\u2028", 5), "bad_name"},
        {"tag characters", kScoreTarget, limitsScore(kLimitsInstallA, "Ann\U000E0041\U000E007F", 5), "bad_name"},
        {"session with an empty session uid", kTrackingTarget,
         limitsEncrypt("t=sd,iu=" + kLimitsInstallA + ",su=,pn=p,pl=1,tz=0,avn=1.5,l="), "bad_uid"},
        {"session with an empty install uid", kTrackingTarget,
         limitsEncrypt("t=sd,iu=,su=" + kLimitsInstallB + ",pn=p,pl=1,tz=0,avn=1.5,l="), "bad_uid"},
        {"NUL in the package name", kTrackingTarget, limitsEncrypt(withNul), "bad_field"},
        {"a 60 KB location", kTrackingTarget, limitsEncrypt(session + std::string(60000, '1')), "bad_field"},
        {"a time zone two days off", kTrackingTarget,
         limitsEncrypt("t=sd,iu=" + kLimitsInstallA + ",su=" + kLimitsInstallB + ",pn=p,pl=1,tz=2880,avn=1.5,l="),
         "bad_field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto reply = post(c.target, c.body);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 400) << reply->body;
    }
    const std::string m = metrics();
    for (const auto& [reason, count] :
         {std::pair{"score_out_of_range", 1}, {"bad_uid", 5}, {"bad_name", 9}, {"bad_field", 3}}) {
        EXPECT_NE(m.find(std::string("driftace_refused_total{reason=\"") + reason + "\"} " + std::to_string(count)),
                  std::string::npos)
            << reason << "\n"
            << m.substr(m.find("driftace_refused_total"), 1500);
    }
    const StorageCounts n = server.storage().counts();
    EXPECT_EQ(n.scores + n.installs + n.sessions, 0);

    // What the game does make passes: the largest score, the record kinds above done right.
    EXPECT_EQ(post(kScoreTarget, limitsScore(kLimitsInstallA, "Ann", 2147483647LL))->status, 200);
    // Names that need joiners: emoji sequences and Persian's non-joiner.
    for (const char* name : {"\U0001F469\u200D\U0001F4BB", "\U0001F3F3\uFE0F\u200D\U0001F308", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"}) {
        const auto reply = post(kScoreTarget, limitsScore(kLimitsInstallB, name, 7));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << name << ": " << reply->body;
    }
    EXPECT_EQ(post(kTrackingTarget, limitsEncrypt(session + "1;2;3"))->status, 200);
    const auto installed = post(kTrackingTarget, limitsEncrypt(install));
    EXPECT_EQ(installed->status, 200) << installed->body;
}

TEST_F(LimitsTest, ANameHashedAsSentOrAsUnescapedIsAccepted) {
    // "%3D" typed by the player travels as typed (only "=", "," and "|" are escaped), and the game
    // hashes it as typed; "a=b" travels as "a%3Db" and is hashed unescaped.
    for (const std::string name : {"Jo%3DJo", "Ann%2C%7C", "a=b,c|d"}) {
        SCOPED_TRACE(name);
        const auto reply = post(kScoreTarget, limitsScore(kLimitsInstallA, name, 10));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200) << reply->body;
    }
    // All three scores are 10, so a set is compared and no order among equal rows is assumed. It
    // also shows that names are kept as typed: "Jo%3DJo" must not come back as "Jo=Jo".
    std::set<std::string> names;
    const Json rows = allTime();
    for (const auto& row : rows) names.insert(row["n"].get<std::string>());
    EXPECT_EQ(names, (std::set<std::string>{"Jo%3DJo", "Ann%2C%7C", "a=b,c|d"}));
}

TEST_F(LimitsTest, FramingABalancerCouldReadOtherwiseIsRefused) {
    const std::string record = limitsScore(kLimitsInstallA, "Ann", 7);
    struct Case {
        const char* what;
        std::string text;
        int status;
    };
    const std::string head = "POST " + kScoreTarget + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::string chunked = head + "Transfer-Encoding: chunked\r\n\r\n";
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", record.size());
    chunked += size + record + "\r\n0\r\n\r\n";
    const Case cases[] = {
        {"xchunked with a length",
         head + "Transfer-Encoding: xchunked\r\nContent-Length: " + std::to_string(record.size()) + "\r\n\r\n" + record,
         501},
        {"gzip, chunked", head + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
        {"chunked with a length", head + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n", 400},
        {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n", 400},
        {"HTTP/1.0 without Host", "GET /healthz HTTP/1.0\r\n\r\n", 200},
        {"two Host lines", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: example.org\r\n\r\n", 400},
        {"a folded line", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\r\n b\r\n\r\n", 400},
        {"a folded line after a tab", "GET /healthz HTTP/1.1\r\nX-Note: a\r\n\tb\r\nHost: 127.0.0.1\r\n\r\n", 400},
        {"a 32 KB header", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + std::string(32 * 1024, 'x') + "\r\n\r\n",
         431},
        {"chunked", chunked, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TlsConnection connection(server.messagePort(), server.caFile());
        ASSERT_TRUE(connection.send(c.text));
        const auto reply = connection.read();
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, c.status) << reply->body;
    }
    EXPECT_EQ(server.storage().counts().scores, 1);  // the chunked one alone
    const std::string m = metrics();
    // Chunked with a length is already a malformed header to the parser (bad_request).
    EXPECT_NE(m.find("driftace_refused_total{reason=\"bad_transfer_encoding\"} 2"), std::string::npos)
        << m.substr(m.find("driftace_refused_total"), 1500);
    EXPECT_NE(m.find("driftace_refused_total{reason=\"missing_host\"} 1"), std::string::npos);
    EXPECT_NE(m.find("driftace_refused_total{reason=\"bad_header\"} 3"), std::string::npos);
    EXPECT_NE(m.find("driftace_refused_total{reason=\"header_too_large\"} 1"), std::string::npos);
}

// A TLS 1.2 handshake offering only `ciphers`; true when it completes.
bool handshakeWith(uint16_t port, const char* ciphers) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    bool ok = SSL_CTX_set_cipher_list(ctx, ciphers) == 1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ok && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    ok = ok && SSL_connect(ssl) == 1;
    SSL_free(ssl);
    ::close(fd);
    SSL_CTX_free(ctx);
    return ok;
}

TEST_F(LimitsTest, Tls12OffersOnlyAeadSuites) {
    EXPECT_TRUE(handshakeWith(server.scorePort(), "ECDHE+AESGCM:ECDHE+CHACHA20"));
    EXPECT_FALSE(handshakeWith(server.scorePort(), "HIGH:!AESGCM:!CHACHA20:!AESCCM:!ARIAGCM"));  // the CBC ones
}

TEST_F(LimitsTest, HeadIsAnsweredAsGetWithoutTheBody) {
    TlsConnection connection(server.scorePort(), server.caFile());
    ASSERT_TRUE(connection.send(requestText("HEAD", "/l.get?t=a&g=5&m=2", "")));
    auto head = connection.read(std::chrono::seconds(5), true);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->headers["content-type"], "application/json");
    ASSERT_TRUE(connection.send(requestText("GET", "/l.get?t=a&g=5&m=2", "")));
    const auto get = connection.read();  // the next bytes are the GET's: the HEAD sent no body
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(head->headers["content-length"], std::to_string(get->body.size()));
    // The message endpoint takes posts only, HEAD as little as GET.
    TlsConnection message(server.messagePort(), server.caFile());
    ASSERT_TRUE(message.send(requestText("HEAD", kScoreTarget, "")));
    EXPECT_EQ(message.read(std::chrono::seconds(5), true)->status, 405);
}

TEST_F(LimitsTest, WrongAdminTokensAreLimitedAndThenNoTokenIsCompared) {
    const auto stats = [&](const std::string& token) {
        const auto reply =
            request(server.adminPort(), server.caFile(), "GET", "/stats", "", {"Authorization: Bearer " + token});
        return reply ? reply->status : 0;
    };
    EXPECT_EQ(stats(kAdminToken), 200);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(stats("guess" + std::to_string(i)), 401);
    EXPECT_EQ(stats("guess-eleven"), 429);
    EXPECT_EQ(stats(kAdminToken), 429);  // else a guesser would learn it guessed right
    // A request without a token guesses nothing; the console's page still loads.
    EXPECT_EQ(request(server.adminPort(), server.caFile(), "GET", "/console")->status, 200);
}

// At 0.01 tokens per second a bucket needs 100 s for one token, so in a quick test the bursts are
// in effect fixed allowances: 6 posts per address and 2 per install.
ServerSettings tightLimits() {
    ServerSettings s = testSettings();
    s.postRatePerIp = 0.01;
    s.postBurstPerIp = 6;
    s.postRatePerInstall = 0.01;
    s.postBurstPerInstall = 2;
    s.maxConnectionsPerIp = 3;
    return s;
}

class TightLimitsTest : public LimitsTest {
protected:
    // The settings have to go through the base constructor, because the server is already built
    // there.
    TightLimitsTest() : LimitsTest(tightLimits()) {}
};

TEST_F(TightLimitsTest, PostsOverTheBucketsGet429WithRetryAfter) {
    // Two of install A, then its bucket is empty; B still has its own.
    EXPECT_EQ(post(kScoreTarget, limitsScore(kLimitsInstallA, "Ann", 1))->status, 200);
    EXPECT_EQ(post(kScoreTarget, limitsScore(kLimitsInstallA, "Ann", 2))->status, 200);
    // Refused for the install, yet it still costs the address a token: 1, 2, 3, Bob's 4 and the
    // two garbage posts make up the six.
    auto reply = post(kScoreTarget, limitsScore(kLimitsInstallA, "Ann", 3));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 429);
    EXPECT_GE(std::stoi(reply->headers["retry-after"]), 1);
    EXPECT_EQ(post(kScoreTarget, limitsScore(kLimitsInstallB, "Bob", 4))->status, 200);
    // The address's bucket (6) is spent after two more posts of any kind, even unreadable ones.
    EXPECT_EQ(post(kScoreTarget, "garbage")->status, 400);
    EXPECT_EQ(post(kScoreTarget, "garbage")->status, 400);
    // B has used only one of its two tokens, so this refusal can come only from the address
    // bucket.
    reply = post(kScoreTarget, limitsScore(kLimitsInstallB, "Bob", 5));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 429);
    // The bound is below 100 because part of the next token may have refilled during the earlier
    // posts.
    EXPECT_GE(std::stoi(reply->headers["retry-after"]), 60);  // a token per 100 s
    // Scores 1, 2 and 4 were stored; 3 and 5 were refused and the garbage held no record.
    EXPECT_EQ(server.storage().counts().scores, 3);
    // Boards and health checks are not posts.
    EXPECT_EQ(request(server.scorePort(), server.caFile(), "GET", "/l.get?t=a&g=5&m=2")->status, 200);
    const std::string m = metrics();
    EXPECT_NE(m.find("driftace_refused_total{reason=\"rate_limited_install\"} 1"), std::string::npos) << m;
    EXPECT_NE(m.find("driftace_refused_total{reason=\"rate_limited_address\"} 1"), std::string::npos);
    EXPECT_NE(m.find("status=\"429\"} 2"), std::string::npos);
}

TEST_F(TightLimitsTest, ConnectionsOverTheAddressLimitAreClosedAtOnce) {
    // Holding the connections here keeps them open, and so counted, until they are removed from
    // the vector.
    std::vector<std::unique_ptr<TlsConnection>> open;
    for (int i = 0; i < 3; ++i) {
        open.push_back(std::make_unique<TlsConnection>(server.scorePort(), server.caFile()));
        ASSERT_TRUE(open.back()->connected());
    }
    // The listeners share the limit; the fourth gets no handshake.
    EXPECT_FALSE(TlsConnection(server.messagePort(), server.caFile()).connected());
    // The refused fourth connection must not have harmed the three already admitted.
    for (auto& c : open) {
        ASSERT_TRUE(c->send(requestText("GET", "/healthz", "")));
        EXPECT_EQ(c->read()->status, 200);
    }
    open.pop_back();
    // Once the server has seen one go, a new one is admitted.
    bool admitted = false;
    // The server notices a close with some delay, so this polls for about a second at least. Each
    // probe is a temporary, closed again at the end of its statement.
    for (int i = 0; i < 50 && !admitted; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        admitted = TlsConnection(server.scorePort(), server.caFile()).connected();
    }
    EXPECT_TRUE(admitted);
    open.clear();
    std::string m;
    // Reading the metrics needs a connection too, so it is retried while the reply is empty.
    for (int i = 0; i < 50 && m.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m = metrics();
    }
    // The exact number is not fixed, since probes in the polling loop may have been refused as
    // well. This check rules out zero and the next a missing counter.
    EXPECT_EQ(m.find("driftace_refused_total{reason=\"address_connection_limit\"} 0"), std::string::npos);
    EXPECT_NE(m.find("driftace_refused_total{reason=\"address_connection_limit\"} "), std::string::npos);
}

ServerSettings cappedConnections() {
    ServerSettings s = testSettings();
    s.maxConnections = 2;
    s.maxConnectionsPerIp = 0;
    s.maxAdminConnections = 2;
    return s;
}

class CappedTest : public LimitsTest {
protected:
    CappedTest() : LimitsTest(cappedConnections()) {}
};

TEST_F(CappedTest, TheAdminListenerHasItsOwnBudgetAtTheCap) {
    std::vector<std::unique_ptr<TlsConnection>> open;
    for (int i = 0; i < 2; ++i) {
        open.push_back(std::make_unique<TlsConnection>(i == 0 ? server.messagePort() : server.scorePort(),
                                                       server.caFile()));
        ASSERT_TRUE(open.back()->connected());
    }
    EXPECT_FALSE(TlsConnection(server.scorePort(), server.caFile()).connected());
    // The operator still gets in, up to the admin listener's own budget.
    TlsConnection first(server.adminPort(), server.caFile()), second(server.adminPort(), server.caFile());
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(second.connected());
    ASSERT_TRUE(first.send(requestText("GET", "/healthz", "")));
    EXPECT_EQ(first.read()->status, 200);
    ASSERT_TRUE(second.send(requestText("GET", "/metrics", "")));
    const auto m = second.read();
    ASSERT_TRUE(m);
    EXPECT_NE(m->body.find("driftace_refused_total{reason=\"connection_limit\"} 1"), std::string::npos);
    EXPECT_FALSE(TlsConnection(server.adminPort(), server.caFile()).connected());
}

// The real engine, except that writes fail while `failing` is set (as on a full or broken disk).
class FailingWrites final : public Storage {
public:
    explicit FailingWrites(std::unique_ptr<Storage> inner) : inner_(std::move(inner)) {}
    int schemaVersion() const override { return inner_->schemaVersion(); }
    void insertScore(StoredScore score, WriteDone done) override {
        // The callback runs at once, inside the call, and the inner engine never sees the record.
        if (failing) return done(WriteResult::Failed);
        inner_->insertScore(std::move(score), std::move(done));
    }
    void insertTracking(TrackingRecord record, WriteDone done) override {
        if (failing) return done(WriteResult::Failed);
        inner_->insertTracking(std::move(record), std::move(done));
    }
    // Reads, counts and pruning reach the inner engine even while failing is set; only the two
    // inserts are cut off.
    std::vector<BoardRow> queryBoard(const BoardQuery& query) override { return inner_->queryBoard(query); }
    StorageCounts counts() override { return inner_->counts(); }
    std::optional<TrackingRecord> trackingRecord(TrackingKind kind, const std::string& key) override {
        return inner_->trackingRecord(kind, key);
    }
    int64_t pruneTracking(double before, int limit) override { return inner_->pruneTracking(before, limit); }
    void close() override { inner_->close(); }

    // Static because the wrapper is created inside the server's factory and the test holds no
    // pointer to it. The value outlives any one server, so whoever sets it must clear it. Atomic,
    // so it can be switched while the server is running.
    static inline std::atomic<bool> failing{false};

private:
    std::unique_ptr<Storage> inner_;
};

TEST(ReadinessTest, AFailedWriteMakesTheServerUnreadyAndTheAccessLogHoldsNoQueries) {
    testing_support::TempDir dir;
    ServerSettings s = testSettings();
    s.accessLog = dir.file("access.log");
    {
        // The factory receives the opened engine and returns the wrapper that the server then uses
        // in its place.
        RunningServer server(s, dir.path() / "data", {}, [](std::unique_ptr<Storage> inner) {
            return std::make_unique<FailingWrites>(std::move(inner));
        });
        EXPECT_EQ(request(server.scorePort(), server.caFile(), "GET", "/readyz")->status, 200);
        FailingWrites::failing = true;
        const auto failed = request(server.messagePort(), server.caFile(), "POST", kScoreTarget,
                                    limitsScore(kLimitsInstallA, "Ann", 5));
        // Cleared before the assertions, so that one that ends the test early cannot leave writes
        // failing for later tests.
        FailingWrites::failing = false;
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->status, 503);
        // The flag is already off here, so the 503 comes from the remembered failure, not from a
        // new one.
        const auto unready = request(server.scorePort(), server.caFile(), "GET", "/readyz");
        ASSERT_TRUE(unready);
        EXPECT_EQ(unready->status, 503);
        EXPECT_EQ(request(server.scorePort(), server.caFile(), "GET", "/healthz")->status, 200);  // alive all the same
        // Being unready does not stop the server from taking posts: the next write goes through.
        EXPECT_EQ(
            request(server.messagePort(), server.caFile(), "POST", kScoreTarget, limitsScore(kLimitsInstallA, "Ann", 6))
                ->status,
            200);
    }
    // Read only after the block above has destroyed the server, so no more entries can follow.
    std::ifstream in(dir.file("access.log"));
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find(" 127.0.0.1 message POST /msg.q 503 "), std::string::npos) << log;
    EXPECT_NE(log.find(" 127.0.0.1 score GET /readyz 503 "), std::string::npos) << log;
    // The posts carried the key in their query, so it would appear here if the log kept more than
    // the path.
    EXPECT_EQ(log.find(kApiKey), std::string::npos) << "the query stays out: " << log;
}

}  // namespace
}  // namespace driftace::server::testing
