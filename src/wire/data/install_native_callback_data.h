// The install data of the native plug-in ("i"): the install uid the records carry, the package,
// the installer and the referrer. Kept as record text under "KorvalinInstallPrefs".
#pragma once

#include <string>
#include <string_view>

namespace driftace {

struct InstallNativeCallbackData {
    static constexpr std::string_view type = "i";
    std::string installUid;
    std::string packageName;
    std::string installerPackageName;
    std::string referrer;
    bool operator==(const InstallNativeCallbackData&) const = default;
};

// The installer and referrer keys are paired crosswise to their names; the plug-in writes them
// this way, so the pairing stays.
struct InstallNativeCallbackDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view installUid = "iu";
    static constexpr std::string_view packageName = "pn";
    static constexpr std::string_view installerPackageName = "ref";
    static constexpr std::string_view referrer = "ipn";
};

}  // namespace driftace
