// Sharing a link to the game's store page on the social network: starts the SDK, logs the player
// in (read, then publish permissions) and sorts the results into two diagnostic status texts.
// All state is class-wide: it lasts for the launch, across scene reloads.
#pragma once

#include <string>

#include "platform/object.h"

namespace engine {
struct SocialResult;
}

namespace driftace {

class ShareHelper : public engine::ComponentOf<ShareHelper> {
public:
    enum class SharePlatform : int { Unknown = 0, GooglePlay = 1, AppleItunes = 2, AmazonStore = 3 };

    // Initialises the SDK when the build includes the social network.
    void Start() override;

    static void OnFBInitComplete();
    static void FBLogin();
    static void HandleFBLoginResult(const engine::SocialResult& result);
    static void HandleFBResult(const engine::SocialResult& result);

    // The device model starts with "Amazon K".
    static bool IsKindle();
    static bool IsKindle(const std::string& deviceModel);
    // Amazon's store page on Kindle devices, Google Play's otherwise.
    static std::string GetCurrentShareUrl();
    static std::string GetShareUrl(SharePlatform sharePlatform);
    // "Can you beat my score of N in Drift Ace?", or without the number when N < 1.
    static std::string ShareText(int highScore);
    // The share page's two buttons. Without a store address to link to, nothing is posted: the
    // result handler gets an error (a log line, the status "Error - ...").
    static void ShareLink();
    static void FeedShare();
    // IncludeFacebook, FBInitialized() and the SDK's logged-in flag.
    static bool IsLoggedIn();

    // One per game (ScreensState).
    static std::string& FBShareStatus();
    static std::string& FBShareLastResponse();
    static bool& FBInitialized();
    // A share that went through and has something to tell the player ("copied to the
    // clipboard"): the text, shown on the share page until engine time sNoticeUntil().
    static std::string& sNotice();
    static double& sNoticeUntil();
    static constexpr double kNoticeSeconds = 3.0;
    // The notice to show now, "" when none.
    static std::string CurrentNotice();

private:
    static bool RefusedWithoutLink(const std::string& link);
};

}  // namespace driftace
