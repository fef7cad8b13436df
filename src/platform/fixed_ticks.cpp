#include "platform/fixed_ticks.h"

#include <algorithm>
#include <cmath>

namespace engine {

FixedTicks::FixedTicks(double tick, int max_per_frame) : tick_(tick), max_per_frame_(std::max(1, max_per_frame)) {}

int FixedTicks::Advance(double wall_seconds) {
    if (!started_) {
        started_ = true;
        owed_ = 0;
        return 1;
    }
    if (!(wall_seconds > 0) || !std::isfinite(wall_seconds)) wall_seconds = 0;  // a clock that stepped back
    owed_ += std::min(wall_seconds, tick_ * (max_per_frame_ + 1));
    // A tick runs once half of it is owed, so the game is at most half a tick ahead of or behind
    // the wall clock: a display at the tick rate, whose frame times jitter around the tick, runs
    // one tick a frame instead of alternating 0 and 2.
    int due = static_cast<int>(std::floor(owed_ / tick_ + 0.5));
    if (due > max_per_frame_) {
        due = max_per_frame_;
        owed_ = 0;
    } else {
        owed_ -= due * tick_;
    }
    return due;
}

double FixedTicks::untilNext() const { return std::max(0.0, tick_ * 0.5 - owed_); }

}  // namespace engine
