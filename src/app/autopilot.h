// The autopilot: a bot that plays through the same input path as a player. It dismisses the
// help and character popups by tapping their buttons, starts the run, and taps exactly when the
// rider reaches the centre of a tile whose successor lies in the other direction. After
// `seconds` of game time from its first tap it stops steering, so the run ends.
//
// It reads the scene of the current engine in each Sample; events of the wrapped script are
// passed through first, and the bot stays out of any frame in which the script touches the
// pointer.
#pragma once

#include <memory>

#include "platform/input.h"

namespace driftace {

// `seconds` of game time of steering; negative or infinite: for ever.
std::shared_ptr<engine::InputSource> MakeAutopilot(double seconds, std::shared_ptr<engine::InputSource> inner_script);

// What the bot would do this frame, for tests and benchmarks.
struct AutopilotStats {
    long long taps = 0;        // steering taps, the first one included
    long long dialogTaps = 0;  // taps on popup buttons
    double firstTapTime = -1;  // game time of the first steering tap
    bool stopped = false;      // steering time is over
};

class Autopilot : public engine::InputSource {
public:
    Autopilot(double seconds, std::shared_ptr<engine::InputSource> inner);
    void Sample(long long frame, engine::InputState& state) override;
    const AutopilotStats& stats() const { return stats_; }

    // True when the rider must turn (or start) in this frame: the decision the bot taps on.
    static bool RiderMustTap();

private:
    void Tap(engine::InputState& state, engine::Vec2 gui_point);
    bool DismissDialog(engine::InputState& state);

    double seconds_;
    std::shared_ptr<engine::InputSource> inner_;
    AutopilotStats stats_;
    bool release_next_ = false;
    long long cooldown_until_ = -1;
};

}  // namespace driftace
