/*
 * Runs frames back to back on the calling thread, timed by a monotonic clock; the page-only hooks
 * do nothing.
 */
#include "platform/run_loop.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace engine {

bool RunLoop::PageOwnsLoop() { return false; }

void RunLoop::Run(Frame frame) {
    auto last = std::chrono::steady_clock::now();
    while (true) {
        const auto now = std::chrono::steady_clock::now();
        const double real = std::chrono::duration<double>(now - last).count();
        // Stamped before the frame runs, so the next `real` covers this frame's work and its
        // sleep; the first is nearly 0.
        last = now;
        const Next next = frame(real);
        if (!next.more) return;
        if (next.wait > 0) std::this_thread::sleep_for(std::chrono::duration<double>(next.wait));
    }
}

void RunLoop::OnHidden(std::function<void()>) {}

void RunLoop::ShowEnd() {}

bool RunLoop::HasDisplay() {
    const char* x = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    // A variable set to an empty string counts as unset.
    return (x && *x) || (w && *w);
}

// A mouse pointer is precise: the GUI's own minimum holds.
float RunLoop::MinimumTarget() { return 0; }

}  // namespace engine
