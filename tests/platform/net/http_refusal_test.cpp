// Which addresses a client refuses before sending anything, and the error it ends with: the
// same on every build, so runs without servers log alike on the desktop and in the browser.
#include <gtest/gtest.h>

#include "platform/net/http.h"

namespace engine {
namespace {

TEST(HttpRefusal, HttpsOnlyBesidesTheBrowsersLoopbackHttp) {
#ifdef __EMSCRIPTEN__
    const bool loopback_http = true;
#else
    const bool loopback_http = false;
#endif
    struct Case {
        const char* url;
        std::string refusal;
    };
    // An empty string means the address is accepted. The three plain http loopback cases share
    // this value: empty in the browser build, the usual refusal elsewhere, so one table serves
    // both builds.
    const std::string http_refused = loopback_http ? "" : "Protocol \"http\" not supported (https only)";
    const Case cases[] = {
        {"https://scores.example.org/l.get?t=a", ""},
        {"https://127.0.0.1:7445/l.get", ""},
        {"http://scores.example.org/l.get", "Protocol \"http\" not supported (https only)"},
        {"http://127.0.0.1.example.org/", "Protocol \"http\" not supported (https only)"},
        {"http://user@evil.example/@127.0.0.1/", "Protocol \"http\" not supported (https only)"},
        {"HTTP://198.51.100.7:9/", "Protocol \"http\" not supported (https only)"},
        {"http://127.0.0.1:7446/msg.q", http_refused},
        {"http://localhost/msg.q", http_refused},
        {"http://[::1]:7446/", http_refused},
        {"ftp://127.0.0.1/", "Protocol \"ftp\" not supported (https only)"},
        {"http://", "Protocol \"http\" not supported (https only)"},
        {"", "No protocol in the address (https only)"},
        {"127.0.0.1:7444/msg.q", "No protocol in the address (https only)"},
    };
    for (const auto& c : cases) EXPECT_EQ(HttpClient::Refusal(c.url), c.refusal) << c.url;
}

TEST(HttpRefusal, ARefusedRequestEndsAtOnceAsANetworkError) {
    HttpClient client;
    auto request = client.Get("ftp://127.0.0.1/", ReplyLimit::FailPast(64));
    // Nothing runs between Get and this check, so the refusal must be complete when Get returns.
    ASSERT_TRUE(request->done());
    EXPECT_TRUE(request->isNetworkError());
    EXPECT_FALSE(request->isHttpError());
    EXPECT_EQ(request->error(), "Protocol \"ftp\" not supported (https only)");
    // A refused request must not stay counted among the pending ones.
    EXPECT_EQ(client.pending(), 0u);
}

}  // namespace
}  // namespace engine
