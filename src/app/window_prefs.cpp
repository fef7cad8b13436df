/*
 * Restores the window from the preference store and writes it back, using one range test in both
 * directions. Width and height count as a pair: if either is outside 64 to 16384, neither is
 * applied or stored.
 */
#include "app/window_prefs.h"

#include "platform/prefs.h"
#include "platform/render/window.h"

namespace driftace {
namespace {

constexpr const char* kWidthKey = "WindowWidth";
constexpr const char* kHeightKey = "WindowHeight";
constexpr const char* kFullScreenKey = "WindowFullScreen";
// The sizes a window may be given (as --screen accepts).
constexpr int kMinSize = 64;
constexpr int kMaxSize = 16384;

bool Plausible(int size) { return size >= kMinSize && size <= kMaxSize; }

}  // namespace

void RestoreWindowState(engine::Window& window, const engine::PrefStore& prefs) {
    const int width = prefs.GetInt(kWidthKey), height = prefs.GetInt(kHeightKey);
    if (Plausible(width) && Plausible(height)) window.ResizeWindowed(width, height);
    // Only a stored 1 switches to full screen; other values leave the mode as it is.
    if (prefs.GetInt(kFullScreenKey) == 1) window.SetFullscreen(true);
}

void StoreWindowState(const engine::Window& window, engine::PrefStore& prefs) {
    const int width = window.windowedWidth(), height = window.windowedHeight();
    if (Plausible(width) && Plausible(height)) {
        prefs.SetInt(kWidthKey, width);
        prefs.SetInt(kHeightKey, height);
    }
    // Written even when the size was refused.
    prefs.SetInt(kFullScreenKey, window.fullscreen() ? 1 : 0);
}

}  // namespace driftace
