// The density of the X screen a window is on, from the screen's size in pixels and millimetres:
// the fallback when SDL reports no DPI. Internal to the window backend. Its source file includes
// Xlib, whose macros (Bool, Status, None ...) must not reach other files, so it stays out of
// unity builds.
#pragma once

struct SDL_Window;

namespace engine {

// Diagonal dots per inch; 0 when the window is not on X11 or the screen has no physical size.
float X11ScreenDpi(SDL_Window* window);

}  // namespace engine
