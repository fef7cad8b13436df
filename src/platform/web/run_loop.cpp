#include "platform/run_loop.h"

#include "platform/web/browser.h"

namespace engine {

bool RunLoop::PageOwnsLoop() { return true; }

void RunLoop::Run(Frame frame) {
    Browser::RunLoop([frame = std::move(frame)](float real) { return frame(real).more; });
}

void RunLoop::OnHidden(std::function<void()> hidden) { Browser::OnHidden(std::move(hidden)); }

void RunLoop::ShowEnd() { Browser::ShowThanks(); }

bool RunLoop::HasDisplay() { return true; }  // the page's canvas

// A phone's finger: 44 CSS pixels, at the canvas's pixels to a CSS pixel.
float RunLoop::MinimumTarget() { return 44.0f * Browser::PixelRatio(); }

}  // namespace engine
