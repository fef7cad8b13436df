// The HTTP client against a real HTTPS server on loopback: bodies and headers as sent, outcome
// flags, certificate and host-name checks, and the wait of a task.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/engine.h"
#include "platform/net/http.h"
#include "support/https_server.h"
#include "support/temp_dir.h"

using engine::HttpClient;
using engine::HttpRequestPtr;
using testing_support::HttpsTestServer;

namespace {

// Tests that are not about the cap read whole replies of any size they use.
constexpr auto kAll = engine::ReplyLimit::FailPast(size_t{64} << 20);

// Runs frames until the request is done (bounded; no timing is asserted).
bool RunUntilDone(engine::Engine& e, const HttpRequestPtr& request, int max_frames = 20000) {
    // Requests make progress as frames run, so the loop drives the engine instead of blocking. The
    // sleep gives the server's threads time, and with 20000 frames the wait is at least about 20
    // seconds before it gives up and returns false.
    for (int i = 0; i < max_frames && !request->done(); ++i) {
        e.RunFrame(1.0f / 60);
        if (!request->done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return request->done();
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs with a null client.
        ASSERT_TRUE(server.ok());
        // The client trusts the test server's CA file. The engine owns the module and the pointer
        // is borrowed, valid as long as the engine lives.
        client = &engine.AddModule(std::make_shared<HttpClient>(HttpClient::Options{.ca_file = server.caFile()}));
    }
    // Declared before the engine and so destroyed after it: the client goes away while the server
    // is still there.
    HttpsTestServer server;
    engine::Engine engine;
    HttpClient* client = nullptr;
};

TEST_F(HttpClientTest, PostSendsTheRawBodyWithNoHeadersOfOurOwn) {
    // The explicit length keeps the zero byte at the front. It counts the 13 bytes written here
    // and the literal's closing zero, so the body also ends with a zero byte.
    const std::string body("\x00\x01=,|\xff binary", 14);
    auto request = engine::Http::Post(server.baseUrl() + "/msg.q?t=5004&a=key", body, kAll);
    ASSERT_TRUE(RunUntilDone(engine, request));
    EXPECT_FALSE(request->isNetworkError()) << request->error();
    EXPECT_FALSE(request->isHttpError());
    EXPECT_EQ(request->status(), 200);
    EXPECT_EQ(request->text(), "1");
    EXPECT_EQ(request->error(), "");

    ASSERT_EQ(server.requestCount(), 1u);
    const auto r = server.requests()[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/msg.q?t=5004&a=key");
    EXPECT_EQ(r.body, body);
    // libcurl would label a post as form data by default, so this type has to come from the
    // client.
    EXPECT_EQ(r.header("Content-Type"), "application/octet-stream");
    EXPECT_FALSE(r.hasHeader("Expect"));
    EXPECT_FALSE(r.hasHeader("User-Agent"));
    EXPECT_EQ(r.header("Content-Length"), "14");
}

TEST_F(HttpClientTest, LargeBodyGoesOutWhole) {
    std::string body(3 * 1024 * 1024, 'x');
    // Puts a changing byte at every 4099th position, for example 4099 % 251 = 83 at index 4099.
    // The step does not line up with usual buffer sizes, so a lost or swapped block changes the
    // comparison.
    for (size_t i = 0; i < body.size(); i += 4099) body[i] = static_cast<char>(i % 251);
    auto request = client->Post(server.localhostUrl() + "/big", body, kAll);
    ASSERT_TRUE(RunUntilDone(engine, request));
    EXPECT_FALSE(request->isNetworkError()) << request->error();
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].body, body);
    // libcurl can add "Expect: 100-continue" to large posts by itself and then wait for the
    // server's answer before sending the body.
    EXPECT_FALSE(server.requests()[0].hasHeader("Expect"));
}

TEST_F(HttpClientTest, GetReturnsTheResponseText) {
    server.RespondWith(200, "{\"rows\":[]}");
    auto request = engine::Http::Get(server.baseUrl() + "/l.get?t=1&g=5", kAll);
    ASSERT_TRUE(RunUntilDone(engine, request));
    EXPECT_EQ(request->text(), "{\"rows\":[]}");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].body, "");
}

TEST_F(HttpClientTest, StatusesFromFourHundredAreHttpErrors) {
    // 399 is the last status that is no error and leaves the error text empty. From 400 on the
    // error is the reply's status line.
    const std::pair<int, std::string> cases[] = {{399, ""},
                                                 {400, "HTTP/1.1 400 Bad Request"},
                                                 {404, "HTTP/1.1 404 Not Found"},
                                                 {500, "HTTP/1.1 500 Internal Server Error"}};
    for (const auto& [status, error] : cases) {
        server.RespondWith(status, "why");
        auto request = client->Post(server.baseUrl() + "/x", "b", kAll);
        ASSERT_TRUE(RunUntilDone(engine, request));
        EXPECT_FALSE(request->isNetworkError()) << status;
        EXPECT_EQ(request->isHttpError(), status >= 400) << status;
        EXPECT_EQ(request->status(), status);
        EXPECT_EQ(request->error(), error);
        // The reply's body stays readable for error statuses too.
        EXPECT_EQ(request->text(), "why");
    }
}

TEST_F(HttpClientTest, RepliesPastTheCallersLimitAreCutOrFail) {
    using engine::ReplyLimit;
    struct Case {
        const char* what;
        int status;
        std::string body;
        bool endless;
        ReplyLimit limit;
        bool network_error;
        std::string text;
        bool truncated;
    };
    // Exactly 1048576 bytes, the same as the 1 << 20 limits below: this much passes, one byte more
    // fails.
    const std::string mib(1 << 20, 'b');
    // A discard limit keeps the first bytes and sets truncated: 1024 is the "1" and 1023 filler
    // bytes, 16 is "no" and 14. A fail limit turns the whole reply into a network error with no
    // text and without the flag. Endless replies show that the client stops reading by itself
    // instead of waiting for the end.
    const Case cases[] = {
        {"endless reply, discarded past 1 KiB", 200, "1", true, ReplyLimit::DiscardPast(1024), false,
         "1" + std::string(1023, 'x'), true},
        {"endless error reply keeps its status", 500, "no", true, ReplyLimit::DiscardPast(16), false,
         "no" + std::string(14, 'x'), true},
        {"endless reply past a fail limit", 200, "{", true, ReplyLimit::FailPast(1 << 20), true, "", false},
        {"one byte over a fail limit", 200, mib + "!", false, ReplyLimit::FailPast(1 << 20), true, "", false},
        {"exactly at the limit", 200, mib, false, ReplyLimit::FailPast(1 << 20), false, mib, false},
        {"short reply under a discard limit", 200, "1", false, ReplyLimit::DiscardPast(1024), false, "1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.SetResponder([&](const HttpsTestServer::Request&) {
            HttpsTestServer::Response r;
            r.status = c.status;
            r.body = c.body;
            r.endless = c.endless;
            return r;
        });
        auto request = client->Post(server.baseUrl() + "/msg.q", "b", c.limit);
        ASSERT_TRUE(RunUntilDone(engine, request));
        EXPECT_EQ(request->isNetworkError(), c.network_error) << request->error();
        EXPECT_EQ(request->text(), c.text);
        EXPECT_EQ(request->truncated(), c.truncated);
        // The message names the limit in bytes; both failing cases use the same one. The status is
        // checked only for replies that were accepted.
        if (c.network_error) {
            EXPECT_EQ(request->error(), "Reply longer than 1048576 bytes");
        } else {
            EXPECT_EQ(request->status(), c.status);
            EXPECT_EQ(request->isHttpError(), c.status >= 400);
        }
    }
}

TEST_F(HttpClientTest, ATaskResumesInTheFrameInWhichThePollCompletedIt) {
    // Notes two frame numbers: the first Update that finds the request done, and the frame in
    // which the waiting task goes on. They are equal only if the task resumes without a frame of
    // delay.
    struct Host : engine::ComponentOf<Host> {
        HttpRequestPtr request;
        long long done_seen_frame = -1;  // first frame hook (after the poll) that saw it done
        long long resumed_frame = -1;
        void Update() override {
            if (request && request->done() && done_seen_frame < 0) done_seen_frame = engine().clock().frame;
        }
        // The URL is taken by value so that the coroutine holds its own copy, because the argument
        // is a temporary of the caller.
        engine::Task Fetch(std::string url) {
            request = engine::Http::Get(url, kAll);
            co_await engine::WaitForRequest(request);
            resumed_frame = engine().clock().frame;
        }
    };
    Host* host = nullptr;
    engine.BuildScene([&](engine::Scene& s) { host = &s.Create("host").AddComponent<Host>(); });
    engine.RunFrame(1.0f / 60);
    // StartTask runs the task up to its first co_await, so the request already exists on the next
    // line although no frame has run since.
    host->StartTask(host->Fetch(server.baseUrl() + "/a"));
    EXPECT_FALSE(host->request->done());
    for (int i = 0; i < 20000 && host->resumed_frame < 0; ++i) {
        engine.RunFrame(1.0f / 60);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Both numbers start at -1, so without this check a request that never finished would pass the
    // comparison below.
    ASSERT_GE(host->resumed_frame, 0);
    EXPECT_EQ(host->resumed_frame, host->done_seen_frame);
}

TEST(HttpClientTrust, UntrustedCertificatesGetNothing) {
    // Declared before the servers because the options only point to it.
    testing_support::TestCertificateAuthority other("Other CA");
    struct Case {
        const char* what;
        HttpsTestServer::Options options;
        bool system_store;
    };
    // Each case breaks one condition: the first has the right names but another issuer, the second
    // a name that is not the address asked for, the third a client that looks in the system store
    // instead of the test CA's file.
    const Case cases[] = {
        {"signed by another CA", {.names = {"127.0.0.1", "localhost"}, .issuer = &other}, false},
        {"issued for another host", {.names = {"example.invalid"}, .issuer = nullptr}, false},
        {"test CA not in the system store", {}, true},
    };
    for (const auto& c : cases) {
        HttpsTestServer server(c.options);
        ASSERT_TRUE(server.ok());
        engine::Engine engine;
        auto& client = engine.AddModule(std::make_shared<HttpClient>(
            HttpClient::Options{.ca_file = c.system_store ? std::string() : server.caFile()}));
        auto request = client.Post(server.baseUrl() + "/msg.q", "secret body", kAll);
        ASSERT_TRUE(RunUntilDone(engine, request)) << c.what;
        EXPECT_TRUE(request->isNetworkError()) << c.what;
        EXPECT_FALSE(request->isHttpError()) << c.what;
        EXPECT_FALSE(request->error().empty()) << c.what;
        // The check fails during the handshake, before the request is sent, so the server never
        // sees the body.
        EXPECT_EQ(server.requestCount(), 0u) << c.what;
    }
}

TEST(HttpClientFailures, TransportFailuresAreNetworkErrors) {
    testing_support::TempDir dir;
    int closed_port = 0;
    std::string ca_file;
    {
        // Starts a server only to learn a port that was free, then destroys it, so that nothing
        // listens there.
        HttpsTestServer gone;
        closed_port = gone.port();
    }
    HttpsTestServer server;
    engine::Engine engine;
    auto& client = engine.AddModule(std::make_shared<HttpClient>(HttpClient::Options{.ca_file = server.caFile()}));
    // The plain HTTP address uses the port of a running server, so the refusal is due to the
    // scheme and not to a missing listener.
    const std::string urls[] = {
        "https://127.0.0.1:" + std::to_string(closed_port) + "/x",   // nothing listens
        "http://127.0.0.1:" + std::to_string(server.port()) + "/x",  // plain HTTP is refused
        "ftp://127.0.0.1/x",
    };
    for (const auto& url : urls) {
        auto request = client.Get(url, kAll);
        ASSERT_TRUE(RunUntilDone(engine, request)) << url;
        EXPECT_TRUE(request->isNetworkError()) << url;
        // The status stays 0 when no reply arrived.
        EXPECT_EQ(request->status(), 0) << url;
        EXPECT_FALSE(request->error().empty()) << url;
    }
    EXPECT_EQ(server.requestCount(), 0u);

    // A CA file that does not exist trusts nothing.
    engine::Engine engine2;
    // The server is the one the first client was set up to trust, so the missing file is the only
    // difference.
    auto& strict =
        engine2.AddModule(std::make_shared<HttpClient>(HttpClient::Options{.ca_file = dir.file("missing.pem")}));
    auto request = strict.Get(server.baseUrl() + "/x", kAll);
    ASSERT_TRUE(RunUntilDone(engine2, request));
    EXPECT_TRUE(request->isNetworkError());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpClientFailures, WithoutAClientRequestsFailAtOnce) {
    testing_support::LogCapture log;
    engine::Engine engine;
    auto request = engine::Http::Post("https://127.0.0.1:1/x", "b", kAll);
    // Done on return, with no frame run: code that waits for the request does not hang when no
    // client is installed. The failure is logged once.
    EXPECT_TRUE(request->done());
    EXPECT_TRUE(request->isNetworkError());
    EXPECT_EQ(log.lines().size(), 1u);
}

// The server holds its reply for 1.5 seconds against a timeout of 1. The elapsed milliseconds
// differ from run to run, so leaving them out gives the same text for every such timeout.
TEST(HttpClientFailures, ATimeoutSaysSoWithoutItsMilliseconds) {
    HttpsTestServer server;
    server.SetResponder([](const HttpsTestServer::Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return HttpsTestServer::Response{};
    });
    engine::Engine engine;
    auto& client = engine.AddModule(
        std::make_shared<HttpClient>(HttpClient::Options{.ca_file = server.caFile(), .timeout_seconds = 1}));
    auto request = client.Get(server.baseUrl() + "/slow", kAll);
    ASSERT_TRUE(RunUntilDone(engine, request));
    EXPECT_TRUE(request->isNetworkError());
    // curl says "Operation timed out after 1001 milliseconds with 0 bytes received".
    EXPECT_EQ(request->error(), "Operation timed out with 0 bytes received");
}

TEST(HttpClientSettings, TheCaFileComesFromTheServersSection) {
    // A settings definition of section, key, type and default value; the default is what the
    // options read here, as nothing overrides it.
    engine::Settings settings(
        {{"servers", "ca_file", engine::Settings::Type::String, std::string("/etc/driftace/ca.pem")}});
    EXPECT_EQ(HttpClient::Options::FromSettings(settings).ca_file, "/etc/driftace/ca.pem");
}

TEST(HttpClientFailures, DestroyingTheClientAbortsPendingRequests) {
    HttpsTestServer server;
    HttpRequestPtr request;
    {
        // Used without an engine, so no frame can finish the request; it is still pending when the
        // scope ends.
        HttpClient client(HttpClient::Options{.ca_file = server.caFile()});
        request = client.Get(server.baseUrl() + "/slow", kAll);
        EXPECT_EQ(client.pending(), 1u);
    }
    // The request is shared and outlives its client. The destructor marks it as done with a
    // network error, so a holder that waits for it is released.
    EXPECT_TRUE(request->done());
    EXPECT_TRUE(request->isNetworkError());
}

}  // namespace
