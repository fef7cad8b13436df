/*
 * Holds the part of the HTTP client that does not depend on a backend: storing a request's
 * outcome, the address check and the static entry points for game code. A call through Http looks
 * up the current engine's client and goes on to its Get or Post, which both end in the backend's
 * Start. Without a client, the caller gets a request that has already failed.
 */
#include "platform/net/http.h"

#include "platform/log.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace engine {

// The first outcome stands: a later call returns before touching a field, so text and error stay
// stable once done() is true.
void HttpRequest::Complete(long status, std::string text, std::string error, bool network_error, bool truncated) {
    if (done_) return;
    truncated_ = truncated;
    status_ = status;
    text_ = std::move(text);
    error_ = std::move(error);
    network_error_ = network_error;
    done_ = true;
}

// Takes over the CA file alone; both timeouts keep their defaults of 15 and 60 seconds.
HttpClient::Options HttpClient::Options::FromSettings(const Settings& settings) {
    Options options;
    options.ca_file = settings.values().servers.ca_file;
    return options;
}

// Both backends (curl, the browser's fetch) start a request through their own Start.
HttpRequestPtr HttpClient::Get(const std::string& url, ReplyLimit limit) {
    return Start(HttpRequest::Method::Get, url, {}, limit);
}

HttpRequestPtr HttpClient::Post(const std::string& url, std::string body, ReplyLimit limit) {
    return Start(HttpRequest::Method::Post, url, std::move(body), limit);
}

std::string HttpClient::Refusal(const std::string& url) {
    if (url.rfind("https://", 0) == 0) return {};
    const size_t colon = url.find("://");
    if (colon == std::string::npos) return "No protocol in the address (https only)";
    std::string scheme = url.substr(0, std::min<size_t>(colon, 16));
    // The cast matters because tolower is undefined for negative char values.
    for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#ifdef __EMSCRIPTEN__
    if (scheme == "http") {
        // The host: after the scheme, before a port, path, query or fragment; no user part.
        std::string authority = url.substr(colon + 3, url.find_first_of("/?#", colon + 3) - (colon + 3));
        if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
        // An IPv6 host has colons of its own, so it ends at the bracket: "[::1]:8080" gives
        // "[::1]". With no closing bracket, npos + 1 wraps to 0 and the host is empty, which
        // matches nothing below.
        const std::string host = !authority.empty() && authority.front() == '['
                                     ? authority.substr(0, authority.find(']') + 1)
                                     : authority.substr(0, authority.find(':'));
        if (host == "127.0.0.1" || host == "localhost" || host == "[::1]") return {};
    }
#endif
    return "Protocol \"" + Log::Outside(scheme, 16) + "\" not supported (https only)";
}

namespace {
HttpClient* CurrentClient() { return Engine::HasCurrent() ? Engine::Current().GetModule<HttpClient>() : nullptr; }

// The request is completed before it is returned, so WaitForRequest finds it done and no task
// hangs on it.
HttpRequestPtr Unavailable(HttpRequest::Method method, const std::string& url) {
    Log::Line("No HTTP client is running: request not sent");
    auto request = std::make_shared<HttpRequest>(method, url);
    request->Complete(0, {}, "No HTTP client is running", true);
    return request;
}
}  // namespace

HttpRequestPtr Http::Get(const std::string& url, ReplyLimit limit) {
    if (auto* client = CurrentClient()) return client->Get(url, limit);
    return Unavailable(HttpRequest::Method::Get, url);
}

HttpRequestPtr Http::Post(const std::string& url, std::string body, ReplyLimit limit) {
    if (auto* client = CurrentClient()) return client->Post(url, std::move(body), limit);
    return Unavailable(HttpRequest::Method::Post, url);
}

}  // namespace engine
