// The HTTP client of the browser build, on emscripten_fetch (the browser's own requests). The
// contract is the desktop client's: the same reply limits, timeout and completion flags. What
// the browser decides differs by nature: certificates are the browser's trust store (the CA file
// setting has no meaning here), redirects are followed by the browser, and a reply over a Discard
// limit completes with its status and without text, because a browser gives no part of a body
// before all of it arrived. Addresses are refused as on the desktop (HttpClient::Refusal), but for
// plain http to this machine, where the development server listens.
#include <emscripten/fetch.h>

#include <cstring>
#include <map>

#include "platform/log.h"
#include "platform/net/http.h"

namespace engine {
namespace {

struct Transfer {
    HttpRequestPtr request;
    std::string method;
    std::string body;
    ReplyLimit limit;
    emscripten_fetch_t* fetch = nullptr;
    bool over_limit = false;  // the browser reported more than the limit on the way
    bool finished = false;    // a callback completed the request; the fetch can be closed
};

}  // namespace

struct HttpClient::Impl {
    Options options;
    std::map<emscripten_fetch_t*, std::unique_ptr<Transfer>> transfers;

    static void OnDone(emscripten_fetch_t* fetch) {
        auto* t = static_cast<Transfer*>(fetch->userData);
        if (!t || t->finished) return;
        t->finished = true;
        const long status = fetch->status;
        const char* data = fetch->data;
        const size_t size = data ? static_cast<size_t>(fetch->numBytes) : 0;
        if (status == 0) {
            // No answer: the server could not be reached, the request timed out, or the browser
            // refused it (CORS, mixed content); the page's console says which.
            t->request->Complete(0, {}, "Could not reach the server", true);
            return;
        }
        std::string text(data ? data : "", size);
        bool cut = false;
        if (text.size() > t->limit.bytes) {
            if (t->limit.over == ReplyLimit::Over::Fail) {
                t->request->Complete(status, {}, "Reply longer than " + std::to_string(t->limit.bytes) + " bytes",
                                     true);
                return;
            }
            text.resize(t->limit.bytes);
            cut = true;
        }
        std::string error;
        if (status >= 400) {
            error = "HTTP/1.1 " + std::to_string(status);
            if (fetch->statusText[0]) error += std::string(" ") + fetch->statusText;
        }
        t->request->Complete(status, std::move(text), std::move(error), false, cut);
    }

    static void OnProgress(emscripten_fetch_t* fetch) {
        auto* t = static_cast<Transfer*>(fetch->userData);
        if (!t || t->finished) return;
        // Stopped at the next poll: a fetch is not closed from inside its own callback.
        if (fetch->dataOffset + fetch->numBytes > t->limit.bytes || fetch->totalBytes > t->limit.bytes)
            t->over_limit = true;
    }

    // Closes finished fetches and stops those past their limit.
    void Pump() {
        for (auto it = transfers.begin(); it != transfers.end();) {
            Transfer& t = *it->second;
            if (!t.finished && t.over_limit) {
                t.finished = true;
                if (t.limit.over == ReplyLimit::Over::Fail)
                    t.request->Complete(0, {}, "Reply longer than " + std::to_string(t.limit.bytes) + " bytes", true);
                else
                    t.request->Complete(t.fetch->status, {}, {}, false, true);
            }
            if (t.finished) {
                t.fetch->userData = nullptr;
                emscripten_fetch_close(t.fetch);
                it = transfers.erase(it);
            } else {
                ++it;
            }
        }
    }
};

HttpClient::HttpClient(Options options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

HttpClient::~HttpClient() {
    for (auto& [fetch, t] : impl_->transfers) {
        fetch->userData = nullptr;
        if (!t->finished) t->request->Complete(0, {}, "Request aborted", true);
        emscripten_fetch_close(fetch);
    }
    impl_->transfers.clear();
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
    t->method = method == HttpRequest::Method::Post ? "POST" : "GET";

    emscripten_fetch_attr_t attr;
    emscripten_fetch_attr_init(&attr);
    std::strncpy(attr.requestMethod, t->method.c_str(), sizeof attr.requestMethod - 1);
    attr.attributes = EMSCRIPTEN_FETCH_LOAD_TO_MEMORY;
    attr.onsuccess = &Impl::OnDone;
    attr.onerror = &Impl::OnDone;
    attr.onprogress = &Impl::OnProgress;
    attr.userData = t.get();
    // The whole transfer, as on the desktop; the browser has no separate connect timeout.
    attr.timeoutMSecs = static_cast<unsigned long>(impl_->options.timeout_seconds * 1000);
    // The body is opaque bytes (often ciphertext), never a form.
    static const char* const kPostHeaders[] = {"Content-Type", "application/octet-stream", nullptr};
    if (method == HttpRequest::Method::Post) {
        attr.requestHeaders = kPostHeaders;
        attr.requestData = t->body.data();
        attr.requestDataSize = t->body.size();
    }
    emscripten_fetch_t* fetch = emscripten_fetch(&attr, url.c_str());
    if (!fetch) {
        request->Complete(0, {}, "Request could not be started", true);
        return request;
    }
    t->fetch = fetch;
    impl_->transfers.emplace(fetch, std::move(t));
    return request;
}

void HttpClient::Poll(Engine&) { impl_->Pump(); }
void HttpClient::Pump() { impl_->Pump(); }
size_t HttpClient::pending() const {
    size_t n = 0;
    for (const auto& [fetch, t] : impl_->transfers) n += t->finished ? 0 : 1;
    return n;
}

}  // namespace engine
