// Picks how much picture a frame can afford, from measured frame costs: a ladder of levels from
// the full picture down to the cheapest, stepped down while frames miss their budget and back up
// once there is room. It knows nothing of GL or clocks: the caller measures and applies the
// level, so every backend shares it. What a frame costs is the wall time of its own work, the
// waits for the display left out (from its start to the return of its buffer swap where a
// software rasteriser draws inside the swap; the GPU's own time where a timer query tells it),
// never CPU time added up over threads; a browser, which draws asynchronously, adds the interval
// between its animation frames.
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

    // One frame: `work`, the wall time of its own work, and, where known, `interval`, the time
    // since the frame before was shown (0: not known). An interval that missed the display's
    // refresh (over kMissedShare of the budget) counts as the frame's cost when it is the
    // larger: the work measured may not be all there is (a browser's compositor, a GPU).
    //
    // Steps down one level when the median of the last kWindowDown frames is over budget, so
    // that one long frame (a scene load) does not. Tries the level above once it has spent
    // kWindowUp frames at a level and the median of the last kWindowUp is under kUpShare of the
    // budget; each try that is stepped down again soon after doubles that wait (up to 64 times),
    // each that holds halves it again. Returns whether the level changed.
    bool AddFrame(double work, double interval = 0);

    const QualityLevel& level() const { return ladder_[index_]; }
    size_t index() const { return index_; }
    size_t levels() const { return ladder_.size(); }
    double budget() const { return budget_; }
    // The median cost of the frames that decided the last change (0 before any).
    double decidingCost() const { return deciding_cost_; }

    static constexpr int kWindowDown = 9;
    static constexpr int kWindowUp = 90;
    static constexpr double kUpShare = 0.85;
    static constexpr double kMissedShare = 1.25;

private:
    void Change(size_t index, double cost);

    std::vector<QualityLevel> ladder_;
    double budget_;
    size_t index_ = 0;
    std::vector<double> recent_;  // the last kWindowDown costs, a ring
    std::vector<double> stretch_; // the costs since the level was last changed or judged for a step up
    int frames_ = 0;              // since the last change
    int failed_ups_ = 0;          // steps up that were stepped down again soon after
    int frames_since_up_ = -1;    // since the last step up (-1: none pending)
    double deciding_cost_ = 0;
};

}  // namespace engine
