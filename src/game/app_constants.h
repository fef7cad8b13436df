// The game's constants and preference-store keys. Addresses of servers, stores and the share
// picture are deployment values: they come from the settings, never from the build.
#pragma once

#include <cstdint>
#include <string>

namespace driftace {

struct AppConstants {
    static inline const std::string GameNameString{"DriftAce 1.5 (c)2021 Korvalin"};

    // HTTPS base addresses (message server on port 7444, score server on port 7445).
    static std::string MSG_SERVER_NAME();
    static std::string SCORE_SERVER_NAME();

    static constexpr bool SCORESERVER = true;
    static constexpr int32_t SCORESERVER_GAME = 5;
    static constexpr int32_t MAX_USERNAME_LENGTH = 16;
    static constexpr int32_t MIN_SCORE_TO_POST_START = 5;

    // The device's best score: written by the game-over panel, read for the share text.
    static inline const std::string PrefBestScoreKey{"BestScore"};
    static inline const std::string PrefUserNameKey{"DriftAce"};
    static inline const std::string PrefGameCountKey{"Plays"};
    static inline const std::string PrefChar{"Character"};
    static inline const std::string AppleGameCenterPrefix{"grp.driftace"};

    static std::string STORE_GOOGLE();
    static std::string STORE_AMAZON();
    static std::string STORE_APPLE();
    static std::string FB_SHARE_IMAGE();
    static inline const std::string FB_SHARE_NAME{"Drift Ace"};

    // The stored character choice: GameNameString followed by PrefChar.
    static std::string CharacterPrefKey() { return GameNameString + PrefChar; }
};

}  // namespace driftace
