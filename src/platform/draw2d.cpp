/*
 * Makes textures that start out transparent black under an id of their own, and sets single
 * pixels, counting each write in the version.
 */
#include "platform/draw2d.h"

#include <atomic>

namespace engine {
namespace {
std::atomic<uint64_t> next_texture_id{1};
}

Texture::Texture(std::string name, int width, int height)
    : name_(std::move(name)),
      width_(width),
      height_(height),
      pixels_(static_cast<size_t>(width) * height * 4, 0),
      id_(next_texture_id++) {}

void Texture::SetPixel(int x, int y, Color c) {
    // A write outside the picture leaves the version alone, so it causes no new upload.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Adding 0.5 rounds to nearest: 0.5 gives 127.5 + 0.5 = 128.
    auto to8 = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    const size_t i = (static_cast<size_t>(y) * width_ + x) * 4;
    pixels_[i] = to8(c.r);
    pixels_[i + 1] = to8(c.g);
    pixels_[i + 2] = to8(c.b);
    pixels_[i + 3] = to8(c.a);
    ++version_;
}

}  // namespace engine
