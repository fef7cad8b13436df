// Paces a windowed loop to a frame rate when the buffer swap does not wait for the display
// (a virtual X server, drivers that ignore the swap interval). Where the swap does wait, the
// display paces the loop and the pacer never sleeps. Times in seconds of a steady clock.
#pragma once

namespace engine {

class FramePacer {
public:
    // `fps` 0: unpaced, the loop runs as fast as it can.
    explicit FramePacer(double fps);

    // Call once a frame, right after its swap, with the clock. Returns how long to sleep before
    // the next frame starts (0: start it at once); the caller sleeps, then samples input.
    double AfterSwap(double now);

    double interval() const { return interval_; }
    // Whether the loop is held to the rate without the pacer's sleeps: the swap waits for the
    // display, or the frames take that long on their own.
    bool heldElsewhere() const { return busy_average_ >= interval_ * kHeldShare; }

    // The rate a window paces to: a `max_fps` setting above 0 as it is, 0 for unpaced, and any
    // value below 0 for the display's refresh rate (60 when the display does not say).
    static double RateFor(long long max_fps, int display_hz);

private:
    // A loop whose frames, sleeps left out, take this share of the interval or more is held
    // by something else. Below one, so that a display a little faster than the rate still counts.
    static constexpr double kHeldShare = 0.8;
    double interval_ = 0;
    double last_ = -1;   // when the last call came
    double slept_ = 0;   // what it asked to sleep
    double next_ = 0;    // when the next frame is due
    double busy_average_ = 0;
};

}  // namespace engine
