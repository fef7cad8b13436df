// Ad display ("aq"), ad click ("cq") and ad track ("tq") records. They have fields and keys only:
// no text form is defined for them yet, so they have no writer.
#pragma once

#include <string>
#include <string_view>

namespace driftace {

struct AdDisplayData {
    static constexpr std::string_view type = "aq";
    std::string adRequestUid;
    std::string adUnit;
    std::string adSizes;
    std::string adSessionUid;
};

struct AdDisplayDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view adRequestUid = "u";
    static constexpr std::string_view adUnit = "a";
    static constexpr std::string_view adSizes = "sz";
    static constexpr std::string_view adSessionUid = "as";
};

struct AdClickData {
    static constexpr std::string_view type = "cq";
    std::string clickRequestUid;
    std::string encData;
    std::string destinationUrl;
};

struct AdClickDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view clickRequestUid = "u";
    static constexpr std::string_view encData = "e";
    static constexpr std::string_view destinationUrl = "d";
};

struct AdTrackData {
    static constexpr std::string_view type = "tq";
    std::string trackRequestUid;
    std::string adUnit;
    std::string encData;
    std::string failedAds;
};

struct AdTrackDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view trackRequestUid = "u";
    static constexpr std::string_view adUnit = "a";
    static constexpr std::string_view encData = "e";
    static constexpr std::string_view failedAds = "f";
};

}  // namespace driftace
