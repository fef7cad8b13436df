#include "tracking/utils/time_util.h"

#include <cmath>
#include <ctime>

#include "platform/device.h"

namespace driftace {

double TimeUtil::GetCurrentTimestamp() { return engine::Device::unixTime(); }

double TimeUtil::LocalOffsetMinutes() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return static_cast<double>(local.tm_gmtoff) / 60.0;
}

int32_t TimeUtil::RoundOffsetMinutes(double minutes) {
    if (!std::isfinite(minutes)) return 0;
    // Ties go to the even neighbour explicitly rather than through the floating-point rounding
    // mode; std::round alone would send them away from zero.
    const double r = minutes - std::floor(minutes) == 0.5 ? 2.0 * std::round(minutes / 2.0) : std::round(minutes);
    return static_cast<int32_t>(r);
}

}  // namespace driftace
