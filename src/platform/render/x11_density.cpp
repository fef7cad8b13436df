/*
 * Works out a screen's diagonal density by asking SDL for the native X display behind a window and
 * dividing the pixel diagonal by the physical one in inches.
 */
#include "platform/render/x11_density.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <cmath>

namespace engine {

float X11ScreenDpi(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11)
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the caller's version filled in first.
    SDL_VERSION(&info.version);
    if (window && SDL_GetWindowWMInfo(window, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.display) {
        Display* x = info.info.x11.display;
        const int screen = DefaultScreen(x);
        const double mm = std::hypot(DisplayWidthMM(x, screen), DisplayHeightMM(x, screen));
        if (mm > 0)
            return static_cast<float>(std::hypot(DisplayWidth(x, screen), DisplayHeight(x, screen)) / (mm / 25.4));
    }
#else
    (void)window;
#endif
    return 0;
}

}  // namespace engine
