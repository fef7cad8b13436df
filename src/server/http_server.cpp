// Boost.Beast sessions over TLS. Each I/O thread runs its own io_context, and each connection lives
// on one of them (handed round by the acceptors), so a connection's handlers run in order without a
// strand and no scheduler lock is shared by all the threads. A session reads the header (idle
// timeout between requests, I/O timeout for the first), answer "100 Continue" when asked, read the
// body within the I/O timeout and the body limit, hand the request over, write the answer, and go
// round again while keep-alive holds. A body over the limit is answered 413 and the connection
// closes after a short drain, so the client reads the answer instead of a reset.
//
// Limits are kept at accept, before any TLS work: a connection over `maxConnections` or over
// `maxConnectionsPerIp` is closed at once. When the process runs out of descriptors, a spare one
// is given up to accept and close the waiting connection, so the listener neither spins on
// EMFILE nor leaves clients hanging in the backlog. Idle connections hold no read buffers
// (OpenSSL releases its own, ours shrink), and after a flood of connections has gone the
// allocator gives its free memory back to the system.
#include "server/http_server.h"

#include "server/address_group.h"
#include "server/beast_request.h"

#include <fcntl.h>
#include <pthread.h>
#include <malloc.h>
#include <unistd.h>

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
#include <boost/asio/steady_timer.hpp>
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

namespace {
// One I/O thread's context. Hint 1: a single thread runs it, so Asio skips the work it does for
// many (answers still arrive from storage threads, so its queue keeps its lock).
struct IoWorker {
    net::io_context ioc{1};
    std::optional<net::executor_work_guard<net::io_context::executor_type>> work;
};

std::vector<std::unique_ptr<IoWorker>> makeWorkers(int threads) {
    std::vector<std::unique_ptr<IoWorker>> workers;
    for (int i = 0; i < std::max(1, threads); ++i) workers.push_back(std::make_unique<IoWorker>());
    return workers;
}
}  // namespace

struct HttpServer::Impl {
    HttpServerOptions options;
    RequestHandler& handler;
    // Declared before the I/O context: sessions still queued in it when it is destroyed unregister
    // themselves here.
    mutable std::mutex sessionsMutex;
    std::condition_variable sessionsGone;
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    std::unordered_map<std::string, size_t> perAddress;  // open public connections by address group
    size_t adminOpen = 0;                                // open admin connections, a budget of their own
    size_t peakSinceTrim = 0;                            // most sessions open since the last trim
    int secondsSinceTrim = 0;                            // the housekeeping timer's only
    std::atomic<bool> stopping{false};
    std::mutex tlsMutex;
    std::shared_ptr<ssl::context> tls;  // new connections take the current one
    // The first worker also runs the acceptors, the signals and the housekeeping timer.
    std::vector<std::unique_ptr<IoWorker>> workers = makeWorkers(options.threads);
    net::io_context& ioc = workers.front()->ioc;
    size_t nextWorker = 0;  // the acceptors' handlers all run on the first worker
    tcp::acceptor messageAcceptor{ioc};
    tcp::acceptor scoreAcceptor{ioc};
    tcp::acceptor adminAcceptor{ioc};
    std::optional<net::signal_set> signals;
    std::optional<net::signal_set> reloadSignal;
    net::steady_timer housekeeping{ioc};
    int spareDescriptor = -1;  // given up to accept-and-close when descriptors run out
    std::vector<std::thread> threads;

    Impl(const HttpServerOptions& o, RequestHandler& h) : options(o), handler(h) {
        spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    ~Impl() {
        if (spareDescriptor >= 0) ::close(spareDescriptor);
    }

    std::shared_ptr<ssl::context> currentTls() {
        std::lock_guard lock(tlsMutex);
        return tls;
    }
    net::io_context& pickWorker() {
        net::io_context& chosen = workers[nextWorker]->ioc;
        nextWorker = (nextWorker + 1) % workers.size();
        return chosen;
    }
    void accept(tcp::acceptor& acceptor, Endpoint endpoint);
    void acceptAndDrop(tcp::acceptor& acceptor, Endpoint endpoint);
    void watchSignals(std::function<void()> onSignal);
    void watchReload(std::function<void()> onReload);
    void tidy();
    // Admits a new connection from `group` (addressGroup), or names the limit it would break.
    // The admin listener counts apart, so the operator gets in while the public ports are full.
    const char* admit(const std::string& group, Endpoint endpoint) {
        std::lock_guard lock(sessionsMutex);
        if (endpoint == Endpoint::Admin) {
            if (adminOpen >= options.maxAdminConnections) return "connection_limit";
            ++adminOpen;
            return nullptr;
        }
        if (options.maxConnections > 0 && sessions.size() - adminOpen >= options.maxConnections) return "connection_limit";
        if (options.maxConnectionsPerIp > 0) {
            const auto it = perAddress.find(group);
            if (it != perAddress.end() && it->second >= options.maxConnectionsPerIp) return "address_connection_limit";
        }
        ++perAddress[group];
        return nullptr;
    }
    void add(Session* s, std::weak_ptr<Session> w) {
        std::lock_guard lock(sessionsMutex);
        sessions.emplace(s, std::move(w));
        peakSinceTrim = std::max(peakSinceTrim, sessions.size());
    }
    void remove(Session* s, const std::string& group, Endpoint endpoint) {
        std::lock_guard lock(sessionsMutex);
        sessions.erase(s);
        if (endpoint == Endpoint::Admin) {
            --adminOpen;
        } else if (const auto it = perAddress.find(group); it != perAddress.end() && --it->second == 0) {
            perAddress.erase(it);
        }
        if (sessions.empty()) sessionsGone.notify_all();
    }
};

// Request line and header fields together; beyond it the answer is 431.
constexpr size_t kHeaderLimit = 16 * 1024;

class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket&& socket, HttpServer::Impl& server, Endpoint endpoint, std::string address, std::string group)
        : tls_(server.currentTls()),
          stream_(std::move(socket), *tls_),
          server_(server),
          endpoint_(endpoint),
          address_(std::move(address)),
          group_(std::move(group)) {}
    ~Session() { server_.remove(this, group_, endpoint_); }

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
        // A kept-alive connection waits with nothing allocated for it but the TLS state.
        if (buffer_.size() == 0) buffer_.shrink_to_fit();
        parser_.reset();
        parser_.emplace();
        parser_->header_limit(kHeaderLimit);
        parser_->body_limit(server_.options.bodyLimit);
        busy_ = false;
        head_ = false;
        beast::get_lowest_layer(stream_).expires_after(first ? server_.options.ioTimeout : server_.options.idleTimeout);
        awaitHeaderEnd();
    }

    // Reads until the blank line that ends the header, to look at its bytes before the parser
    // does: the parser unfolds continuation lines, which a proxy in front may read otherwise.
    void awaitHeaderEnd() {
        const std::string_view data(static_cast<const char*>(buffer_.data().data()), buffer_.size());
        if (const size_t end = data.find("\r\n\r\n"); end != std::string_view::npos) {
            const std::string_view header = data.substr(0, end + 2);
            if (header.find("\r\n ") != std::string_view::npos || header.find("\r\n\t") != std::string_view::npos) {
                server_.handler.refusedEarly(endpoint_, "bad_header");
                return refuse(400, "folded header lines are not accepted", false);
            }
            return http::async_read_header(stream_, buffer_, *parser_, [self = shared_from_this()](
                                                                            beast::error_code ec, size_t) {
                self->onHeader(ec);
            });
        }
        if (buffer_.size() >= kHeaderLimit) {
            busy_ = true;
            server_.handler.refusedEarly(endpoint_, "header_too_large");
            return refuse(431, "request header over the limit", false);
        }
        stream_.async_read_some(buffer_.prepare(std::min<size_t>(4096, kHeaderLimit + 4 - buffer_.size())),
                                [self = shared_from_this()](beast::error_code ec, size_t n) {
                                    if (ec == net::error::eof || ec == net::ssl::error::stream_truncated)
                                        ec = self->buffer_.size() == 0 ? beast::error_code(http::error::end_of_stream)
                                                                       : beast::error_code(http::error::partial_message);
                                    if (ec) return self->readFailed(ec);
                                    if (n > 0) self->busy_ = true;
                                    self->buffer_.commit(n);
                                    self->awaitHeaderEnd();
                                });
    }

    void onHeader(beast::error_code ec) {
        if (ec) return readFailed(ec);
        busy_ = true;
        beast::get_lowest_layer(stream_).expires_after(server_.options.ioTimeout);
        const auto& req = parser_->get();
        // Framing a balancer in front might read otherwise is refused: only chunked is known.
        const auto te = req.find(http::field::transfer_encoding);
        if (te != req.end()) {
            if (!beast::iequals(te->value(), "chunked")) {
                server_.handler.refusedEarly(endpoint_, "bad_transfer_encoding");
                return refuse(501, "only the chunked transfer coding is implemented", true);
            }
            if (req.find(http::field::content_length) != req.end()) {
                server_.handler.refusedEarly(endpoint_, "bad_transfer_encoding");
                return refuse(400, "Transfer-Encoding and Content-Length together", true);
            }
        }
        if (req.version() >= 11 && req.find(http::field::host) == req.end()) {
            server_.handler.refusedEarly(endpoint_, "missing_host");
            return refuse(400, "HTTP/1.1 request without Host", true);
        }
        if (req.count(http::field::host) > 1) {
            server_.handler.refusedEarly(endpoint_, "bad_header");
            return refuse(400, "more than one Host header", true);
        }
        if (beast::iequals(req[http::field::expect], "100-continue") && !parser_->is_done()) {
            auto cont = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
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

    void readFailed(beast::error_code ec) {
        if (ec == http::error::end_of_stream || ec == net::ssl::error::stream_truncated) {
            if (busy_) server_.handler.refusedEarly(endpoint_, "truncated");
            return shutdownTls();
        }
        if (ec == http::error::header_limit) {
            server_.handler.refusedEarly(endpoint_, "header_too_large");
            return refuse(431, "request header over the limit", false);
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
        if (ec.category() == beast::error_code(http::error::bad_target).category()) {
            server_.handler.refusedEarly(endpoint_, "bad_request");
            return refuse(400, "malformed request", false);
        }
        closeSocket();
    }

    void onRequest(beast::error_code ec) {
        if (ec) return readFailed(ec);
        auto& req = parser_->get();
        keepAlive_ = req.keep_alive();
        HttpRequest request = toHttpRequest(req, address_);
        // HEAD is answered as GET is, without the body.
        head_ = req.method() == http::verb::head;
        if (head_) request.method = "GET";
        // The deadline pauses while the handler works: storage time is not the client's fault.
        beast::get_lowest_layer(stream_).expires_never();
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
        for (const auto& [name, value] : r.headers) res->set(name, value);
        const bool keep = keepAlive_ && !r.close && !server_.stopping;
        res->keep_alive(keep);
        if (head_) {
            http::response<http::empty_body> header(std::move(res->base()));
            header.content_length(r.body.size());
            return writeMessage(std::make_shared<http::response<http::empty_body>>(std::move(header)), keep, drainAfter);
        }
        res->body() = std::move(r.body);
        res->prepare_payload();
        writeMessage(std::move(res), keep, drainAfter);
    }

    template <class Message>
    void writeMessage(std::shared_ptr<Message> res, bool keep, bool drainAfter) {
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

    std::shared_ptr<ssl::context> tls_;  // the certificate this connection started with
    beast::ssl_stream<beast::tcp_stream> stream_;
    HttpServer::Impl& server_;
    Endpoint endpoint_;
    std::string address_;
    std::string group_;  // what the per-address limit counts
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool busy_ = false;
    bool keepAlive_ = true;
    bool head_ = false;  // the request in hand is a HEAD
};

void HttpServer::Impl::accept(tcp::acceptor& acceptor, Endpoint endpoint) {
    acceptor.async_accept(pickWorker(), [this, &acceptor, endpoint](beast::error_code ec, tcp::socket socket) {
        if (stopping || !acceptor.is_open()) return;
        if (ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
            ec == net::error::no_buffer_space || ec == net::error::no_memory) {
            return acceptAndDrop(acceptor, endpoint);
        }
        if (!ec) {
            beast::error_code ignored;
            const auto peer = socket.remote_endpoint(ignored);
            std::string address = ignored ? std::string() : peer.address().to_string();
            std::string group = addressGroup(address, options.ipv6PrefixLength);
            if (const char* limit = admit(group, endpoint)) {
                handler.refusedEarly(endpoint, limit);
                socket.close(ignored);
            } else {
                socket.set_option(tcp::no_delay(true), ignored);
                std::make_shared<Session>(std::move(socket), *this, endpoint, std::move(address), std::move(group))
                    ->run();
            }
        }
        accept(acceptor, endpoint);
    });
}

// Out of descriptors: the waiting connection is taken with the spare descriptor and closed, so the
// client learns at once; then a short pause, because a listener that keeps failing would spin.
void HttpServer::Impl::acceptAndDrop(tcp::acceptor& acceptor, Endpoint endpoint) {
    handler.refusedEarly(endpoint, "fd_limit");
    if (spareDescriptor >= 0) {
        ::close(spareDescriptor);
        spareDescriptor = -1;
        // The backlog's waiting connections, a bounded number at a time.
        for (int i = 0; i < 64; ++i) {
            const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) break;
            ::close(fd);
        }
        spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    auto pause = std::make_shared<net::steady_timer>(ioc, std::chrono::milliseconds(50));
    pause->async_wait([this, pause, &acceptor, endpoint](beast::error_code) {
        if (stopping || !acceptor.is_open()) return;
        accept(acceptor, endpoint);
    });
}

// Once a second: after a flood of connections has gone, the allocator's free pages go back to the
// system (glibc keeps them otherwise; 10,000 TLS connections leave hundreds of megabytes). Every
// half minute too: with an arena per thread, the pages freed under steady churn are spread over
// all of them, and each keeps its own until trimmed.
void HttpServer::Impl::tidy() {
    bool trim = ++secondsSinceTrim >= 30;
    {
        std::lock_guard lock(sessionsMutex);
        if (peakSinceTrim >= sessions.size() + 256) trim = true;
        if (trim) peakSinceTrim = sessions.size();
    }
    if (trim) secondsSinceTrim = 0;
    if (trim) ::malloc_trim(0);
    housekeeping.expires_after(std::chrono::seconds(1));
    housekeeping.async_wait([this](beast::error_code ec) {
        if (!ec && !stopping) tidy();
    });
}

void HttpServer::Impl::watchSignals(std::function<void()> onSignal) {
    signals.emplace(ioc, SIGINT, SIGTERM);
    signals->async_wait([onSignal = std::move(onSignal)](beast::error_code ec, int) {
        if (!ec && onSignal) onSignal();
    });
}

void HttpServer::Impl::watchReload(std::function<void()> onReload) {
    if (!reloadSignal) reloadSignal.emplace(ioc, SIGHUP);
    reloadSignal->async_wait([this, onReload = std::move(onReload)](beast::error_code ec, int) mutable {
        if (ec || stopping) return;
        if (onReload) onReload();
        watchReload(std::move(onReload));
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

namespace {
std::shared_ptr<ssl::context> makeTls(const std::string& certificateFile, const std::string& keyFile) {
    auto tls = std::make_shared<ssl::context>(ssl::context::tls_server);
    beast::error_code ec;
    tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                     ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
    // TLS 1.2 with forward-secret AEAD suites only (no CBC, whose padding has been an oracle
    // time and again); TLS 1.3's suites are all AEAD.
    if (SSL_CTX_set_cipher_list(tls->native_handle(), "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20") != 1)
        throw std::runtime_error("OpenSSL knows none of the TLS 1.2 AEAD suites");
    // An idle connection gives its 34 KiB of record buffers back to the allocator.
    SSL_CTX_set_mode(tls->native_handle(), SSL_MODE_RELEASE_BUFFERS);
    tls->use_certificate_chain_file(certificateFile, ec);
    if (ec) throw std::runtime_error("cannot read the certificate " + certificateFile + ": " + ec.message());
    tls->use_private_key_file(keyFile, ssl::context::pem, ec);
    if (ec) throw std::runtime_error("cannot read the key " + keyFile + ": " + ec.message());
    if (SSL_CTX_check_private_key(tls->native_handle()) != 1) {
        throw std::runtime_error("the key " + keyFile + " does not belong to the certificate " + certificateFile);
    }
    return tls;
}
}  // namespace

HttpServer::HttpServer(const HttpServerOptions& options, RequestHandler& handler)
    : impl_(std::make_unique<Impl>(options, handler)) {
    impl_->tls = makeTls(options.certificateFile, options.keyFile);
    listen(impl_->messageAcceptor, options.host, options.messagePort, "message endpoint");
    listen(impl_->scoreAcceptor, options.host, options.scorePort, "score endpoint");
    listen(impl_->adminAcceptor, options.adminHost, options.adminPort, "admin endpoint");
}

std::string HttpServer::reloadCertificate() {
    return reloadCertificate(impl_->options.certificateFile, impl_->options.keyFile);
}

std::string HttpServer::reloadCertificate(const std::string& certificateFile, const std::string& keyFile) {
    try {
        auto fresh = makeTls(certificateFile, keyFile);
        std::lock_guard lock(impl_->tlsMutex);
        impl_->tls = std::move(fresh);
        impl_->options.certificateFile = certificateFile;
        impl_->options.keyFile = keyFile;
        return "";
    } catch (const std::exception& e) {
        return e.what();
    }
}

HttpServer::~HttpServer() {
    if (!impl_->threads.empty()) shutdown(std::chrono::milliseconds(0));
}

uint16_t HttpServer::messagePort() const { return impl_->messageAcceptor.local_endpoint().port(); }
uint16_t HttpServer::scorePort() const { return impl_->scoreAcceptor.local_endpoint().port(); }
uint16_t HttpServer::adminPort() const { return impl_->adminAcceptor.local_endpoint().port(); }

size_t HttpServer::openConnections() const {
    std::lock_guard lock(impl_->sessionsMutex);
    return impl_->sessions.size();
}

void HttpServer::start(bool watchSignals, std::function<void()> onSignal, std::function<void()> onReload) {
    for (auto& w : impl_->workers) w->work.emplace(w->ioc.get_executor());
    if (watchSignals) {
        impl_->watchSignals(std::move(onSignal));
        impl_->watchReload(std::move(onReload));
    }
    impl_->accept(impl_->messageAcceptor, Endpoint::Message);
    impl_->accept(impl_->scoreAcceptor, Endpoint::Score);
    impl_->accept(impl_->adminAcceptor, Endpoint::Admin);
    impl_->tidy();
    for (auto& w : impl_->workers) {
        impl_->threads.emplace_back([&ioc = w->ioc] {
            pthread_setname_np(pthread_self(), "http-io");
            ioc.run();
        });
    }
}

void HttpServer::shutdown(std::chrono::milliseconds grace, const std::function<void()>& beforeStop) {
    if (impl_->threads.empty()) return;
    impl_->stopping = true;
    net::post(impl_->ioc, [this] {
        beast::error_code ignored;
        impl_->messageAcceptor.close(ignored);
        impl_->scoreAcceptor.close(ignored);
        impl_->adminAcceptor.close(ignored);
        impl_->housekeeping.cancel();
        if (impl_->signals) impl_->signals->cancel(ignored);
        if (impl_->reloadSignal) impl_->reloadSignal->cancel(ignored);
    });
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard lock(impl_->sessionsMutex);
        for (auto& [raw, weak] : impl_->sessions) {
            if (auto s = weak.lock()) open.push_back(std::move(s));
        }
    }
    for (auto& s : open) s->stopIfIdle();
    open.clear();
    {
        std::unique_lock lock(impl_->sessionsMutex);
        impl_->sessionsGone.wait_for(lock, grace, [&] { return impl_->sessions.empty(); });
    }
    if (beforeStop) beforeStop();
    for (auto& w : impl_->workers) {
        w->work.reset();
        w->ioc.stop();
    }
    for (auto& t : impl_->threads) t.join();
    impl_->threads.clear();
}

}  // namespace driftace::server
