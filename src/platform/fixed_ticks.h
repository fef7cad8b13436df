// Turns the wall time between displayed frames into fixed simulation ticks, so that a window or a
// page plays the same ticks as a headless run whatever the display's rate: each displayed frame
// runs the ticks that have fallen due since the last one (0, 1 or several), then draws the latest.
#pragma once

namespace engine {

class FixedTicks {
public:
    // Ticks of `tick` seconds; at most `max_per_frame` run for one displayed frame.
    explicit FixedTicks(double tick = 1.0 / 60, int max_per_frame = 8);

    // Call once a displayed frame with the wall time since the previous call (ignored at the
    // first call, which runs one tick). Returns how many ticks to run now. After a stall longer
    // than `max_per_frame` ticks the game runs those and drops the rest of the stalled time: it
    // falls behind the wall clock for that moment instead of spiralling, and never skips a tick.
    int Advance(double wall_seconds);
    // Wall time until the next tick falls due (0 when one is due now).
    double untilNext() const;

    double tick() const { return tick_; }

private:
    double tick_;
    int max_per_frame_;
    double owed_ = 0;  // wall time not yet played (within half a tick either way after Advance)
    bool started_ = false;
};

}  // namespace engine
