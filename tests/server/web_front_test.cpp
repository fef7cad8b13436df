// The server in front of browsers: CORS preflights and permissions on both endpoints, the web
// build's files (types, gzip, nothing outside the root), and the plain loopback listener that
// serves page and endpoints from one origin.
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/server_fixture.h"

namespace driftace::server::testing {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace net = boost::asio;

// Drives the server's web side over real loopback connections and checks status, headers and body
// of what comes back. WebFrontTest writes a small site into a temporary folder and then starts a
// server on it; its tests talk TLS through tls() or TlsConnection, and plain HTTP through
// plainRequest(). The last two tests do without that fixture: one parses settings text and builds
// a WebFront on a missing folder, the other puts a recording handler behind a
// LoopbackHttpListener. This page origin is the only one the fixture allows.
constexpr const char* kPage = "http://127.0.0.1:8080";

// Binary mode keeps the bytes as given, including the zero bytes of the wasm file. The stream is a
// temporary, so the file is flushed and closed by the time this returns.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// One request on a fresh plain TCP connection.
std::optional<Reply> plainRequest(uint16_t port, const std::string& text) {
    // The calls below are synchronous, so the context is never run. A failure to connect, write or
    // parse gives nullopt, which callers catch with ASSERT_TRUE before they look at the reply.
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    beast::error_code ec;
    stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return std::nullopt;
    stream.expires_after(std::chrono::seconds(5));
    net::write(stream, net::buffer(text), ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    bhttp::response_parser<bhttp::string_body> parser;
    // A reply body above 16 MiB fails the read and so also ends as nullopt.
    parser.body_limit(16 * 1024 * 1024);
    bhttp::read(stream, buffer, parser, ec);
    if (ec) return std::nullopt;
    Reply r;
    r.status = static_cast<int>(parser.get().result_int());
    r.body = parser.get().body();
    for (const auto& field : parser.get()) {
        std::string name(field.name_string());
        // Header names are case-insensitive, so they are stored in lower case and tests must look
        // them up that way. The cast to unsigned char is needed because tolower is undefined for
        // negative values. If a field is repeated, the last one wins.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        r.headers[name] = std::string(field.value());
    }
    return r;
}

class WebFrontTest : public ::testing::Test {
protected:
    // Calling settings() here works only because dir is already constructed: the site must be on
    // disk before the server starts on it.
    WebFrontTest() : server(settings(), dir.path() / "data") {}

    ServerSettings settings() {
        const auto root = dir.path() / "site";
        writeFile(root / "index.html", "<!doctype html><title>DriftAce</title>");
        writeFile(root / "driftace.js", "console.log('js')");
        // The length is given because the text starts with a zero byte; without it the string
        // would end at once and be empty.
        writeFile(root / "driftace.wasm", std::string("\0asm\1\0\0\0", 8));
        // The compressed variants are plain marker texts, not real gzip or brotli data. The body
        // alone then shows which file was sent, and that the server hands it out as stored.
        writeFile(root / "driftace.wasm.gz", "GZIPPED-WASM");
        // It has no uncompressed sibling, so a client that does not accept gzip must get a 404.
        writeFile(root / "only.js.gz", "GZIPPED-ONLY");
        writeFile(root / "driftace.0123456789abcdef.data", "DATA");
        writeFile(root / "driftace.0123456789abcdef.data.gz", "GZIPPED-DATA");
        writeFile(root / "driftace.0123456789abcdef.data.br", "BROTLI-DATA");
        // The same shape as the name above but with upper-case digits, which must not count as a
        // content hash: it is served with no-cache.
        writeFile(root / "driftace.0123456789ABCDEF.data", "NOT-A-HASH");
        writeFile(root / "sub/index.html", "sub page");
        writeFile(root / ".hidden", "hidden");
        // Lies beside the site folder, one level above the web root. The link made next points to
        // it from inside the root, where a check of the path text alone would not notice.
        writeFile(dir.path() / "secret.txt", "SECRET");
        std::filesystem::create_symlink(dir.path() / "secret.txt", root / "link.txt");
        ServerSettings s = testSettings();
        s.allowedOrigins = {kPage};
        s.webRoot = root.string();
        // Port 0 lets the system pick a free one, which server.httpPort() then reports. It differs
        // from the default of -1.
        s.httpPort = 0;
        return s;
    }

    // Headers come before the body here and after it in request(), so the two are swapped on the
    // way.
    std::optional<Reply> tls(uint16_t port, const std::string& method, const std::string& target,
                             const std::vector<std::string>& headers = {}, const std::string& body = "") {
        return request(port, server.caFile(), method, target, body, headers);
    }

    // Must stay declared before server: members are built in this order and destroyed in reverse,
    // so the folder exists before the server starts and outlives it.
    testing_support::TempDir dir;
    RunningServer server;
};

TEST_F(WebFrontTest, PreflightsOnBothEndpointsPermitOnlyConfiguredOrigins) {
    for (const uint16_t port : {server.messagePort(), server.scorePort()}) {
        // Each port is asked for both endpoints' targets, so a preflight answer may not depend on
        // the target belonging to that port.
        for (const char* target : {"/msg.q?t=3005&a=devkey0001", "/l.get?t=a&g=5&m=2"}) {
            auto ok = tls(port, "OPTIONS", target,
                          {std::string("Origin: ") + kPage, "Access-Control-Request-Method: POST",
                           "Access-Control-Request-Headers: content-type"});
            ASSERT_TRUE(ok);
            EXPECT_EQ(ok->status, 204);
            EXPECT_EQ(ok->headers["access-control-allow-origin"], kPage);
            EXPECT_NE(ok->headers["access-control-allow-methods"].find("POST"), std::string::npos);
            EXPECT_NE(ok->headers["access-control-allow-methods"].find("GET"), std::string::npos);
            EXPECT_EQ(ok->headers["access-control-allow-headers"], "Content-Type");
            EXPECT_EQ(ok->headers["access-control-max-age"], "7200");
            EXPECT_EQ(ok->headers["vary"], "Origin");

            // An origin that is not allowed still gets 204. The refusal lies in the missing
            // headers, without which a browser does not send the real request.
            auto other =
                tls(port, "OPTIONS", target, {"Origin: https://evil.example", "Access-Control-Request-Method: POST"});
            ASSERT_TRUE(other);
            EXPECT_EQ(other->status, 204);
            // count() is used because operator[] would insert the missing name and yield an empty
            // string.
            EXPECT_EQ(other->headers.count("access-control-allow-origin"), 0u);
            EXPECT_EQ(other->headers.count("access-control-allow-methods"), 0u);
        }
    }
}

TEST_F(WebFrontTest, EndpointAnswersCarryPermissionForAllowedOriginsOnly) {
    auto board = tls(server.scorePort(), "GET", "/l.get?t=a&g=5&m=2", {std::string("Origin: ") + kPage});
    ASSERT_TRUE(board);
    EXPECT_EQ(board->status, 200);
    EXPECT_EQ(board->headers["access-control-allow-origin"], kPage);
    // Refusals too, or the page could not read why it was refused.
    auto refused = tls(server.messagePort(), "POST", "/msg.q?t=3005&a=nokey", {std::string("Origin: ") + kPage}, "x");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->headers["access-control-allow-origin"], kPage);

    // Same host, different port, hence another origin. The board is still served with 200, since
    // CORS decides only whether the page may read the answer.
    auto other = tls(server.scorePort(), "GET", "/l.get?t=a&g=5&m=2", {"Origin: http://127.0.0.1:8081"});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(other->headers.count("access-control-allow-origin"), 0u);
    auto none = tls(server.scorePort(), "GET", "/l.get?t=a&g=5&m=2");
    ASSERT_TRUE(none);
    EXPECT_EQ(none->headers.count("access-control-allow-origin"), 0u);
}

TEST_F(WebFrontTest, WebRootFilesHaveTheirTypesAndPrecompressedVariants) {
    struct Case {
        std::string target, acceptEncoding;
        int status;
        std::string type, body, encoding;
        std::string cache = "no-cache";
    };
    // One year in seconds: 365 * 24 * 3600 = 31536000. It suits a name that changes with its
    // content, as such a file never needs to be fetched again.
    const std::string kept = "public, max-age=31536000, immutable";
    // A variant is sent only if its file exists and the client accepts it. For "br, gzip;q=0" on
    // the wasm file there is no .br file and q=0 rules gzip out, so the plain bytes go out;
    // "br;q=0, gzip" on the hashed file skips brotli and takes gzip.
    const std::vector<Case> cases = {
        {"/", "", 200, "text/html; charset=utf-8", "<!doctype html><title>DriftAce</title>", ""},
        {"/index.html?v=2", "", 200, "text/html; charset=utf-8", "<!doctype html><title>DriftAce</title>", ""},
        {"/sub/", "", 200, "text/html; charset=utf-8", "sub page", ""},
        {"/sub", "", 200, "text/html; charset=utf-8", "sub page", ""},
        {"/driftace.js", "gzip", 200, "text/javascript; charset=utf-8", "console.log('js')", ""},
        {"/driftace.wasm", "", 200, "application/wasm", std::string("\0asm\1\0\0\0", 8), ""},
        {"/driftace.wasm", "gzip, deflate, br", 200, "application/wasm", "GZIPPED-WASM", "gzip"},
        {"/driftace.wasm", "br, gzip;q=0", 200, "application/wasm", std::string("\0asm\1\0\0\0", 8), ""},
        {"/only.js", "gzip", 200, "text/javascript; charset=utf-8", "GZIPPED-ONLY", "gzip"},
        {"/only.js", "", 404, "", "", ""},
        // Named by its content's hash: kept for good, brotli before gzip.
        {"/driftace.0123456789abcdef.data", "gzip, deflate, br", 200, "application/octet-stream", "BROTLI-DATA", "br", kept},
        {"/driftace.0123456789abcdef.data", "br;q=0, gzip", 200, "application/octet-stream", "GZIPPED-DATA", "gzip", kept},
        {"/driftace.0123456789abcdef.data", "identity", 200, "application/octet-stream", "DATA", "", kept},
        {"/driftace.0123456789ABCDEF.data", "", 200, "application/octet-stream", "NOT-A-HASH", ""},
        {"/missing.js", "", 404, "", "", ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> headers;
        // An empty value means that no Accept-Encoding header is sent at all.
        if (!c.acceptEncoding.empty()) headers.push_back("Accept-Encoding: " + c.acceptEncoding);
        auto r = tls(server.messagePort(), "GET", c.target, headers);
        ASSERT_TRUE(r) << c.target;
        EXPECT_EQ(r->status, c.status) << c.target << " " << c.acceptEncoding;
        if (c.status != 200) continue;
        EXPECT_EQ(r->headers["content-type"], c.type) << c.target;
        EXPECT_EQ(r->body, c.body) << c.target << " " << c.acceptEncoding;
        // For an absent header operator[] yields "", so the rows with an empty encoding also check
        // that none is announced for plain content.
        EXPECT_EQ(r->headers["content-encoding"], c.encoding) << c.target << " " << c.acceptEncoding;
        EXPECT_EQ(r->headers["cache-control"], c.cache) << c.target;
    }
    // The table asks the message port; this goes to the score port, where the path is known too
    // but takes no POST.
    auto post = tls(server.scorePort(), "POST", "/index.html", {}, "x");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
}

TEST_F(WebFrontTest, NothingOutsideTheWebRootIsServed) {
    // The targets climb out by dot segments, plain or percent-encoded, by a backslash or through
    // the link, or they name a dot file, a zero byte or a broken escape. "/sub//index.html" and
    // "/sub/%2e/index.html" would resolve to a file inside the root and must be refused all the
    // same.
    for (const char* target :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/sub/..%2f..%2fsecret.txt", "/sub/../../secret.txt",
          "/%2E%2E%5Csecret.txt", "/link.txt", "/.hidden", "/%2ehidden", "//secret.txt", "/sub//index.html",
          "/index.html%00.js", "/%zz", "/sub/%2e/index.html"}) {
        // Sent raw: no client normalises the path first.
        TlsConnection c(server.messagePort(), server.caFile());
        ASSERT_TRUE(c.send(requestText("GET", target, "")));
        auto r = c.read();
        if (!r) continue;  // a target the parser refuses outright is fine too
        // Which refusal is sent is left open; what counts is that no file comes back.
        EXPECT_NE(r->status, 200) << target;
        EXPECT_EQ(r->body.find("SECRET"), std::string::npos) << target;
        EXPECT_EQ(r->body.find("hidden"), std::string::npos) << target;
    }
}

TEST_F(WebFrontTest, LoopbackListenerServesPageAndBothEndpointsOnOneOrigin) {
    ASSERT_NE(server.httpPort(), 0);
    auto page = plainRequest(server.httpPort(), requestText("GET", "/", ""));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!doctype html><title>DriftAce</title>");
    auto board = plainRequest(server.httpPort(), requestText("GET", "/l.get?t=w&g=5&m=2", ""));
    ASSERT_TRUE(board);
    EXPECT_EQ(board->status, 200);
    EXPECT_EQ(board->headers["content-type"], "application/json");
    // The seed endpoint too, not a file of the web root.
    auto seed = plainRequest(server.httpPort(), requestText("GET", "/s.get", ""));
    ASSERT_TRUE(seed);
    // Compares the body with the text of a missing page, which leaves the seed endpoint's own
    // status open.
    EXPECT_NE(seed->body, "not found\n");
    // Reaches the message endpoint: an unknown key is its refusal, not a missing page.
    auto message = plainRequest(server.httpPort(), requestText("POST", "/msg.q?t=3005&a=nokey", "body"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->status, 403);
    // The key is a known one, so the refusal must come from the size: 65 * 1024 = 66560 bytes.
    auto big =
        plainRequest(server.httpPort(), requestText("POST", "/msg.q?t=3005&a=devkey0001", std::string(65 * 1024, 'x')));
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
}

TEST(WebFrontSettings, OriginsPortAndRootAreChecked) {
    const auto parse = [](const std::string& server) {
        const std::string text =
            "[server]\n" + server +
            "\n[[app]]\napi_key = \"k1\"\nsecret = \"secret00\"\npass_phrase = \"Dev#Phrase2026\"\n"
            "salt = \"Salt1234\"\ninit_vector = \"DevInitVector#16\"\n"
            "shared_key = \"DevSharedKeyXYZ0\"\ngames = [5]\n";
        return parseSettings(text, "s.toml", [](const std::string&) { return std::nullopt; });
    };
    const auto good = parse(
        "allowed_origins = [\"https://play.example.org\", \"http://127.0.0.1:7446\"]\nweb_root = \"/srv\"\n"
        "http_port = 7446");
    ASSERT_TRUE(good.settings) << good.error;
    EXPECT_EQ(good.settings->allowedOrigins.size(), 2u);
    EXPECT_EQ(good.settings->httpPort, 7446);
    EXPECT_EQ(good.settings->webRoot, "/srv");
    // With no http_port the value is -1, which is why -2 is the first number refused below.
    EXPECT_EQ(parse("").settings->httpPort, -1);

    // A browser sends an origin as scheme, lower-case host and optional port, with no trailing
    // slash, so the other spellings are refused at load. The rest are a bare string in place of a
    // list, a scheme other than HTTP, a port that clashes with a default and one below -1.
    for (const char* bad : {"allowed_origins = [\"https://play.example.org/\"]", "allowed_origins = [\"*\"]",
                            "allowed_origins = [\"https://Play.example.org\"]", "allowed_origins = \"https://a.b\"",
                            "allowed_origins = [\"ftp://a.b\"]", "http_port = 7444", "http_port = -2"}) {
        const auto r = parse(bad);
        EXPECT_FALSE(r.settings) << bad;
        EXPECT_NE(r.error.find("s.toml:2: server."), std::string::npos) << bad << ": " << r.error;
    }

    // The folder is checked when WebFront is built, so a wrong web_root stops the server at its
    // start. The handler does nothing because no request is ever made.
    ServerSettings missing = testSettings();
    missing.webRoot = "/no/such/folder";
    struct Nothing : RequestHandler {
        void handle(Endpoint, HttpRequest, Responder) override {}
        void refusedEarly(Endpoint, const std::string&) override {}
    } nothing;
    EXPECT_THROW(WebFront(missing, nothing), std::runtime_error);
}

// The plain listener hands over what the HTTPS front does: the peer's address (the limits count
// by it) and the body's type, beside the other fields.
TEST(LoopbackListener, ARequestCarriesItsFieldsAndThePeersAddress) {
    struct Recorder : RequestHandler {
        // Guards seen, which the listener's side fills while the test's thread reads it.
        std::mutex mutex;
        std::vector<std::pair<Endpoint, HttpRequest>> seen;
        void handle(Endpoint endpoint, HttpRequest request, Responder respond) override {
            {
                // The inner block releases the lock before respond runs, so answering never
                // happens with the mutex held.
                std::lock_guard lock(mutex);
                seen.emplace_back(endpoint, std::move(request));
            }
            HttpResponse r;
            r.body = "1";
            respond(std::move(r));
        }
        void refusedEarly(Endpoint, const std::string&) override {}
    } recorder;
    // Declared after recorder, so it is destroyed first and cannot call a handler that is gone.
    LoopbackHttpListener listener(0, HttpServerOptions{}, recorder);
    const auto reply = plainRequest(
        listener.port(), requestText("POST", "/msg.q?t=3005", "body",
                                     {"Content-Type: application/octet-stream", "Authorization: Bearer x",
                                      "Origin: http://127.0.0.1", "Accept-Encoding: gzip"}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    // Stopped before the record is read: the references bound below point into the vector, and
    // another request could move its elements.
    listener.stop();
    std::lock_guard lock(recorder.mutex);
    ASSERT_EQ(recorder.seen.size(), 1u);
    const auto& [endpoint, request] = recorder.seen[0];
    EXPECT_EQ(endpoint, Endpoint::Message);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/msg.q?t=3005");
    EXPECT_EQ(request.body, "body");
    EXPECT_EQ(request.contentType, "application/octet-stream");
    // The address alone, without the client's port.
    EXPECT_EQ(request.remoteAddress, "127.0.0.1");
    EXPECT_EQ(request.authorization, "Bearer x");
    EXPECT_EQ(request.origin, "http://127.0.0.1");
    EXPECT_EQ(request.acceptEncoding, "gzip");
}

}  // namespace
}  // namespace driftace::server::testing
