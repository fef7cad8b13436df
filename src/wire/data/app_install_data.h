// The install record ("id"): sent once, on the first run of an installation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace driftace {

// Holds much the same fields as AdSessionData but no session uid, reachability or time-zone
// offset, and in a different member order.
struct AppInstallData {
    static constexpr std::string_view type = "id";
    std::string installUid;
    std::string packageName;
    std::string appVersionName;
    int32_t platformId = 0;
    int32_t sdkVersionCode = 0;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    // The only floating-point field; DataHelperBase::DoubleText would give 320.0 as "320" and
    // 160.5 as "160.5".
    double screenDpi = 0;
    std::string deviceModel;
    std::string deviceUniqueIdentifier;
    std::string operatingSystem;
    std::string engineVersion;
    std::string location;
    std::string language;
    // Generated from the members, so a field added later joins the comparison without further
    // work.
    bool operator==(const AppInstallData&) const = default;
};

// Each key must stay distinct within this struct, because a parsed record is looked up by key
// alone. "l" and "lg" differ by one letter and stand for location and language.
struct AppInstallDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view installUid = "iu";
    static constexpr std::string_view packageName = "pn";
    static constexpr std::string_view appVersionName = "avn";
    static constexpr std::string_view platformId = "pl";
    static constexpr std::string_view sdkVersionCode = "svc";
    static constexpr std::string_view screenWidth = "w";
    static constexpr std::string_view screenHeight = "h";
    static constexpr std::string_view screenDpi = "dd";
    static constexpr std::string_view deviceModel = "dm";
    static constexpr std::string_view deviceUniqueIdentifier = "dui";
    static constexpr std::string_view operatingSystem = "os";
    static constexpr std::string_view engineVersion = "uv";
    static constexpr std::string_view location = "l";
    static constexpr std::string_view language = "lg";
};

}  // namespace driftace
