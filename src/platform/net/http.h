// The HTTP client: GET and POST with a raw body, on libcurl's multi interface, polled once a frame
// by the engine (no threads of its own). A task waits for a request with
//
//   auto request = engine::Http::Post(url, body, engine::ReplyLimit::DiscardPast(4096));
//   co_await engine::WaitForRequest(request);   // resumes in the frame after it completes
//   if (request->isNetworkError() || request->isHttpError()) Log(request->error());
//
// Transport security: certificates and host names are always verified, against the system's trust
// store or, when a CA file is given, against that file alone. No option turns this off.
//
// Replies are bounded: every request says how much of the reply its caller reads (ReplyLimit), so
// a server that answers without end costs a few kilobytes, never the process.
//
// Headers: the client sets none of its own. For a POST it replaces two that curl would add for a
// raw body: the form content type becomes "Content-Type: application/octet-stream" (the body is
// opaque bytes, often ciphertext, never a form) and "Expect: 100-continue" is dropped, so a body
// goes out in one round trip. Accept is curl's default ("*/*"); no User-Agent is sent.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/engine.h"
#include "platform/settings.h"
#include "platform/task.h"

namespace engine {

// How much of a reply body the caller keeps. Past `bytes`, a Discard reply is cut there and the
// transfer stops early, with the status already received (for callers that only read the status);
// a Fail reply ends the request as a network error, whatever the status.
struct ReplyLimit {
    enum class Over { Discard, Fail };
    size_t bytes = 0;
    Over over = Over::Fail;
    static constexpr ReplyLimit DiscardPast(size_t bytes) { return {bytes, Over::Discard}; }
    static constexpr ReplyLimit FailPast(size_t bytes) { return {bytes, Over::Fail}; }
};

// One request and, once done, its outcome. Shared between the client and whoever waits for it.
class HttpRequest {
public:
    enum class Method { Get, Post };

    Method method() const { return method_; }
    const std::string& url() const { return url_; }
    // True once the request has finished, whatever the outcome.
    bool done() const { return done_; }
    // The server could not be reached or the transfer broke off (certificate failures included).
    bool isNetworkError() const { return network_error_; }
    // A response came with status 400 or above.
    bool isHttpError() const { return done_ && !network_error_ && status_ >= 400; }
    // Why it failed: curl's error text for a network error, the status line for an HTTP error;
    // empty on success.
    const std::string& error() const { return error_; }
    // The response body (also for HTTP errors), at most the request's ReplyLimit.
    const std::string& text() const { return text_; }
    // True when a Discard reply was longer than its limit and text() holds only its start.
    bool truncated() const { return truncated_; }
    // The HTTP status code, 0 when no response arrived.
    long status() const { return status_; }

    // Used by the client.
    HttpRequest(Method method, std::string url) : method_(method), url_(std::move(url)) {}
    void Complete(long status, std::string text, std::string error, bool network_error, bool truncated = false);

private:
    Method method_;
    std::string url_;
    bool done_ = false;
    bool network_error_ = false;
    bool truncated_ = false;
    long status_ = 0;
    std::string text_;
    std::string error_;
};

using HttpRequestPtr = std::shared_ptr<HttpRequest>;

// The engine module that runs the transfers. Poll (step 1 of the frame) advances every transfer
// without blocking and completes the finished ones.
class HttpClient : public EngineModule {
public:
    struct Options {
        // PEM file of the CA certificates to trust instead of the system store; empty: system store.
        std::string ca_file;
        long connect_timeout_seconds = 15;
        // Whole transfer, so that a stalled server cannot keep a task waiting for ever.
        long timeout_seconds = 60;
        // The [servers] ca_file setting as the CA file.
        static Options FromSettings(const Settings& settings);
    };
    explicit HttpClient(Options options);
    HttpClient() : HttpClient(Options{}) {}
    ~HttpClient() override;
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    HttpRequestPtr Get(const std::string& url, ReplyLimit limit);
    // `body` is sent exactly as given (binary safe).
    HttpRequestPtr Post(const std::string& url, std::string body, ReplyLimit limit);

    void Poll(Engine& engine) override;
    // Advances the transfers once, as Poll does (tests that run no frames).
    void Pump();
    // Number of requests not yet done.
    size_t pending() const;

    // Whether a request to `url` may go out: "" when it may, else the network error it ends with.
    // https only; the browser build also takes plain http to this machine (127.0.0.1, localhost,
    // [::1]), where the development server listens. Both builds refuse alike, so a run without
    // servers logs the same lines on every build.
    static std::string Refusal(const std::string& url);

private:
    HttpRequestPtr Start(HttpRequest::Method method, const std::string& url, std::string body, ReplyLimit limit);
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Game-side access to the current engine's client. With no client module present the request is
// done at once with a network error (and a log line).
class Http {
public:
    static HttpRequestPtr Get(const std::string& url, ReplyLimit limit);
    static HttpRequestPtr Post(const std::string& url, std::string body, ReplyLimit limit);
};

// Awaitable: resumes the task in the first frame after the request is done.
inline WaitUntil WaitForRequest(HttpRequestPtr request) {
    return WaitUntil([request = std::move(request)] { return !request || request->done(); });
}

}  // namespace engine
