// The user data shared by the tracking library, the score client and the menus: the API key and
// secret, the install data of the native plug-in, and the install uid every record carries.
// Class-wide state for the life of the game (its engine; ResetForTests clears it).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "wire/data/install_native_callback_data.h"

namespace driftace {

class User {
public:
    // Stores the credentials; the secret is masked in the log from here on.
    static void setApiKey(std::string pApiKey, std::string pSecret);
    static const std::string& getApiKey();
    static const std::string& getSecret();

    static void setInstallCallbackData(std::optional<InstallNativeCallbackData> data);
    static const std::optional<InstallNativeCallbackData>& installCallbackData();
    // The installer package of the install data; empty when none is held.
    static std::string getInstallerPackageName();

    // The install data's uid when install data is held, else the locally generated uid (empty
    // until the install check has run in this game).
    static std::string getInstallUid();
    static int GetPlatform() { return 1; }
    // Latitude;longitude;horizontal accuracy of the last location data, as single-precision
    // figures ("0;0;0" when the platform has none).
    static std::string GetLocationString();
    // Local time minus UTC in minutes, rounded half to even.
    static int32_t GetTimeZoneOffsetMin();

    static void ResetForTests();
};

}  // namespace driftace
