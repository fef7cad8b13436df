#include "platform/render/portrait_view.h"

#include <algorithm>
#include <cstdint>

namespace engine {

PortraitView PortraitView::Of(int window_width, int window_height) {
    PortraitView v{0, 0, std::max(window_width, 0), std::max(window_height, 0)};
    // Wider than 9:16 (in whole numbers, so that 1080 x 1920 counts as exactly 9:16).
    if (static_cast<int64_t>(v.width) * 16 > static_cast<int64_t>(v.height) * 9) {
        v.width = std::max(1, static_cast<int>((static_cast<int64_t>(v.height) * 9 + 8) / 16));
        v.x = (window_width - v.width) / 2;
    }
    return v;
}

}  // namespace engine
