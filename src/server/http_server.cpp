// Boost.Beast sessions over TLS. Each connection runs on its own strand: read the header (idle
// timeout between requests, I/O timeout for the first), answer "100 Continue" when asked, read the
// body within the I/O timeout and the body limit, hand the request over, write the answer, and go
// round again while keep-alive holds. A body over the limit is answered 413 and the connection
// closes after a short drain, so the client reads the answer instead of a reset.
#include "server/http_server.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

namespace driftace::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

class Session;

// Everything the sessions and I/O threads share. Sessions hold a plain reference to it, so it must
// outlive them, and the handler must outlive the server.
struct HttpServer::Impl {
    HttpServerOptions options;
    RequestHandler& handler;
    // Declared before the I/O context: sessions still queued in it when it is destroyed unregister
    // themselves here.
    mutable std::mutex sessionsMutex;
    std::condition_variable sessionsGone;
    // Weak pointers, so the registry never keeps a connection alive: a session lives as long as
    // some pending callback holds it. The raw pointer is the key because the destructor can no
    // longer obtain a shared one.
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    std::atomic<bool> stopping{false};
    ssl::context tls{ssl::context::tls_server};
    net::io_context ioc;
    // Keeps ioc.run() from returning in the I/O threads while there is nothing pending; shutdown()
    // releases it.
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
    tcp::acceptor messageAcceptor{ioc};
    tcp::acceptor scoreAcceptor{ioc};
    std::optional<net::signal_set> signals;
    std::vector<std::thread> threads;

    Impl(const HttpServerOptions& o, RequestHandler& h) : options(o), handler(h) {}

    void accept(tcp::acceptor& acceptor, Endpoint endpoint);
    void add(Session* s, std::weak_ptr<Session> w) {
        std::lock_guard lock(sessionsMutex);
        sessions.emplace(s, std::move(w));
    }
    void remove(Session* s) {
        std::lock_guard lock(sessionsMutex);
        sessions.erase(s);
        // Wakes shutdown(), which may be waiting for the last session to go.
        if (sessions.empty()) sessionsGone.notify_all();
    }
};

// One TLS connection. Its callbacks run on the strand that came with the socket, so busy_,
// keepAlive_, buffer_ and parser_ need no lock. Each pending operation captures a shared_ptr to
// the session; when the last one is dropped, the destructor takes it off the registry.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, HttpServer::Impl& server, Endpoint endpoint)
        : stream_(std::move(socket), server.tls), server_(server), endpoint_(endpoint) {}
    ~Session() { server_.remove(this); }

    // The session must already be owned by a shared_ptr, since both lines below derive pointers
    // from it. The dispatch moves the first use of the stream onto the strand, and one I/O timeout
    // covers the whole handshake.
    void run() {
        server_.add(this, weak_from_this());
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
            beast::get_lowest_layer(self->stream_).expires_after(self->server_.options.ioTimeout);
            self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code ec) {
                if (ec) return self->closeSocket();
                self->readHeader(true);
            });
        });
    }

    // Called on shutdown: an idle connection closes now, a busy one after its answer.
    void stopIfIdle() {
        // Called from the thread that shuts down, so busy_ is looked at on the strand. A busy
        // session is left alone: stopping was set earlier, so it closes by itself after its
        // answer.
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            if (!self->busy_) self->closeSocket();
        });
    }

private:
    void readHeader(bool first) {
        if (server_.stopping) return closeSocket();
        // A Beast parser serves a single message, so every round gets a new one with its limits
        // set before reading. buffer_ is kept, because it may already hold the start of the next
        // request.
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        parser_->body_limit(server_.options.bodyLimit);
        busy_ = false;
        beast::get_lowest_layer(stream_).expires_after(first ? server_.options.ioTimeout : server_.options.idleTimeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec) return readFailed(ec);
        busy_ = true;
        // This one deadline covers both the interim answer and the whole body; bytes trickling in
        // do not extend it.
        beast::get_lowest_layer(stream_).expires_after(server_.options.ioTimeout);
        const auto& req = parser_->get();
        // is_done() is true when no body is to follow, and then there is nothing to invite. The
        // comparison ignores case, and a missing header reads as an empty string.
        if (beast::iequals(req[http::field::expect], "100-continue") && !parser_->is_done()) {
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            // async_write does not copy the message, so the callback holds cont until the write
            // has finished.
            http::async_write(stream_, *cont, [self = shared_from_this(), cont](beast::error_code ec, size_t) {
                if (ec) return self->closeSocket();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onRequest(ec); });
    }

    // Sorts the errors of both the header and the body read. busy_ tells them apart: it is false
    // until a header is complete, so a client that hangs up between requests is not counted as a
    // refusal.
    void readFailed(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == net::ssl::error::stream_truncated) {
            if (busy_) server_.handler.refusedEarly(endpoint_, "truncated");
            return shutdownTls();
        }
        if (ec == http::error::body_limit) {
            server_.handler.refusedEarly(endpoint_, "too_large");
            return refuse(413, "request body over the limit", true);
        }
        if (ec == http::error::partial_message) {
            server_.handler.refusedEarly(endpoint_, "truncated");
            return closeSocket();
        }
        if (ec == beast::error::timeout) {
            // Silence between kept-alive requests is normal; a stalled request is not.
            if (busy_) server_.handler.refusedEarly(endpoint_, "timeout");
            return closeSocket();
        }
        // Compares the category, not the code, so any other HTTP parsing error ends here, a header
        // over 16 KiB included. The cases above share this category and must be tested first.
        if (ec.category() == beast::error_code(http::error::bad_target).category()) {
            server_.handler.refusedEarly(endpoint_, "bad_request");
            return refuse(400, "malformed request", false);
        }
        closeSocket();
    }

    void onRequest(beast::error_code ec) {
        if (ec) return readFailed(ec);
        auto& req = parser_->get();
        // Saved now, because write() runs later and decides from it whether the connection stays
        // open.
        keepAlive_ = req.keep_alive();
        HttpRequest request;
        request.method = std::string(req.method_string());
        request.target = std::string(req.target());
        request.authorization = std::string(req[http::field::authorization]);
        request.origin = std::string(req[http::field::origin]);
        request.acceptEncoding = std::string(req[http::field::accept_encoding]);
        request.body = std::move(req.body());
        // The deadline pauses while the handler works: storage time is not the client's fault.
        beast::get_lowest_layer(stream_).expires_never();
        // The handler may answer from any thread; the post brings the answer back onto the strand.
        // The callback also keeps the session alive until then, so a handler that holds on to it
        // holds the connection too.
        server_.handler.handle(endpoint_, std::move(request), [self = shared_from_this()](HttpResponse response) {
            net::post(self->stream_.get_executor(),
                      [self, response = std::move(response)]() mutable { self->write(std::move(response), false); });
        });
    }

    void refuse(int status, const char* reason, bool drain) {
        // The failure may have come while reading a header, when busy_ is still false; without
        // this, stopIfIdle() could close the socket before the answer is out.
        busy_ = true;
        HttpResponse r;
        r.status = status;
        r.body = reason;
        r.close = true;
        write(std::move(r), drain);
    }

    void write(HttpResponse r, bool drainAfter) {
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), 11);
        res->set(http::field::server, "driftace-server");
        if (!r.contentType.empty()) res->set(http::field::content_type, r.contentType);
        // set replaces, so a handler's own header wins over the Server and Content-Type values
        // above.
        for (const auto& [name, value] : r.headers) res->set(name, value);
        // Settled once and captured below, so the Connection header sent and what happens
        // afterwards agree even if stopping changes during the write.
        const bool keep = keepAlive_ && !r.close && !server_.stopping;
        res->keep_alive(keep);
        res->body() = std::move(r.body);
        // Derives Content-Length from the body, so it has to follow the move.
        res->prepare_payload();
        beast::get_lowest_layer(stream_).expires_after(server_.options.ioTimeout);
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res, keep, drainAfter](beast::error_code ec, size_t) {
                              if (ec) return self->closeSocket();
                              if (drainAfter) return self->drain(0);
                              if (!keep) return self->shutdownTls();
                              self->readHeader(false);
                          });
    }

    // Reads and drops what the client still sends (bounded in bytes and time), then closes.
    void drain(size_t total) {
        // Only the first call sets the deadline, so the whole drain shares it: with an I/O timeout
        // of 10000 ms it is 2000 ms, with 500 ms it is 500 ms.
        if (total == 0)
            beast::get_lowest_layer(stream_).expires_after(
                std::chrono::milliseconds(std::min<long long>(server_.options.ioTimeout.count(), 2000)));
        // Exactly 4 MiB is still within the bound: if every read filled its 64 KiB, the total
        // would reach 4,194,304 after 64 reads and a 65th would still start.
        if (total > 4 * 1024 * 1024) return closeSocket();
        if (buffer_.size() > 0) buffer_.consume(buffer_.size());
        // The bytes are never committed to buffer_, so each round overwrites the same space and
        // memory does not grow.
        stream_.async_read_some(buffer_.prepare(64 * 1024),
                                [self = shared_from_this(), total](beast::error_code ec, size_t n) {
                                    if (ec) return self->closeSocket();
                                    self->drain(total + n);
                                });
    }

    void shutdownTls() {
        // The shutdown waits for the client's side of the TLS goodbye, so it gets at most two
        // seconds; the socket is closed whatever the result.
        beast::get_lowest_layer(stream_).expires_after(
            std::chrono::milliseconds(std::min<long long>(server_.options.ioTimeout.count(), 2000)));
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) { self->closeSocket(); });
    }

    // Closing cancels the pending operations, whose callbacks then let go of the session. Those
    // callbacks may end up here again, which is harmless because errors are ignored.
    void closeSocket() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(stream_).close();
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
    HttpServer::Impl& server_;
    Endpoint endpoint_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool busy_ = false;
    bool keepAlive_ = true;
};

void HttpServer::Impl::accept(tcp::acceptor& acceptor, Endpoint endpoint) {
    // Each connection gets its own strand, so its callbacks never overlap while different
    // connections run in parallel. The acceptor is captured by reference and must stay in place,
    // which it does as a member of Impl.
    acceptor.async_accept(net::make_strand(ioc), [this, &acceptor, endpoint](beast::error_code ec, tcp::socket socket) {
        if (stopping || !acceptor.is_open()) return;
        if (!ec) {
            beast::error_code ignored;
            // Sends small answers at once instead of waiting to fill a packet.
            socket.set_option(tcp::no_delay(true), ignored);
            std::make_shared<Session>(std::move(socket), *this, endpoint)->run();
        }
        // Takes the next connection, also after a failed accept; only stopping or a closed
        // acceptor ends the chain.
        accept(acceptor, endpoint);
    });
}

namespace {
// Takes numeric addresses and the word localhost; other names are not resolved. Each step runs
// only if the one before succeeded, so the message carries the first error.
void listen(tcp::acceptor& acceptor, const std::string& host, uint16_t port, const char* what) {
    beast::error_code ec;
    const auto address = net::ip::make_address(host == "localhost" ? "127.0.0.1" : host, ec);
    if (ec) throw std::runtime_error(std::string(what) + ": host " + host + " is not an IP address");
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        throw std::runtime_error(std::string(what) + ": cannot listen on " + host + ":" + std::to_string(port) + ": " +
                                 ec.message());
    }
}
}  // namespace

// Ports are bound here, not in start(), so a bad certificate, key or port throws before any thread
// exists. Clients connecting before start() wait in the listen queue.
HttpServer::HttpServer(const HttpServerOptions& options, RequestHandler& handler)
    : impl_(std::make_unique<Impl>(options, handler)) {
    beast::error_code ec;
    impl_->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                           ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    impl_->tls.use_certificate_chain_file(options.certificateFile, ec);
    if (ec) throw std::runtime_error("cannot read the certificate " + options.certificateFile + ": " + ec.message());
    // Loaded after the certificate, so OpenSSL also rejects a key that does not belong to it.
    impl_->tls.use_private_key_file(options.keyFile, ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot read the key " + options.keyFile + ": " + ec.message());
    listen(impl_->messageAcceptor, options.host, options.messagePort, "message endpoint");
    listen(impl_->scoreAcceptor, options.host, options.scorePort, "score endpoint");
}

HttpServer::~HttpServer() {
    if (!impl_->threads.empty()) shutdown(std::chrono::milliseconds(0));
}

// Asks the socket, so a configured port of 0 yields the one the system picked. Throws once
// shutdown has closed the acceptor.
uint16_t HttpServer::messagePort() const { return impl_->messageAcceptor.local_endpoint().port(); }
uint16_t HttpServer::scorePort() const { return impl_->scoreAcceptor.local_endpoint().port(); }

size_t HttpServer::openConnections() const {
    std::lock_guard lock(impl_->sessionsMutex);
    return impl_->sessions.size();
}

void HttpServer::start(bool watchSignals, std::function<void()> onSignal) {
    impl_->work.emplace(impl_->ioc.get_executor());
    if (watchSignals) {
        impl_->signals.emplace(impl_->ioc, SIGINT, SIGTERM);
        // Waits for one signal only. onSignal runs on an I/O thread, so it must not call
        // shutdown() itself: that joins the very thread it would be running on.
        impl_->signals->async_wait([onSignal = std::move(onSignal)](beast::error_code ec, int) {
            if (!ec && onSignal) onSignal();
        });
    }
    impl_->accept(impl_->messageAcceptor, Endpoint::Message);
    impl_->accept(impl_->scoreAcceptor, Endpoint::Score);
    const int n = std::max(1, impl_->options.threads);
    for (int i = 0; i < n; ++i) impl_->threads.emplace_back([this] { impl_->ioc.run(); });
}

// Must be called from outside the I/O threads. Order matters: refuse new work, close idle
// sessions, give busy ones the grace period, run beforeStop while the I/O threads still work, then
// stop and join. A second call finds no threads and returns.
void HttpServer::shutdown(std::chrono::milliseconds grace, const std::function<void()>& beforeStop) {
    if (impl_->threads.empty()) return;
    impl_->stopping = true;
    net::post(impl_->ioc, [this] {
        beast::error_code ignored;
        impl_->messageAcceptor.close(ignored);
        impl_->scoreAcceptor.close(ignored);
        if (impl_->signals) impl_->signals->cancel(ignored);
    });
    // Declared outside the lock on purpose: if the last reference to a session were dropped while
    // the mutex is held, its destructor would try to lock the same mutex in remove().
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(impl_->sessionsMutex);
        for (auto& [raw, weak] : impl_->sessions) {
            if (auto s = weak.lock()) open.push_back(std::move(s));
        }
    }
    for (auto& s : open) s->stopIfIdle();
    // These references would keep the sessions registered, and the wait below would then run for
    // the full grace period.
    open.clear();
    {
        std::unique_lock lock(impl_->sessionsMutex);
        // Returns as soon as the registry is empty. With a grace of 0, as in the destructor, it
        // checks once and moves on.
        impl_->sessionsGone.wait_for(lock, grace, [&] { return impl_->sessions.empty(); });
    }
    if (beforeStop) beforeStop();
    impl_->work.reset();
    // Abandons whatever is still pending, including sessions that outlasted the grace period; they
    // are released when the I/O context is destroyed.
    impl_->ioc.stop();
    for (auto& t : impl_->threads) t.join();
    impl_->threads.clear();
}

}  // namespace driftace::server
