// Plain Beast sessions over TCP: read a request (header and body limits, the I/O timeout for a
// request, the idle timeout between kept-alive ones), hand it over, write the answer, go round.
// Smaller than the HTTPS front on purpose: no 100-continue, no drain after a refusal; it serves a
// browser on this machine, which sends neither.
#include "server/loopback_http.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "server/beast_request.h"

namespace driftace::server {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
class PlainSession;
}

// Each session holds a shared_ptr to this state, so the mutex and the session map outlive the
// listener while an answer is pending. `handler` is only a reference and must outlive them all.
struct LoopbackHttpListener::Impl : std::enable_shared_from_this<LoopbackHttpListener::Impl> {
    HttpServerOptions limits;
    RequestHandler& handler;
    std::mutex mutex;
    // Weak pointers, so the map never keeps a finished session alive. The raw key lets the
    // destructor erase its own entry when no shared_ptr is left to look it up by.
    std::unordered_map<PlainSession*, std::weak_ptr<PlainSession>> sessions;
    std::atomic<bool> stopping{false};
    net::io_context ioc;
    tcp::acceptor acceptor{ioc};
    std::thread thread;

    Impl(const HttpServerOptions& l, RequestHandler& h) : limits(l), handler(h) {}
    void accept();
};

namespace {

class PlainSession : public std::enable_shared_from_this<PlainSession> {
public:
    // The session keeps the listener's state alive: an answer may come from a storage thread
    // after the listener was stopped.
    PlainSession(tcp::socket&& socket, std::shared_ptr<LoopbackHttpListener::Impl> owner)
        : stream_(std::move(socket)), keep_(std::move(owner)), owner_(*keep_) {}
    // Takes the mutex, so the last reference to a session must never be dropped by code that
    // already holds it.
    ~PlainSession() {
        std::lock_guard lock(owner_.mutex);
        owner_.sessions.erase(this);
    }

    // Registers the session before its first read, so that stop() can find it. This cannot happen
    // in the constructor: weak_from_this() is empty until make_shared has finished.
    void run() {
        {
            std::lock_guard lock(owner_.mutex);
            owner_.sessions.emplace(this, weak_from_this());
        }
        read(true);
    }

    // Called from the thread that runs stop(), so the work is posted to the session's own strand,
    // where no other handler of the session runs at the same time.
    void close() {
        net::post(stream_.get_executor(), [self = shared_from_this()] {
            beast::error_code ignored;
            self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
            self->stream_.close();
        });
    }

private:
    void read(bool first) {
        // Catches a session that registered after stop() took its list: the flag is set before
        // that, so the session closes here instead of waiting for a request.
        if (owner_.stopping) return stream_.close();
        // A Beast parser serves one message, so each request gets a new one. `buffer_` is kept,
        // since it may already hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(16 * 1024);
        parser_->body_limit(owner_.limits.bodyLimit);
        stream_.expires_after(first ? owner_.limits.ioTimeout : owner_.limits.idleTimeout);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->onRequest(ec); });
    }

    void onRequest(beast::error_code ec) {
        if (ec) {
            if (ec == http::error::body_limit) {
                owner_.handler.refusedEarly(Endpoint::Message, "too_large");
                return answer(413, "request body over the limit");
            }
            // bad_target only supplies the category shared by the HTTP parse errors. A malformed
            // request line or a header over 16 KiB gets a 400; a client that hung up, a timeout or
            // a socket error lies outside the test, and the connection closes without an answer.
            if (ec.category() == beast::error_code(http::error::bad_target).category() &&
                ec != http::error::end_of_stream && ec != http::error::partial_message)
                return answer(400, "malformed request");
            return stream_.close();
        }
        auto& req = parser_->get();
        keepAlive_ = req.keep_alive();
        beast::error_code ignored;
        // Fails when the peer has already gone; the request then carries an empty address.
        const auto peer = stream_.socket().remote_endpoint(ignored);
        HttpRequest request = toHttpRequest(req, ignored ? std::string() : peer.address().to_string());
        // Without a '?' find() gives npos and substr() keeps the whole target; "/msg.q?a=1" gives
        // "/msg.q". The view points into `request`, so the endpoint is chosen before the request
        // is moved away.
        const std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
        const Endpoint endpoint = path == "/msg.q" ? Endpoint::Message : Endpoint::Score;
        stream_.expires_never();
        // The answer may come on any thread, so it is posted back to the strand before the stream
        // is touched. The captured `self` keeps the session alive meanwhile, as no read or write
        // is pending.
        owner_.handler.handle(endpoint, std::move(request), [self = shared_from_this()](HttpResponse response) {
            net::post(self->stream_.get_executor(),
                      [self, response = std::move(response)]() mutable { self->write(std::move(response)); });
        });
    }

    void answer(int status, const char* body) {
        HttpResponse r;
        r.status = status;
        r.body = body;
        // After a failed parse the start of the next request is unknown, so the connection cannot
        // be reused.
        r.close = true;
        write(std::move(r));
    }

    void write(HttpResponse r) {
        // async_write only refers to the message, so the completion handler holds this shared_ptr
        // until the last byte is out.
        auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(r.status), 11);
        res->set(http::field::server, "driftace-server");
        if (!r.contentType.empty()) res->set(http::field::content_type, r.contentType);
        for (const auto& [name, value] : r.headers) res->set(name, value);
        // The connection is kept only if the client asked for it, the answer allows it and the
        // listener is not stopping.
        const bool keep = keepAlive_ && !r.close && !owner_.stopping;
        res->keep_alive(keep);
        res->body() = std::move(r.body);
        // Derives Content-Length from the body, so it has to follow the line that sets the body.
        res->prepare_payload();
        stream_.expires_after(owner_.limits.ioTimeout);
        http::async_write(stream_, *res, [self = shared_from_this(), res, keep](beast::error_code ec, size_t) {
            if (ec) {
                beast::error_code ignored;
                self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                return self->stream_.close();
            }
            if (!keep) return self->drain(0);
            self->read(false);
        });
    }

    // Closing with the client's unread bytes (a body past the limit) in the socket would reset the
    // connection, and the client could lose the answer before reading it: the answer's end is
    // sent, then what the client still sends is read and dropped (bounded in bytes and time).
    void drain(size_t total) {
        // A successful read brings at least one byte, so the total is 0 on the first call only.
        // The deadline is therefore set once for the whole drain: an I/O timeout of 30000 ms gives
        // 2000 ms, one of 500 ms stays 500.
        if (total == 0) {
            beast::error_code ignored;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
            stream_.expires_after(
                std::chrono::milliseconds(std::min<long long>(owner_.limits.ioTimeout.count(), 2000)));
        }
        if (total > 4 * 1024 * 1024) return stream_.close();
        // What is read below is never committed to the buffer, so each round overwrites the last
        // and memory does not grow with what the client sends.
        if (buffer_.size() > 0) buffer_.consume(buffer_.size());
        stream_.async_read_some(buffer_.prepare(64 * 1024),
                                [self = shared_from_this(), total](beast::error_code ec, size_t n) {
                                    if (ec) return self->stream_.close();
                                    self->drain(total + n);
                                });
    }

    beast::tcp_stream stream_;
    std::shared_ptr<LoopbackHttpListener::Impl> keep_;
    LoopbackHttpListener::Impl& owner_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool keepAlive_ = true;
};

}  // namespace

void LoopbackHttpListener::Impl::accept() {
    // Gives every connection a strand of its own, which its stream uses as executor.
    acceptor.async_accept(net::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
        // Closing the acceptor completes the pending accept with an error. Returning without
        // arming another lets the io_context run out of work, which ends the thread.
        if (stopping || !acceptor.is_open()) return;
        if (!ec) std::make_shared<PlainSession>(std::move(socket), shared_from_this())->run();
        accept();
    });
}

LoopbackHttpListener::LoopbackHttpListener(uint16_t port, const HttpServerOptions& limits, RequestHandler& handler)
    : impl_(std::make_shared<Impl>(limits, handler)) {
    // Loopback only, whatever the other listeners bind: this one has no TLS.
    const tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
    // The first failing step leaves its error in `ec` and the later ones are skipped, so the
    // exception names the real cause.
    beast::error_code ec;
    impl_->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl_->acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) impl_->acceptor.bind(endpoint, ec);
    if (!ec) impl_->acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        throw std::runtime_error("http_port: cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + ec.message());
    // Armed before the thread starts: run() returns at once when an io_context has no work.
    impl_->accept();
    impl_->thread = std::thread([this] { impl_->ioc.run(); });
}

LoopbackHttpListener::~LoopbackHttpListener() { stop(); }

uint16_t LoopbackHttpListener::port() const {
    beast::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void LoopbackHttpListener::stop() {
    // Makes a second call do nothing, as when the destructor follows an explicit stop().
    if (!impl_->thread.joinable()) return;
    impl_->stopping = true;
    // The acceptor is used by the listener's thread, so it is closed there and not from the
    // caller's.
    net::post(impl_->ioc, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
    });
    // Filled under the lock but released after it: dropping the last reference runs the session's
    // destructor, which takes the same mutex and would deadlock.
    std::vector<std::shared_ptr<PlainSession>> open;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& [raw, weak] : impl_->sessions)
            if (auto s = weak.lock()) open.push_back(std::move(s));
    }
    for (auto& s : open) s->close();
    open.clear();
    impl_->thread.join();
}

}  // namespace driftace::server
