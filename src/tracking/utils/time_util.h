// Wall-clock helpers of the tracking library: the Unix timestamp and the local time-zone offset.
#pragma once

#include <cstdint>

namespace driftace {

class TimeUtil {
public:
    // Seconds since 1970-01-01 00:00:00 UTC, with the fraction of the second.
    static double GetCurrentTimestamp();
    // Local time minus UTC now, in minutes (unrounded).
    static double LocalOffsetMinutes();
    // Minutes rounded to the nearest whole number, ties to even (30.5 -> 30, 31.5 -> 32).
    static int32_t RoundOffsetMinutes(double minutes);
};

}  // namespace driftace
