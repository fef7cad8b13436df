// The ad session record ("as"): a snapshot of install, app and device when an advertising session
// begins. Nothing sends it yet.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace driftace {

// Numbers start at zero and texts empty, so a field left unset looks the same as one set to that
// value.
struct AdSessionData {
    // Static, so it takes no room in a record and plays no part in the comparison below.
    static constexpr std::string_view type = "as";
    std::string installUid;
    std::string adSessionUid;
    std::string packageName;
    int32_t platformId = 0;
    int32_t sdkVersionCode = 0;
    int32_t internetReachability = 0;
    // Signed whole minutes, as TimeUtil::RoundOffsetMinutes returns them: 330 for UTC+5:30, -300
    // for UTC-5.
    int32_t timeZoneOffsetMin = 0;
    std::string appVersionName;
    std::string language;
    std::string location;
    int32_t screenWidth = 0;
    int32_t screenHeight = 0;
    double screenDpi = 0;
    std::string deviceModel;
    std::string deviceUniqueIdentifier;
    std::string operatingSystem;
    std::string engineVersion;
    // Compares member by member, the double exactly; a NaN in screenDpi would make a record
    // unequal to itself.
    bool operator==(const AdSessionData&) const = default;
};

// Member names mirror AdSessionData, but the strings are what a record text carries, so a member
// can be renamed freely while a string cannot.
struct AdSessionDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view installUid = "iu";
    // Spelled like the record's type code; the two do not clash, since one is a key and the other
    // the value of "t".
    static constexpr std::string_view adSessionUid = "as";
    static constexpr std::string_view packageName = "pn";
    static constexpr std::string_view platformId = "pl";
    static constexpr std::string_view sdkVersionCode = "svc";
    static constexpr std::string_view internetReachability = "ir";
    static constexpr std::string_view timeZoneOffsetMin = "tz";
    static constexpr std::string_view appVersionName = "avn";
    static constexpr std::string_view language = "lg";
    static constexpr std::string_view location = "l";
    static constexpr std::string_view screenWidth = "w";
    static constexpr std::string_view screenHeight = "h";
    static constexpr std::string_view screenDpi = "dd";
    static constexpr std::string_view deviceModel = "dm";
    static constexpr std::string_view deviceUniqueIdentifier = "dui";
    static constexpr std::string_view operatingSystem = "os";
    static constexpr std::string_view engineVersion = "uv";
};

}  // namespace driftace
