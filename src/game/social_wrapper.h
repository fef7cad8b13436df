// Bridge to the device platform's own game-service leaderboards, apart from the game's score
// server. The controller calls it at fixed points; as on Android, the reporting operations do
// nothing and only the authentication callback acts.
#pragma once

#include <string>

namespace driftace {

class SocialWrapper {
public:
    // One platform leaderboard per difficulty: "grp.driftace" + ".easy" / ".medium" / ".hard".
    static const std::string APPLE_GAMECENTER_LEADERBOARDID_EASY;
    static const std::string APPLE_GAMECENTER_LEADERBOARDID_MEDIUM;
    static const std::string APPLE_GAMECENTER_LEADERBOARDID_HARD;

    // Asks the platform for a user name when the stored one is blank (does nothing here).
    static void SetScoreUserFromRemoteServices();
    // Reports a run's score to the platform leaderboard of `mode` (does nothing here).
    static void ReportScore(long long score, int mode);
    // Completion of the platform's sign-in: on success the platform's local user name becomes
    // the score client's user for this launch (not stored).
    static void ConfirmAuthenticated(bool success);
    // Completion of a platform score report (nothing to do).
    static void ConfirmScoreReported(bool success);
};

}  // namespace driftace
