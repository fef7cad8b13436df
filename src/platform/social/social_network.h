// The social network's SDK as the game uses it: initialise, logged-in and initialised flags,
// log in with read or publish permissions, link share and feed share. Results arrive through
// callbacks on the main thread, between frames (the module's poll).
//
// The desktop has no such SDK; LocalSocialNetwork stands in for it (see below). Tests add their
// own SocialNetwork module to the engine before anything asks for one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace engine {

// The outcome of a login or a share, as the SDK reports it.
struct SocialResult {
    std::string error;       // "" when there was none
    std::string raw_result;  // the SDK's raw answer text
    bool cancelled = false;
    // What the player should be told on screen about a share that went through ("Text and link
    // copied to the clipboard"); "" when nothing (the SDK's own dialogs said it).
    std::string notice;
    // Text form of the whole result, for the log.
    std::string ToString() const;
};

using SocialResultCallback = std::function<void(const SocialResult&)>;

class SocialNetwork : public EngineModule {
public:
    // The network module of `engine`; adds the local stand-in when the engine has none.
    static SocialNetwork& Of(Engine& engine);

    virtual void Init(std::function<void()> on_init_complete) = 0;
    virtual bool IsInitialized() const = 0;
    virtual bool IsLoggedIn() const = 0;
    virtual void LogInWithReadPermissions(const std::vector<std::string>& permissions,
                                          SocialResultCallback callback) = 0;
    virtual void LogInWithPublishPermissions(const std::vector<std::string>& permissions,
                                             SocialResultCallback callback) = 0;
    virtual void ShareLink(const std::string& content_url, const std::string& content_title,
                           const std::string& content_description, const std::string& photo_url,
                           SocialResultCallback callback) = 0;
    virtual void FeedShare(const std::string& to_id, const std::string& link, const std::string& link_name,
                           const std::string& link_caption, const std::string& link_description,
                           const std::string& picture, const std::string& media_source,
                           SocialResultCallback callback) = 0;
};

// What a share posted, as the stand-in recorded it.
struct SocialPost {
    enum class Kind { Link, Feed };
    Kind kind = Kind::Link;
    std::string to_id;
    std::string link;
    std::string title;    // content title or link name
    std::string caption;  // feed only
    std::string description;
    std::string picture;
    std::string media_source;  // feed only
    std::string share_page;    // the web share page address for the link
};

// The desktop's stand-in: initialising completes at once, a login succeeds for the local player
// (the desktop has no accounts), a share records the post and, in the window, copies its text
// and link to the clipboard (the network's web share page takes a link only, so the challenge
// would reach no one) and opens that page for the link in the default browser (xdg-open, started
// without a shell); the result's notice says what happened. In the browser build a share opens
// the system share sheet with the text and the link instead (the clipboard where the browser has
// none), and its result follows the sheet. Headless it only records. Callbacks run in a later
// poll of the engine.
class LocalSocialNetwork : public SocialNetwork {
public:
    // Opens a web address in the browser; returns false when it could not start one.
    using UrlOpener = std::function<bool(const std::string& url)>;
    // Puts a text on the clipboard; returns false when there is none.
    using ClipboardWriter = std::function<bool(const std::string& text)>;

    LocalSocialNetwork();
    ~LocalSocialNetwork() override;

    void Init(std::function<void()> on_init_complete) override;
    bool IsInitialized() const override { return initialized_; }
    bool IsLoggedIn() const override { return logged_in_; }
    void LogInWithReadPermissions(const std::vector<std::string>& permissions, SocialResultCallback callback) override;
    void LogInWithPublishPermissions(const std::vector<std::string>& permissions,
                                     SocialResultCallback callback) override;
    void ShareLink(const std::string& content_url, const std::string& content_title,
                   const std::string& content_description, const std::string& photo_url,
                   SocialResultCallback callback) override;
    void FeedShare(const std::string& to_id, const std::string& link, const std::string& link_name,
                   const std::string& link_caption, const std::string& link_description, const std::string& picture,
                   const std::string& media_source, SocialResultCallback callback) override;

    void Poll(Engine& engine) override;

    const std::vector<SocialPost>& posts() const { return posts_; }
    // Replaces the browser launcher (tests).
    void SetUrlOpener(UrlOpener opener) { opener_ = std::move(opener); }
    // Replaces the clipboard (tests).
    void SetClipboardWriter(ClipboardWriter writer) { clipboard_ = std::move(writer); }
    // What a share puts on the clipboard: the text, a space, the link.
    static std::string ClipboardText(const SocialPost& post);

    // The network's web share page for `link`, the address percent-escaped.
    static std::string SharePageFor(const std::string& link);
    // Percent-escapes everything but unreserved characters (RFC 3986).
    static std::string PercentEscape(const std::string& text);
    // Starts xdg-open with `url` as its only argument (no shell); reaps it later.
    static bool OpenInBrowser(const std::string& url);

private:
    void Post(SocialPost post, SocialResultCallback callback);
    void Deliver(std::function<void()> fn) { pending_.push_back(std::move(fn)); }

    bool initialized_ = false;
    bool logged_in_ = false;
    std::vector<SocialPost> posts_;
    std::vector<std::function<void()>> pending_;
    UrlOpener opener_;
    ClipboardWriter clipboard_;
    long long next_post_id_ = 1;
    // Browser shares waiting for the page's answer.
    struct PendingShare {
        int id = 0;
        long long post_id = 0;
        SocialResultCallback callback;
    };
    std::vector<PendingShare> web_shares_;
};

}  // namespace engine
