// The update record ("ud"): sent on a run whose version name differs from the last reported one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace driftace {

struct AppUpdateData {
    static constexpr std::string_view type = "ud";
    std::string installUid;
    std::string packageName;
    int32_t platformId = 0;
    std::string appVersionName;
    int32_t sdkVersionCode = 0;
    std::string operatingSystem;
    std::string engineVersion;
    bool operator==(const AppUpdateData&) const = default;
};

struct AppUpdateDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view installUid = "iu";
    static constexpr std::string_view packageName = "pn";
    static constexpr std::string_view platformId = "pl";
    static constexpr std::string_view appVersionName = "avn";
    static constexpr std::string_view sdkVersionCode = "svc";
    static constexpr std::string_view operatingSystem = "os";
    static constexpr std::string_view engineVersion = "uv";
};

}  // namespace driftace
