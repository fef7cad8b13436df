#include "platform/frame_pacer.h"

#include <algorithm>

namespace engine {

FramePacer::FramePacer(double fps) : interval_(fps > 0 ? 1.0 / fps : 0) {}

double FramePacer::RateFor(long long max_fps, int display_hz) {
    if (max_fps > 0) return static_cast<double>(max_fps);
    if (max_fps == 0) return 0;
    return display_hz > 0 ? display_hz : 60;
}

double FramePacer::AfterSwap(double now) {
    if (interval_ <= 0) return 0;
    if (last_ < 0) {
        last_ = next_ = now;
        slept_ = 0;
        return 0;
    }
    // The frame's own time (work and swap), without the sleep asked for before it. A short
    // average: a display that starts or stops waiting is followed within a few frames, and one
    // slow frame does not switch the pacing off; a stall counts as two intervals only.
    const double busy = std::clamp(now - last_ - slept_, 0.0, 2 * interval_);
    busy_average_ = busy_average_ * 0.75 + busy * 0.25;
    last_ = now;
    if (heldElsewhere()) {
        next_ = now;
        slept_ = 0;
        return 0;
    }
    // Frames are due one interval after the last one was due, so that sleep overshoots do not
    // add up; a loop that fell more than a frame behind starts counting again from now.
    next_ += interval_;
    if (next_ < now - interval_) next_ = now;
    slept_ = std::max(0.0, next_ - now);
    return slept_;
}

}  // namespace engine
