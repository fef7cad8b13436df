// Picks how much picture a frame can afford, from measured frame costs: a ladder of levels from
// the full picture down to the cheapest, stepped down while frames miss their budget and back up
// once they keep well inside it. It knows nothing of GL or clocks: the caller measures (CPU time
// per frame on a software rasteriser, wall time of a frame's work in a browser) and applies the
// level, so every backend shares it.
#pragma once

#include <cstddef>
#include <vector>

namespace engine {

// What one step of the ladder draws.
struct QualityLevel {
    int shadow_taps = 4;           // filtered shadow-map taps per pixel: 9, 4 or 1
    int shadow_map_divisor = 1;    // the shadow map's edge is the full edge divided by this
    float resolution_scale = 1;    // the 3D view's pixels per screen pixel along each axis (the 2D layers stay sharp)
    bool operator==(const QualityLevel&) const = default;
};

class QualityController {
public:
    // `budget` in seconds a frame (the same unit as the costs given to AddFrame).
    QualityController(std::vector<QualityLevel> ladder, double budget);

    // The ladder used when none is given: 9 or 4 taps at full resolution first, then one tap,
    // then the 3D view at 85, 75, 60 and 50 % with half the shadow map.
    static std::vector<QualityLevel> DefaultLadder(int full_shadow_taps);

    // One frame's measured cost. Steps down one level when the average of the last
    // kWindowDown frames is over budget; up one when kWindowUp frames in a row averaged under
    // kUpShare of it (and later each time the level above proved affordable once more, it waits
    // longer before trying it again).
    void AddFrame(double cost);

    const QualityLevel& level() const { return ladder_[index_]; }
    size_t index() const { return index_; }
    size_t levels() const { return ladder_.size(); }
    double budget() const { return budget_; }

    static constexpr int kWindowDown = 8;
    static constexpr int kWindowUp = 90;
    static constexpr double kUpShare = 0.6;

private:
    void Reset();

    std::vector<QualityLevel> ladder_;
    double budget_;
    size_t index_ = 0;
    int frames_ = 0;       // since the last change
    double down_sum_ = 0;  // over the last kWindowDown frames
    double up_sum_ = 0;    // over the current stretch measured for a step up
    int up_frames_ = 0;
    std::vector<double> recent_;
    int failed_ups_ = 0;   // steps up that were stepped down again soon after
    int frames_since_up_ = -1;
};

}  // namespace engine
