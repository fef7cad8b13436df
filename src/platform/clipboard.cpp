#include "platform/clipboard.h"

#ifndef __EMSCRIPTEN__
#include <SDL.h>
#endif

namespace engine {

bool Clipboard::SetText(const std::string& text) {
#ifdef __EMSCRIPTEN__
    (void)text;
    return false;
#else
    // Only a window's video subsystem owns a clipboard; headless there is none.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return false;
    return SDL_SetClipboardText(text.c_str()) == 0;
#endif
}

}  // namespace engine
