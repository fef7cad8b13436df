/*
 * Plays the part of a social network on the local machine: logins succeed without a server, and
 * posts are kept in a list. Init has to come first, then a login, then sharing, since each step
 * checks the flag set by the one before. ShareLink and FeedShare both end in Post, which in a
 * windowed run also offers the post to the player through the clipboard and a share page, or the
 * web share sheet. Answers are not given during the request; Deliver queues them and Poll runs the
 * queue.
 */
#include "platform/social/social_network.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include "platform/clipboard.h"
#include "platform/log.h"
#ifdef __EMSCRIPTEN__
#include "platform/web/browser.h"
#include "platform/web/share.h"
#endif

extern char** environ;

namespace engine {

namespace {

std::string JoinPermissions(const std::vector<std::string>& permissions) {
    std::string out;
    for (const auto& p : permissions) {
        if (!out.empty()) out += ",";
        out += p;
    }
    return out;
}

// Quotes a text for the JSON-like raw answers of the stand-in.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Children started to open the browser; reaped without blocking in every poll.
std::vector<pid_t>& BrowserChildren() {
    // One list for the whole process, shared by all instances, because a child may outlive the
    // object that started it.
    static std::vector<pid_t> children;
    return children;
}

void ReapBrowserChildren() {
    auto& children = BrowserChildren();
    for (size_t i = 0; i < children.size();) {
        int status = 0;
        const pid_t r = waitpid(children[i], &status, WNOHANG);
        // 0 means the child still runs and stays listed. A negative result drops it as well, since
        // a pid that cannot be waited for would be asked about forever. After an erase i stays
        // put, as the next child has moved into its place.
        if (r == children[i] || r < 0) {
            children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            ++i;
        }
    }
}

}  // namespace

std::string SocialResult::ToString() const {
    return "{error: " + Quoted(error) + ", cancelled: " + (cancelled ? "true" : "false") +
           ", raw_result: " + Quoted(raw_result) + "}";
}

// The local network is made only when the engine has no such module yet, so another implementation
// has to be added before the first call.
SocialNetwork& SocialNetwork::Of(Engine& engine) {
    if (auto* m = engine.GetModule<SocialNetwork>()) return *m;
    return engine.AddModule(std::make_shared<LocalSocialNetwork>());
}

LocalSocialNetwork::LocalSocialNetwork()
    : opener_(&LocalSocialNetwork::OpenInBrowser), clipboard_(&Clipboard::SetText) {}

// Joins with a blank only when both parts exist, so the clipboard text gets no stray blank at
// either end.
std::string LocalSocialNetwork::ClipboardText(const SocialPost& post) {
    if (post.description.empty()) return post.link;
    return post.link.empty() ? post.description : post.description + " " + post.link;
}

LocalSocialNetwork::~LocalSocialNetwork() { ReapBrowserChildren(); }

void LocalSocialNetwork::Init(std::function<void()> on_init_complete) {
    // Nothing to load on the desktop: the SDK is ready at once, and says so in the next poll
    // as the real one would from its background.
    initialized_ = true;
    if (on_init_complete) Deliver(std::move(on_init_complete));
}

// The login takes effect at once, before its callback runs and even without a callback. Result and
// callback are captured by copy, since both locals are gone when Poll calls the lambda.
void LocalSocialNetwork::LogInWithReadPermissions(const std::vector<std::string>& permissions,
                                                  SocialResultCallback callback) {
    SocialResult result;
    if (!initialized_) {
        result.error = "The social network SDK is not initialised";
    } else {
        logged_in_ = true;
        result.raw_result =
            "{\"user_id\":\"local-player\",\"granted_permissions\":" + Quoted(JoinPermissions(permissions)) +
            ",\"declined_permissions\":\"\"}";
    }
    if (callback) Deliver([callback, result] { callback(result); });
}

void LocalSocialNetwork::LogInWithPublishPermissions(const std::vector<std::string>& permissions,
                                                     SocialResultCallback callback) {
    SocialResult result;
    if (!initialized_) {
        result.error = "The social network SDK is not initialised";
    } else {
        logged_in_ = true;
        // An empty request is answered as if publish_actions had been asked for. The flag is the
        // same as for a read login, so either one allows posting.
        const std::string granted = permissions.empty() ? "publish_actions" : JoinPermissions(permissions);
        result.raw_result = "{\"user_id\":\"local-player\",\"granted_permissions\":" + Quoted(granted) +
                            ",\"declined_permissions\":\"\"}";
    }
    if (callback) Deliver([callback, result] { callback(result); });
}

void LocalSocialNetwork::ShareLink(const std::string& content_url, const std::string& content_title,
                                   const std::string& content_description, const std::string& photo_url,
                                   SocialResultCallback callback) {
    SocialPost post;
    post.kind = SocialPost::Kind::Link;
    post.link = content_url;
    post.title = content_title;
    post.description = content_description;
    post.picture = photo_url;
    Post(std::move(post), std::move(callback));
}

void LocalSocialNetwork::FeedShare(const std::string& to_id, const std::string& link, const std::string& link_name,
                                   const std::string& link_caption, const std::string& link_description,
                                   const std::string& picture, const std::string& media_source,
                                   SocialResultCallback callback) {
    SocialPost post;
    post.kind = SocialPost::Kind::Feed;
    post.to_id = to_id;
    post.link = link;
    post.title = link_name;
    post.caption = link_caption;
    post.description = link_description;
    post.picture = picture;
    post.media_source = media_source;
    Post(std::move(post), std::move(callback));
}

// Records the post, then answers in one of three ways: without a window just an id, in a desktop
// window the clipboard and browser, in a web window the share sheet. A refusal for lack of a login
// comes before recording and uses up no id. A post stays in posts_ even if copying and opening
// both fail.
void LocalSocialNetwork::Post(SocialPost post, SocialResultCallback callback) {
    SocialResult result;
    if (!logged_in_) {
        result.error = "No user is logged in to the social network";
        if (callback) Deliver([callback, result] { callback(result); });
        return;
    }
    post.share_page = SharePageFor(post.link);
    const bool windowed = Engine::HasCurrent() && Engine::Current().windowed();
    // Page and text are taken now, because post is moved into posts_ below.
    const std::string page = post.share_page;
    const std::string text = ClipboardText(post);
    const long long id = next_post_id_++;
    posts_.push_back(std::move(post));
#ifdef __EMSCRIPTEN__
    // The page's share sheet answers when the player is done with it (Poll).
    if (windowed) {
        web_shares_.push_back({WebShare::Start(posts_.back().title, posts_.back().description, posts_.back().link), id,
                               std::move(callback)});
        return;
    }
#endif
    const std::string post_id = "\"postId\":\"local_" + std::to_string(id) + "\"";
    if (!windowed) {
        result.raw_result = "{" + post_id + "}";
    } else {
        // Both are tried whatever the first one gives, and an empty function counts as a failure.
        // Only when both fail is it an error: with id 3, a good copy and no browser, raw_result is
        // {"postId":"local_3","copied":true,"sharePage":false}.
        const bool copied = clipboard_ && clipboard_(text);
        const bool opened = opener_ && opener_(page);
        if (!copied && !opened) {
            result.error = "Could not copy the text to the clipboard nor open the web share page";
        } else {
            result.raw_result = "{" + post_id + ",\"copied\":" + (copied ? "true" : "false") +
                                ",\"sharePage\":" + (opened ? "true" : "false") + "}";
            // The share page shows itself; the copy would go unseen.
            result.notice = copied ? "Text and link copied to the clipboard" : "The share page is open in your browser";
        }
    }
    if (callback) Deliver([callback, result] { callback(result); });
}

void LocalSocialNetwork::Poll(Engine& /*engine*/) {
    ReapBrowserChildren();
#ifdef __EMSCRIPTEN__
    for (size_t i = 0; i < web_shares_.size();) {
        std::string why;
        const auto outcome = WebShare::Take(web_shares_[i].id, why);
        if (!outcome) {
            ++i;
            continue;
        }
        SocialResult result;
        const std::string post_id = "\"postId\":\"web_" + std::to_string(web_shares_[i].post_id) + "\"";
        switch (*outcome) {
            case WebShare::Outcome::Shared:
                result.raw_result = "{" + post_id + ",\"via\":\"share sheet\"}";
                result.notice = "Shared";
                break;
            case WebShare::Outcome::Copied:
                result.raw_result = "{" + post_id + ",\"via\":\"clipboard\"}";
                result.notice = "Text and link copied to the clipboard";
                break;
            case WebShare::Outcome::Cancelled:
                result.cancelled = true;
                result.raw_result = "{" + post_id + ",\"cancelled\":true}";
                break;
            case WebShare::Outcome::Failed: result.error = "Could not share: " + why; break;
        }
        // The callback is moved out before its entry is erased. Delivering ahead of the queue run
        // below means the answer goes out in this same poll.
        if (auto callback = std::move(web_shares_[i].callback)) Deliver([callback, result] { callback(result); });
        web_shares_.erase(web_shares_.begin() + static_cast<std::ptrdiff_t>(i));
    }
#endif
    // A callback may start another request (a read login goes on to the publish login); that
    // one is answered in the next poll.
    auto ready = std::exchange(pending_, {});
    // Runs over its own list, so a callback that delivers something new does not change the
    // container being iterated.
    for (auto& fn : ready) fn();
}

// Works on bytes, not characters: '/' (0x2F) gives %2F, and a two-byte UTF-8 letter such as C3 A9
// gives %C3%A9. The unsigned char keeps c >> 4 within 0 to 15 for bytes above 127.
std::string LocalSocialNetwork::PercentEscape(const std::string& text) {
    static constexpr const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string LocalSocialNetwork::SharePageFor(const std::string& link) {
    // The link is escaped whole so that its own '?' and '&' stay inside the u parameter: a?b=1&c=2
    // becomes a%3Fb%3D1%26c%3D2.
    return "https://www.facebook.com/sharer/sharer.php?u=" + PercentEscape(link);
}

// On the desktop, true means that xdg-open was started, not that a page appeared.
bool LocalSocialNetwork::OpenInBrowser(const std::string& url) {
#ifdef __EMSCRIPTEN__
    // The game is in a browser already: the share page opens in a tab of its own.
    Browser::OpenUrl(url);
    return true;
#else
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    // The browser's chatter stays out of the game's log.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // argv needs writable char pointers, hence the local copies. The url is passed as one argument
    // and not through a shell command line, so a blank or '&' in it does not split it.
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, "xdg-open", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        Log::Line("could not start xdg-open for the web share page");
        return false;
    }
    // Remembered so that ReapBrowserChildren can collect the exit status; otherwise the finished
    // child would stay as a zombie.
    BrowserChildren().push_back(pid);
    return true;
#endif
}

}  // namespace engine
