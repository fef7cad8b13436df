/*
 * Turns a stream of frame costs into moves along a ladder of picture levels. AddFrame puts each
 * cost into a short ring that decides steps down and a longer stretch that decides steps up,
 * testing the way down first. Change empties both, so costs from one level never judge another.
 */
#include "platform/render/quality.h"

#include <algorithm>

namespace engine {
namespace {

// Works on a copy, since nth_element reorders it and the ring must keep its order. Of 90 values it
// returns the 46th smallest.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

}  // namespace

QualityController::QualityController(std::vector<QualityLevel> ladder, double budget)
    : ladder_(std::move(ladder)), budget_(budget) {
    if (ladder_.empty()) ladder_.push_back({});
    recent_.reserve(kWindowDown);
}

std::vector<QualityLevel> QualityController::DefaultLadder(int full_shadow_taps) {
    return {
        {full_shadow_taps, 1, 1.0f}, {1, 1, 1.0f},  {1, 1, 0.85f},
        {1, 2, 0.75f},               {1, 2, 0.6f}, {1, 2, 0.5f},
    };
}

void QualityController::Change(size_t index, double cost) {
    index_ = index;
    deciding_cost_ = cost;
    frames_ = 0;
    recent_.clear();
    stretch_.clear();
}

bool QualityController::AddFrame(double work, double interval) {
    double cost = std::max(0.0, work);
    if (interval > budget_ * kMissedShare) cost = std::max(cost, interval);
    // Until the ring is full its size equals frames_; the tenth cost then overwrites slot 0, the
    // oldest.
    if (recent_.size() < static_cast<size_t>(kWindowDown))
        recent_.push_back(cost);
    else
        recent_[static_cast<size_t>(frames_ % kWindowDown)] = cost;
    stretch_.push_back(cost);
    ++frames_;
    if (frames_since_up_ >= 0) ++frames_since_up_;

    if (frames_ >= kWindowDown && index_ + 1 < ladder_.size()) {
        const double median = Median(recent_);
        if (median > budget_) {
            // A level above that did not hold for long: try it again only after a longer wait.
            if (frames_since_up_ >= 0 && frames_since_up_ < 2 * kWindowUp) failed_ups_ = std::min(failed_ups_ + 1, 6);
            frames_since_up_ = -1;
            Change(index_ + 1, median);
            return true;
        }
    }
    if (frames_since_up_ > 2 * kWindowUp) {
        // The last step up held: the next one need not wait as long.
        failed_ups_ = std::max(failed_ups_ - 1, 0);
        frames_since_up_ = -1;
    }
    if (static_cast<int>(stretch_.size()) < kWindowUp) return false;
    const double median = Median(stretch_);
    stretch_.clear();
    if (index_ == 0) return false;
    // Reached once per 90 frames: after two failed tries the wait is 90 << 2 = 360, the fourth
    // stretch.
    if (median >= budget_ * kUpShare || frames_ < (kWindowUp << failed_ups_)) return false;
    // Change leaves this counter alone, so it runs on at the new level and shows whether the step
    // held.
    frames_since_up_ = 0;
    Change(index_ - 1, median);
    return true;
}

}  // namespace engine
