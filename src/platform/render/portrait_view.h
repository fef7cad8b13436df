// The screen that the game sees inside a window of any shape: a portrait view of 9:16 (width to
// height) centred in the window, with bars beside it when the window is wider than that; a
// window of 9:16 or narrower is the view itself, so nothing changes for portrait windows. The
// game, the GUI, the input, scripts and traces all count in this view's pixels.
#pragma once

#include "platform/math.h"

namespace engine {

struct PortraitView {
    // In window pixels, origin bottom-left (as OpenGL counts); y is 0 since bars only go beside.
    int x = 0, y = 0, width = 0, height = 0;

    // The view of a window of `window_width` x `window_height` pixels.
    static PortraitView Of(int window_width, int window_height);
    // A window point (pixels, y up) in view pixels (y up); points on the bars fall outside.
    Vec2 FromWindow(Vec2 window_point) const { return {window_point.x - x, window_point.y - y}; }
};

}  // namespace engine
