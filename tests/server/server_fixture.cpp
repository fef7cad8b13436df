/*
 * Runs the server inside the test process and talks to it over TLS. start() builds a chain in
 * which each layer is handed the one below: storage and the side stores, then the service, the web
 * front and the listeners; stop() takes it down from the listeners inward. The client half wraps
 * asynchronous Beast operations so that each call blocks until it completes or its deadline
 * passes. request() joins the client pieces: connect, send the text from requestText(), read one
 * reply.
 */
#include "server/server_fixture.h"

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "server/dev_certs.h"
#include "server/seeds.h"

namespace driftace::server::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

ServerSettings testSettings() {
    ServerSettings s;
    s.host = "127.0.0.1";
    // Port 0 lets the system pick a free port, so the real number is known only from
    // RunningServer's accessors once the listeners are up.
    s.messagePort = 0;
    s.scorePort = 0;
    s.adminToken = kAdminToken;
    s.threads = 4;
    s.ioTimeoutMs = 5000;
    s.idleTimeoutMs = 5000;
    s.adminPort = 0;
    // Tests post in bursts from one address and install; the limit tests switch these on.
    s.postRatePerIp = 0;
    s.postRatePerInstall = 0;
    s.maxConnectionsPerIp = 0;
    AppSettings app;
    app.apiKey = kApiKey;
    app.secret = kSecret;
    app.passPhrase = "Dev#Phrase2026";
    app.salt = "Salt1234";
    app.initVector = "DevInitVector#16";
    app.sharedKey = "DevSharedKeyXYZ0";
    app.games = {5};
    // Scores rank as posted; the tests of run checks switch checking on.
    app.verify = VerifyMode::Off;
    s.apps.push_back(app);
    return s;
}

RunningServer::RunningServer(ServerSettings settings, std::filesystem::path dataDir, std::function<double()> clock,
                             StorageWrap wrap)
    : settings_(std::move(settings)), dataDir_(std::move(dataDir)), clock_(std::move(clock)), wrap_(std::move(wrap)) {
    start();
}

RunningServer::~RunningServer() { stop(); }

// Called by the constructor and again by restart(), so it works only from members that stop()
// leaves alone: settings_, dataDir_, clock_ and wrap_.
void RunningServer::start() {
    std::filesystem::create_directories(dataDir_);
    const CertificateFiles certs = ensureDevelopmentCertificates(dataDir_);
    storage_ = openStorage(settings_.storage, dataDir_, StorageOptions{.maxBatch = settings_.maxBatch});
    // The wrapper takes over the opened storage and its result replaces it. This has to come
    // before the service is built, or the service would work on the unwrapped engine. wrap_ is
    // kept, so a restart wraps the new storage too.
    if (wrap_) storage_ = wrap_(std::move(storage_));
    admin_ = openAdminStore(settings_.storage, dataDir_);
    if (settings_.checksRuns()) {
        // The key is written back into settings_, which the service receives below; a restart then
        // finds it filled in and keeps the same one.
        if (settings_.seedKey.empty()) settings_.seedKey = ensureSeedKey(dataDir_);
        checks_ = openRunCheckStore(settings_.storage, dataDir_);
    }
    // checks_ is null here when settings_.checksRuns() is false, and the service gets that null
    // pointer.
    service_ = std::make_unique<Service>(settings_, *storage_, clock_, admin_.get(), checks_.get());
    HttpServerOptions o;
    o.host = settings_.host;
    o.messagePort = static_cast<uint16_t>(settings_.messagePort);
    o.scorePort = static_cast<uint16_t>(settings_.scorePort);
    o.certificateFile = certs.certificate.string();
    o.keyFile = certs.key.string();
    o.threads = settings_.threads;
    o.ioTimeout = std::chrono::milliseconds(settings_.ioTimeoutMs);
    o.idleTimeout = std::chrono::milliseconds(settings_.idleTimeoutMs);
    o.adminHost = settings_.adminHost;
    o.adminPort = static_cast<uint16_t>(settings_.adminPort);
    o.maxConnections = static_cast<size_t>(settings_.maxConnections);
    o.maxConnectionsPerIp = static_cast<size_t>(settings_.maxConnectionsPerIp);
    o.ipv6PrefixLength = settings_.ipv6PrefixLength;
    o.maxAdminConnections = static_cast<size_t>(settings_.maxAdminConnections);
    front_ = std::make_unique<WebFront>(settings_, *service_);
    server_ = std::make_unique<HttpServer>(o, *front_);
    server_->start(false);
    // A negative httpPort means no plain listener. Zero or more starts one beside the TLS server,
    // on the same options and the same front_.
    if (settings_.httpPort >= 0)
        plain_ = std::make_unique<LoopbackHttpListener>(static_cast<uint16_t>(settings_.httpPort), o, *front_);
}

void RunningServer::stop() {
    // server_ doubles as the running flag: a second stop(), or the destructor after an explicit
    // one, does nothing.
    if (!server_) return;
    // The callback's order matters: the plain listener stops taking requests, then the service
    // finishes its board work, and only then does the storage close beneath it.
    server_->shutdown(std::chrono::seconds(5), [this] {
        if (plain_) plain_->stop();
        service_->finishBoardWork();
        storage_->close();
    });
    // Both listeners go before front_, front_ before service_, and service_ before the stores, so
    // nothing handed over by reference or raw pointer is destroyed ahead of its receiver.
    server_.reset();
    plain_.reset();
    front_.reset();
    service_.reset();
    checks_.reset();
    admin_.reset();
    storage_.reset();
}

void RunningServer::restart() {
    stop();
    start();
}

// The stream refers to ioc and tls, so it is declared after them and destroyed before them.
struct TlsConnection::Impl {
    net::io_context ioc;
    ssl::context tls{ssl::context::tls_client};
    std::optional<beast::ssl_stream<beast::tcp_stream>> stream;
    beast::flat_buffer buffer;
    bool ok = false;

    // Runs one asynchronous operation to its end or the timeout; false on timeout.
    template <typename Start>
    bool run(Start&& start, std::chrono::milliseconds timeout, beast::error_code& ec) {
        bool done = false;
        // The deadline is set anew for each operation; otherwise one left from an earlier call
        // could cut this one short.
        beast::get_lowest_layer(*stream).expires_after(timeout);
        // The handler may be copied on its way through the operation, but the copies write to the
        // same locals by reference. These stay alive because ioc.run() returns only after the
        // handler has run.
        start([&](beast::error_code e, auto&&...) {
            ec = e;
            done = true;
        });
        // A finished run() leaves the context stopped, and without restart() the next run() would
        // return at once with nothing done.
        ioc.restart();
        ioc.run();
        return done && ec != beast::error::timeout;
    }
};

// An unreadable caFile throws, while a refused connection or a failed handshake only leaves
// connected() false.
TlsConnection::TlsConnection(uint16_t port, const std::string& caFile) : impl_(std::make_unique<Impl>()) {
    impl_->tls.load_verify_file(caFile);
    impl_->stream.emplace(impl_->ioc, impl_->tls);
    impl_->stream->set_verify_mode(ssl::verify_peer);
    impl_->stream->set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    beast::error_code ec;
    beast::get_lowest_layer(*impl_->stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return;
    impl_->run([&](auto handler) { impl_->stream->async_handshake(ssl::stream_base::client, handler); },
               std::chrono::seconds(5), ec);
    impl_->ok = !ec;
}

TlsConnection::~TlsConnection() = default;

// Tells how the handshake ended and is not updated later, so it stays true after the server closes
// the connection.
bool TlsConnection::connected() const { return impl_->ok; }

bool TlsConnection::send(const std::string& bytes) {
    if (!impl_->ok) return false;
    beast::error_code ec;
    const bool finished =
        impl_->run([&](auto handler) { net::async_write(*impl_->stream, net::buffer(bytes), handler); },
                   std::chrono::seconds(10), ec);
    return finished && !ec;
}

std::optional<Reply> TlsConnection::read(std::chrono::milliseconds timeout, bool head) {
    if (!impl_->ok) return std::nullopt;
    http::response_parser<http::string_body> parser;
    parser.skip(head);
    // The limit is 16 * 1024 * 1024 = 16777216 bytes; a longer body ends the read with an error
    // and gives nullopt.
    parser.body_limit(16 * 1024 * 1024);
    beast::error_code ec;
    // impl_->buffer outlives the call, so bytes received beyond this response are kept for the
    // next read().
    const bool finished = impl_->run(
        [&](auto handler) { http::async_read(*impl_->stream, impl_->buffer, parser, handler); }, timeout, ec);
    if (!finished || ec) return std::nullopt;
    const auto& res = parser.get();
    Reply r;
    r.status = static_cast<int>(res.result_int());
    r.body = res.body();
    r.keepAlive = res.keep_alive();
    for (const auto& field : res) {
        std::string name(field.name_string());
        // tolower() needs a value in the unsigned char range; a negative char would be undefined
        // behaviour.
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        // When a header is repeated, the last value replaces the earlier ones.
        r.headers[name] = std::string(field.value());
    }
    return r;
}

// Tries to read one byte. A byte that arrives means the server answered, and it is lost to a later
// read(); a timeout means the connection is still open. Both give false.
bool TlsConnection::closedByServer(std::chrono::milliseconds timeout) {
    if (!impl_->ok) return true;
    char byte;
    beast::error_code ec;
    size_t n = 0;
    const bool finished = impl_->run(
        [&](auto handler) {
            impl_->stream->async_read_some(net::buffer(&byte, 1),
                                           [&n, handler](beast::error_code e, size_t got) mutable {
                                               n = got;
                                               handler(e);
                                           });
        },
        timeout, ec);
    return finished && ec && n == 0;
}

void TlsConnection::closeNotify() {
    // Only the alert goes out; waiting for the server's alert is not part of this.
    SSL_shutdown(impl_->stream->native_handle());
}

std::string requestText(const std::string& method, const std::string& target, const std::string& body,
                        const std::vector<std::string>& headers, bool keepAlive) {
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (const auto& h : headers) text += h + "\r\n";
    // A POST with an empty body still states "Content-Length: 0", while a GET without a body
    // carries no length line.
    if (!body.empty() || method == "POST") text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    if (!keepAlive) text += "Connection: close\r\n";
    return text + "\r\n" + body;
}

std::optional<Reply> request(uint16_t port, const std::string& caFile, const std::string& method,
                             const std::string& target, const std::string& body,
                             const std::vector<std::string>& headers) {
    TlsConnection c(port, caFile);
    // A failed connection shows up here, since send() returns false without a handshake. The
    // connection closes when c leaves scope, although the request itself asks for keep-alive.
    if (!c.send(requestText(method, target, body, headers))) return std::nullopt;
    return c.read();
}

}  // namespace driftace::server::testing
