// The program's icon in the window's title bar and task switcher (X11's _NET_WM_ICON): the
// 128-pixel rendering of the project's icon, compiled in from dist/icons/ by
// scripts/embed_icon.py, so that the window needs no file at run time.
#pragma once

namespace engine {

extern const int kWindowIconWidth;
extern const int kWindowIconHeight;
extern const unsigned char kWindowIconRgba[];  // rows top to bottom, 4 bytes a pixel (R, G, B, A)

}  // namespace engine
