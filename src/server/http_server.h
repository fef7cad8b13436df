// The HTTPS front of the server: two TLS listeners (message and score endpoint) on one thread pool,
// HTTP/1.1 with keep-alive, a timeout on every read and write, a request body limit. It hands each
// request to a RequestHandler and writes whatever that answers, from whichever thread it answers.
// Boost and OpenSSL types stay in the .cpp file.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace driftace::server {

// Admin: the operator's listener (metrics, stats, the console), loopback by default.
enum class Endpoint { Message, Score, Admin };

struct HttpRequest {
    std::string method;  // "GET", "POST", ...
    std::string target;  // path and query as sent
    std::string body;
    std::string authorization;   // the Authorization header, "" when absent
    std::string origin;          // the Origin header (pages of other sites), "" when absent
    std::string acceptEncoding;  // the Accept-Encoding header, "" when absent
    std::string remoteAddress;   // the peer's IP address as text
    std::string contentType;     // the Content-Type header, "" when absent
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    bool close = false;  // end the connection after this answer
    // Further header lines (name, value), written as given.
    std::vector<std::pair<std::string, std::string>> headers;
};

// Answers exactly once; may be called on any thread.
using Responder = std::function<void(HttpResponse)>;

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual void handle(Endpoint endpoint, HttpRequest request, Responder respond) = 0;
    // A request or connection refused before it reached handle() (too large, unreadable, over a
    // connection limit), for the counters and the log.
    virtual void refusedEarly(Endpoint endpoint, const std::string& reason) = 0;
};

struct HttpServerOptions {
    std::string host = "127.0.0.1";
    uint16_t messagePort = 7444;  // 0: ephemeral
    uint16_t scorePort = 7445;
    std::string adminHost = "127.0.0.1";
    uint16_t adminPort = 7446;
    std::string certificateFile;  // PEM chain
    std::string keyFile;
    int threads = 1;
    std::chrono::milliseconds ioTimeout{10000};
    std::chrono::milliseconds idleTimeout{30000};
    size_t bodyLimit = 64 * 1024;
    size_t maxConnections = 0;       // open connections in all; 0: no limit but the descriptors
    size_t maxConnectionsPerIp = 0;  // from one address; 0: no limit
    int ipv6PrefixLength = 64;       // an IPv6 "address" for that limit: its first bits
    size_t maxAdminConnections = 64; // the admin listener's, not counted in maxConnections
};

class HttpServer {
public:
    // Binds both listeners; throws std::runtime_error with a one-line reason.
    HttpServer(const HttpServerOptions& options, RequestHandler& handler);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    uint16_t messagePort() const;
    uint16_t scorePort() const;
    uint16_t adminPort() const;

    // Runs the thread pool until shutdown() has drained. `onSignal` runs (once) when SIGINT or
    // SIGTERM arrives; pass watchSignals = false to leave signals alone (tests).
    // `onReload` runs on SIGHUP (with watchSignals).
    void start(bool watchSignals, std::function<void()> onSignal = {}, std::function<void()> onReload = {});
    // Reads the certificate and key files again for new connections; open ones keep theirs.
    // Returns "" or a one-line reason (the old certificate then stays).
    std::string reloadCertificate();
    // The same from other files (a renewal handed over elsewhere), which later reloads then read.
    std::string reloadCertificate(const std::string& certificateFile, const std::string& keyFile);
    // Stops accepting, lets requests in flight finish (their answers are written), closes idle
    // connections, and waits up to `grace` for the last connection. Then `beforeStop` runs while
    // the pool still runs (to close storage whose completions need it), and the pool stops.
    void shutdown(std::chrono::milliseconds grace, const std::function<void()>& beforeStop = {});

    size_t openConnections() const;

    struct Impl;  // defined with the sessions that use it

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace driftace::server
