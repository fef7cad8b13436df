#include "platform/net/http.h"

#include "platform/log.h"

namespace engine {

void HttpRequest::Complete(long status, std::string text, std::string error, bool network_error, bool truncated) {
    if (done_) return;
    truncated_ = truncated;
    status_ = status;
    text_ = std::move(text);
    error_ = std::move(error);
    network_error_ = network_error;
    done_ = true;
}

HttpClient::Options HttpClient::Options::FromSettings(const Settings& settings) {
    Options options;
    options.ca_file = settings.GetString("servers.ca_file");
    return options;
}

namespace {
HttpClient* CurrentClient() { return Engine::HasCurrent() ? Engine::Current().GetModule<HttpClient>() : nullptr; }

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
