// The window's size and full-screen state, kept in the preference store from one launch to the
// next (keys WindowWidth, WindowHeight in screen points, WindowFullScreen 0 or 1).
#pragma once

namespace engine {
class PrefStore;
class Window;
}  // namespace engine

namespace driftace {

// Gives the window the size and state the last launch left; nothing when none was stored, and a
// stored size is fitted to the screen as a new window is.
void RestoreWindowState(engine::Window& window, const engine::PrefStore& prefs);
// Stores the window's size (the one before full screen) and state; the caller saves the store.
void StoreWindowState(const engine::Window& window, engine::PrefStore& prefs);

}  // namespace driftace
