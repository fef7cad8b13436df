/*
 * Shares a high score through the social SDK and keeps the outcome as text for the screens to
 * show. Start launches the SDK, and OnFBInitComplete records whether it came up, which IsLoggedIn
 * needs before it will report a login. Login runs in two steps, read permissions and then publish
 * permissions. The second step and both kinds of share end in HandleFBResult, which turns a result
 * into status texts, log lines and sometimes a timed notice. All of that state lives in the
 * current engine's ScreensState, so it starts afresh with a new engine.
 */
#include "screens/share_helper.h"

#include "platform/device.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/social/social_network.h"
#include "screens/game_link.h"
#include "screens/screens_state.h"

namespace driftace {

namespace {

// Null when no engine is current; the static functions and callbacks here test for that before
// using the SDK.
engine::SocialNetwork* Sdk() {
    if (!engine::Engine::HasCurrent()) return nullptr;
    return &engine::SocialNetwork::Of(engine::Engine::Current());
}

const char* BoolText(bool b) { return b ? "True" : "False"; }

}  // namespace

std::string& ShareHelper::FBShareStatus() { return ScreensState::Current().share.FBShareStatus; }
std::string& ShareHelper::FBShareLastResponse() { return ScreensState::Current().share.FBShareLastResponse; }
bool& ShareHelper::FBInitialized() { return ScreensState::Current().share.FBInitialized; }
std::string& ShareHelper::sNotice() { return ScreensState::Current().share.sNotice; }
double& ShareHelper::sNoticeUntil() { return ScreensState::Current().share.sNoticeUntil; }

void ShareHelper::Start() {
    if (!game_link::IncludeFacebook()) return;
    engine::SocialNetwork::Of(engine()).Init(&ShareHelper::OnFBInitComplete);
}

void ShareHelper::OnFBInitComplete() {
    auto* sdk = Sdk();
    const bool loggedIn = sdk && sdk->IsLoggedIn();
    const bool initialized = sdk && sdk->IsInitialized();
    FBShareStatus() = "Success - Check log for details";
    FBShareLastResponse() = "Success Response: OnInitComplete Called\n";
    engine::Log::Line(std::string("OnInitCompleteCalled IsLoggedIn='") + BoolText(loggedIn) + "' IsInitialized='" +
                      BoolText(initialized) + "'");
    // Stores the SDK's own answer, not the mere fact that this callback ran; IsLoggedIn stays
    // false while this is false.
    FBInitialized() = initialized;
}

void ShareHelper::FBLogin() {
    if (auto* sdk = Sdk())
        sdk->LogInWithReadPermissions({"public_profile", "email"}, &ShareHelper::HandleFBLoginResult);
}

// Only a read login with neither error nor cancellation goes on to ask for publish permissions,
// whose result goes to HandleFBResult. A failed or cancelled one is just logged, and the share
// status keeps its earlier text.
void ShareHelper::HandleFBLoginResult(const engine::SocialResult& result) {
    if (result.error.empty() && !result.cancelled) {
        if (auto* sdk = Sdk()) sdk->LogInWithPublishPermissions({}, &ShareHelper::HandleFBResult);
        return;
    }
    if (result.error.empty())
        engine::Log::Line(result.raw_result);
    else
        engine::Log::Line(result.error);
}

void ShareHelper::HandleFBResult(const engine::SocialResult& result) {
    engine::Log::Line("HandleFBResult" + result.ToString());
    // The order decides: an error outranks a cancellation, and a result counts as a success only
    // when it has neither and its raw text is not empty.
    if (!result.error.empty()) {
        FBShareStatus() = "Error - Check log for details";
        FBShareLastResponse() = "Error Response:\n" + result.error;
        engine::Log::Line(result.error);
    } else if (result.cancelled) {
        FBShareStatus() = "Cancelled - Check log for details";
        FBShareLastResponse() = "Cancelled Response:\n" + result.raw_result;
        engine::Log::Line(result.raw_result);
    } else if (result.raw_result.empty()) {
        FBShareLastResponse() = "Empty Response\n";
        engine::Log::Line(FBShareLastResponse());
    } else {
        FBShareStatus() = "Success - Check log for details";
        FBShareLastResponse() = "Success Response:\n" + result.raw_result;
        engine::Log::Line(result.raw_result);
        // Where the share went somewhere the player cannot see (the clipboard), the screen says so.
        if (!result.notice.empty() && engine::Engine::HasCurrent()) {
            sNotice() = result.notice;
            // The deadline is in engine time, the same clock CurrentNotice compares against.
            sNoticeUntil() = engine::Engine::Current().clock().engine_time + kNoticeSeconds;
        }
    }
}

// Expiry is judged on reading and the stored text is not erased: with a deadline of 50, the notice
// shows at 49.9 and "" comes back from 50 on.
std::string ShareHelper::CurrentNotice() {
    if (sNotice().empty() || !engine::Engine::HasCurrent()) return "";
    return engine::Engine::Current().clock().engine_time < sNoticeUntil() ? sNotice() : "";
}

// Searching backwards from position 0 can match only at the very start, so this is a prefix test:
// "Amazon KX" passes, "An Amazon K" does not.
bool ShareHelper::IsKindle(const std::string& deviceModel) { return deviceModel.rfind("Amazon K", 0) == 0; }

bool ShareHelper::IsKindle() { return IsKindle(engine::Device::deviceModel()); }

std::string ShareHelper::GetCurrentShareUrl() {
    return IsKindle() ? game_link::StoreAmazon() : game_link::StoreGoogle();
}

std::string ShareHelper::GetShareUrl(SharePlatform sharePlatform) {
    switch (sharePlatform) {
        case SharePlatform::GooglePlay: return game_link::StoreGoogle();
        case SharePlatform::AppleItunes: return game_link::StoreApple();
        case SharePlatform::AmazonStore: return game_link::StoreAmazon();
        default: return "";
    }
}

std::string ShareHelper::ShareText(int highScore) {
    // Zero or a negative score gets the wording without a number.
    if (highScore >= 1) return "Can you beat my score of " + std::to_string(highScore) + " in Drift Ace?";
    return "Can you beat my score in Drift Ace?";
}

// A post without the store page would go out as an empty link and still count as shared: it is
// refused, as a failed result.
bool ShareHelper::RefusedWithoutLink(const std::string& link) {
    if (!link.empty()) return false;
    engine::SocialResult refused;
    refused.error = "Share refused: no store address is configured";
    // Going through HandleFBResult leaves the same error status and log lines as a share the SDK
    // itself failed. True tells the caller to stop.
    HandleFBResult(refused);
    return true;
}

void ShareHelper::ShareLink() {
    auto* sdk = Sdk();
    // The SDK test comes first because a refusal writes to the current engine's state, which a
    // null SDK means is absent.
    if (!sdk || RefusedWithoutLink(GetCurrentShareUrl())) return;
    sdk->ShareLink(GetCurrentShareUrl(), "New High Score", ShareText(game_link::ControllerHighScore()),
                   game_link::ShareImage(), &ShareHelper::HandleFBResult);
}

void ShareHelper::FeedShare() {
    auto* sdk = Sdk();
    if (!sdk || RefusedWithoutLink(GetCurrentShareUrl())) return;
    sdk->FeedShare("", GetCurrentShareUrl(), "New High Score", game_link::ShareName(),
                   ShareText(game_link::ControllerHighScore()), game_link::ShareImage(), "",
                   &ShareHelper::HandleFBResult);
}

bool ShareHelper::IsLoggedIn() {
    // These cheap tests come first, so the SDK is not asked for a login before its initialization
    // has been recorded.
    if (!game_link::IncludeFacebook() || !FBInitialized()) return false;
    auto* sdk = Sdk();
    return sdk && sdk->IsLoggedIn();
}

}  // namespace driftace
