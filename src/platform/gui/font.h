// The GUI's one TrueType font (DejaVu Sans Bold unless another file is named), opened through
// SDL2_ttf at every pixel size asked for. All text measurement and line layout of the GUI go
// through here, with or without a window, so that layout is the same in both; the window's
// renderer uses the same object to lay out and rasterise the text commands.
//
// Sizes are pixels (the font is opened at 72 dpi, where a point is a pixel) and are clamped to
// 1..1024. A line is measured with SDL2_ttf's text size; a line's height is the font's line skip.
// A character the main font has no glyph for is drawn and measured with the first fallback font
// that has it (kFallbackPaths); the line height stays the main font's.
// When the file cannot be opened the font logs one line and measures with fixed estimates
// (0.6 x size per character, 1.17 x size per line) so that layout still works.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/draw2d.h"
#include "platform/math.h"

namespace engine {

// One line of laid-out text: its bytes, its top-left corner and its width, in GUI pixels.
struct TextLine {
    std::string text;
    float x = 0, y = 0, width = 0;
};

class Font {
public:
    static constexpr const char* kDefaultPath = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
    // Fonts for the characters the main font lacks (Chinese, Japanese, Korean), tried in order;
    // each file is read the first time a character needs it, and a missing file is skipped.
    static constexpr const char* kFallbackPaths[] = {
        "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
        "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf",
    };
    static constexpr int kMinSize = 1;
    static constexpr int kMaxSize = 1024;

    explicit Font(std::string path = kDefaultPath);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // One process-wide font opened from kDefaultPath, made on first use (a read-only resource;
    // its only state is the per-size cache).
    static std::shared_ptr<Font> Default();

    bool loaded() const;
    const std::string& path() const { return path_; }

    // Width of one line (no line breaks inside), pixels.
    float LineWidth(std::string_view line, int size);
    // Distance from one line's top to the next line's top, pixels.
    float LineHeight(int size);
    // Widest line by the number of lines; "" and a trailing line break count as a line each.
    Vec2 Measure(std::string_view text, int size);
    // The lines of `text`: split at line breaks and, with `wrap` and a positive `width`, broken
    // between words (or inside a word wider than `width`) so that each fits.
    std::vector<std::string> Lines(std::string_view text, int size, bool wrap, float width);
    // Places the lines of `text` inside `box` by `align`: each line aligned on its own, the
    // block of lines aligned vertically. Lines may stick out of the box; clipping is the caller's.
    std::vector<TextLine> Layout(std::string_view text, int size, Rect box, TextAnchor align, bool wrap);
    // White glyphs with coverage in alpha; nullptr for an empty line or without the font file.
    std::shared_ptr<Texture> RenderLine(std::string_view line, int size);

    static int ClampSize(int size);

private:
    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
