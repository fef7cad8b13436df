// The HTTP client on libcurl's multi interface (desktop builds); http.cpp holds what every build
// shares, web/http_fetch.cpp the browser's client.
#include <curl/curl.h>

#include <map>
#include <mutex>

#include "platform/log.h"
#include "platform/net/http.h"

namespace engine {

namespace {

// curl's messages carry how long a step took ("... after 2 ms: ...", "timed out after 60012
// milliseconds with ..."); the rest of the text is kept for the log, without the time, so that
// runs repeat line for line.
std::string WithoutTimings(const char* message) {
    std::string text(message);
    for (size_t at = text.find(" after "); at != std::string::npos; at = text.find(" after ", at + 1)) {
        size_t end = at + 7;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        if (end == at + 7) continue;
        for (const std::string_view unit : {" milliseconds", " ms"}) {
            if (text.compare(end, unit.size(), unit) == 0) {
                text.erase(at, end + unit.size() - at);
                break;
            }
        }
    }
    return text;
}

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One transfer in flight: curl keeps pointers into it, so it lives at a fixed address.
struct Transfer {
    HttpRequestPtr request;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string body;
    ReplyLimit limit;
    bool over_limit = false;  // the write callback refused the rest of the reply
    std::string response;
    std::string status_line;
    char error[CURL_ERROR_SIZE] = {};

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (n > t->limit.bytes - t->response.size()) {
        // Keep what fits (a Discard reply ends with it) and stop the transfer: returning less
        // than was offered makes curl end it with a write error, recognised in Finish.
        t->response.append(data, t->limit.bytes - t->response.size());
        t->over_limit = true;
        return 0;
    }
    t->response.append(data, n);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
        t->status_line = std::string(line);  // the last one wins (after a 100 Continue)
    }
    return size * count;
}

}  // namespace

struct HttpClient::Impl {
    Options options;
    CURLM* multi = nullptr;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers;

    bool Configure(Transfer& t, HttpRequest::Method method) {
        CURL* e = t.easy;
        bool ok = true;
        auto set = [&](CURLcode code) { ok = ok && code == CURLE_OK; };
        set(curl_easy_setopt(e, CURLOPT_URL, t.request->url().c_str()));
        set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https"));
        set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
        set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error));
        set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody));
        set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
        set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader));
        set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
        set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, options.connect_timeout_seconds));
        set(curl_easy_setopt(e, CURLOPT_TIMEOUT, options.timeout_seconds));
        // Verification is curl's default; set it explicitly so no default elsewhere can weaken it.
        set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
        set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
        if (!options.ca_file.empty()) {
            set(curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str()));
            set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));  // that file alone
        }
        if (method == HttpRequest::Method::Post) {
            set(curl_easy_setopt(e, CURLOPT_POST, 1L));
            set(curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.body.data()));
            set(curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size())));
            t.headers = curl_slist_append(t.headers, "Content-Type: application/octet-stream");
            t.headers = curl_slist_append(t.headers, "Expect:");
            set(curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers));
        } else {
            set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
        }
        return ok && (method == HttpRequest::Method::Get || t.headers);
    }

    void Finish(CURL* easy, CURLcode code) {
        auto it = transfers.find(easy);
        if (it == transfers.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        transfers.erase(it);
        curl_multi_remove_handle(multi, easy);
        // A reply cut at its limit arrived like a whole one, only shorter.
        const bool cut = t->over_limit && code == CURLE_WRITE_ERROR;
        if (cut || code == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (cut && t->limit.over == ReplyLimit::Over::Fail) {
                t->request->Complete(status, {}, "Reply longer than " + std::to_string(t->limit.bytes) + " bytes",
                                     true);
                return;
            }
            std::string error;
            if (status >= 400) error = t->status_line.empty() ? "HTTP error " + std::to_string(status) : t->status_line;
            t->request->Complete(status, std::move(t->response), std::move(error), false, cut);
        } else {
            std::string error = t->error[0] ? WithoutTimings(t->error) : std::string(curl_easy_strerror(code));
            t->request->Complete(0, std::move(t->response), std::move(error), true);
        }
    }

    void Pump() {
        if (transfers.empty()) return;
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) Finish(msg->easy_handle, msg->data.result);
        }
    }
};

HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>()) {
    GlobalInit();
    impl_->options = std::move(options);
    impl_->multi = curl_multi_init();
}

HttpClient::~HttpClient() {
    for (auto& [easy, t] : impl_->transfers) {
        curl_multi_remove_handle(impl_->multi, easy);
        t->request->Complete(0, {}, "Request aborted", true);
    }
    impl_->transfers.clear();
    if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

HttpRequestPtr HttpClient::Start(HttpRequest::Method method, const std::string& url, std::string body,
                                 ReplyLimit limit) {
    auto request = std::make_shared<HttpRequest>(method, url);
    if (std::string why = Refusal(url); !why.empty()) {
        request->Complete(0, {}, std::move(why), true);
        return request;
    }
    auto t = std::make_unique<Transfer>();
    t->request = request;
    t->body = std::move(body);
    t->limit = limit;
    t->easy = curl_easy_init();
    if (!impl_->multi || !t->easy || !impl_->Configure(*t, method)) {
        request->Complete(0, {}, "Request could not be set up", true);
        return request;
    }
    if (curl_multi_add_handle(impl_->multi, t->easy) != CURLM_OK) {
        request->Complete(0, {}, "Request could not be started", true);
        return request;
    }
    CURL* easy = t->easy;
    impl_->transfers.emplace(easy, std::move(t));
    // Start connecting now; the transfer goes on in the following polls.
    impl_->Pump();
    return request;
}

void HttpClient::Poll(Engine&) { impl_->Pump(); }
void HttpClient::Pump() { impl_->Pump(); }
size_t HttpClient::pending() const { return impl_->transfers.size(); }

}  // namespace engine
