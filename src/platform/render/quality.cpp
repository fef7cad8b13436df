/*
 * Turns a stream of frame costs into a position on a ladder of quality levels. AddFrame feeds a
 * ring of recent costs that can push the level down and a longer average that can bring it back
 * up. A change of level restarts both, so costs of the old level do not judge the new one.
 */
#include "platform/render/quality.h"

#include <algorithm>

namespace engine {

QualityController::QualityController(std::vector<QualityLevel> ladder, double budget)
    : ladder_(std::move(ladder)), budget_(budget) {
    // level() indexes the ladder without a check, so it must hold at least one entry.
    if (ladder_.empty()) ladder_.push_back({});
    recent_.assign(kWindowDown, 0);
}

std::vector<QualityLevel> QualityController::DefaultLadder(int full_shadow_taps) {
    return {
        {full_shadow_taps, 1, 1.0f}, {1, 1, 1.0f},  {1, 1, 0.85f},
        {1, 2, 0.75f},               {1, 2, 0.6f}, {1, 2, 0.5f},
    };
}

void QualityController::Reset() {
    frames_ = up_frames_ = 0;
    down_sum_ = up_sum_ = 0;
    std::fill(recent_.begin(), recent_.end(), 0);
}

void QualityController::AddFrame(double cost) {
    cost = std::max(0.0, cost);
    // The slot still holds the cost of eight frames ago; swapping it out keeps down_sum_ equal to
    // the sum of the last eight.
    double& slot = recent_[static_cast<size_t>(frames_ % kWindowDown)];
    down_sum_ += cost - slot;
    slot = cost;
    up_sum_ += cost;
    ++up_frames_;
    ++frames_;
    if (frames_since_up_ >= 0) ++frames_since_up_;
    if (frames_ >= kWindowDown && down_sum_ / kWindowDown > budget_ && index_ + 1 < ladder_.size()) {
        // A level above that did not hold for long: try it again only after a longer wait.
        if (frames_since_up_ >= 0 && frames_since_up_ < 2 * kWindowUp) failed_ups_ = std::min(failed_ups_ + 1, 6);
        frames_since_up_ = -1;
        ++index_;
        Reset();
        return;
    }
    // Each failed step up doubles the wait: 90 frames, then 180, up to 90 << 6 = 5760.
    const int wait = kWindowUp << failed_ups_;
    if (up_frames_ >= wait) {
        if (up_sum_ / up_frames_ < budget_ * kUpShare && index_ > 0) {
            --index_;
            frames_since_up_ = 0;
            Reset();
            return;
        }
        // Not cheap enough yet: keep measuring over a fresh stretch.
        up_sum_ = 0;
        up_frames_ = 0;
        if (frames_since_up_ > 2 * kWindowUp) failed_ups_ = std::max(failed_ups_ - 1, 0);
    }
}

}  // namespace engine
