// A windowed run's frame loop and what else differs between the desktop's and the browser's
// backends around it. One implementation per backend, chosen by the build: run_loop_desktop.cpp
// runs the frames in place; web/run_loop.cpp hands them to the page, one per animation frame.
#pragma once

#include <functional>

namespace engine {

class RunLoop {
public:
    // What a frame asks of the loop: go on (after `wait` seconds of sleep) or end the run.
    struct Next {
        bool more = true;
        double wait = 0;
    };
    // One frame, given the real seconds since the last one.
    using Frame = std::function<Next(double real)>;

    // Whether the page owns the loop: Run returns at once and the frames come later, so a run's
    // state must outlive its caller; there are no threads to open things in the background.
    static bool PageOwnsLoop();
    // Runs `frame` until it ends the run. On the desktop Run returns after the last frame; in the
    // browser it returns at once (a frame's wait is the page's to keep, not a sleep).
    static void Run(Frame frame);
    // Called when the page is hidden or unloads (hidden pages get no frames); never on the desktop.
    static void OnHidden(std::function<void()> hidden);
    // What the player sees after the run ended: the page's "thanks for playing" state; nothing on
    // the desktop, whose window closes.
    static void ShowEnd();
    // Whether a windowed run has somewhere to draw (a desktop session, the page's canvas).
    static bool HasDisplay();
    // The smallest touch target the GUI should keep, in screen pixels; 0 leaves the GUI's own.
    static float MinimumTarget();
};

}  // namespace engine
