// The session record ("sd"): one per process, when the tracking component first starts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace driftace {

// Carries two uids: installUid, which the install record has too, and sessionUid, which that
// record lacks.
struct AppSessionData {
    static constexpr std::string_view type = "sd";
    std::string installUid;
    std::string sessionUid;
    std::string packageName;
    int32_t platformId = 0;
    int32_t timeZoneOffsetMin = 0;
    std::string appVersionName;
    std::string location;
    bool operator==(const AppSessionData&) const = default;
};

// Fields shared with AppInstallData use the same key strings there, so a change to one here would
// make the two records spell the same field differently. "su" and "tz" have no counterpart in that
// struct.
struct AppSessionDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view installUid = "iu";
    static constexpr std::string_view sessionUid = "su";
    static constexpr std::string_view packageName = "pn";
    static constexpr std::string_view platformId = "pl";
    static constexpr std::string_view timeZoneOffsetMin = "tz";
    static constexpr std::string_view appVersionName = "avn";
    static constexpr std::string_view location = "l";
};

}  // namespace driftace
