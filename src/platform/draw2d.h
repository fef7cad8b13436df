// Screen-space drawing commands and textures shared by the immediate-mode GUI and the canvas UI.
// Producers append commands in GUI pixels (origin top-left, y down); the window's renderer
// draws them over the 3D scene in order, and the headless runner simply drops them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/math.h"

namespace engine {

// An RGBA8 picture made in code (no image files). The renderer uploads it once per version.
class Texture {
public:
    Texture(std::string name, int width, int height);
    const std::string& name() const { return name_; }
    int width() const { return width_; }
    int height() const { return height_; }
    // Row-major, top row first, 4 bytes per pixel.
    std::vector<uint8_t>& pixels() {
        ++version_;
        return pixels_;
    }
    const std::vector<uint8_t>& pixels() const { return pixels_; }
    void SetPixel(int x, int y, Color c);
    uint64_t version() const { return version_; }
    uint64_t id() const { return id_; }

private:
    std::string name_;
    int width_, height_;
    std::vector<uint8_t> pixels_;
    uint64_t version_ = 1;
    uint64_t id_;
};

enum class TextAnchor {
    UpperLeft,
    UpperCenter,
    UpperRight,
    MiddleLeft,
    MiddleCenter,
    MiddleRight,
    LowerLeft,
    LowerCenter,
    LowerRight,
};

struct DrawCommand {
    enum class Kind { Rect, Text, Image };
    Kind kind = Kind::Rect;
    Rect rect;                // where, in GUI pixels
    Rect clip;                // nothing outside is drawn
    Color color;              // fill, text or image tint (alpha included)
    float corner_radius = 0;  // rounded rectangles (Rect)
    // Rect: filled with `color` (nothing when its alpha is 0), then, when border > 0, a ring of
    // that width in `border_color` along the inside of the edge.
    float border = 0;
    Color border_color;
    std::string text;                          // UTF-8 (Text)
    int font_size = 0;                         // pixels (Text)
    TextAnchor align = TextAnchor::UpperLeft;  // placement of the text inside rect (Text)
    bool word_wrap = false;                    // (Text)
    std::shared_ptr<const Texture> texture;    // (Image)
};

// Commands of one frame, in drawing order.
class DrawList2D {
public:
    void Clear() { commands_.clear(); }
    void Add(DrawCommand c) { commands_.push_back(std::move(c)); }
    const std::vector<DrawCommand>& commands() const { return commands_; }

private:
    std::vector<DrawCommand> commands_;
};

}  // namespace engine
