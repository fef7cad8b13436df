// The GUI's font: a main TrueType face and fallback faces for the characters it lacks, found
// by the platform's font source (fontconfig on the desktop: "sans-serif:bold", then whichever
// font covers a missing character), opened through SDL2_ttf at every pixel size asked for. All
// text measurement and line layout of the GUI go through here, with or without a window, so
// that layout is the same in both (and the same for the same font files); the window's
// renderer uses the same object to lay out and rasterise the text commands.
//
// Sizes are pixels (the font is opened at 72 dpi, where a point is a pixel) and are clamped to
// 1..1024. A line is cut into runs that one face draws in one direction: the Unicode
// bidirectional algorithm (FriBidi) orders them, HarfBuzz (inside SDL2_ttf) shapes each run
// (Arabic joins, right-to-left runs read from the right). A line's width is the sum of its runs'
// widths; its height is the main font's line skip, and every face sits on the main font's
// baseline, inside its height. A face drawn much taller than asked (a colour emoji font, which
// has one bitmap size) is scaled down to the main font's height; colour glyphs keep their colours.
// When the main font cannot be opened the font logs one line and measures with fixed estimates
// (0.6 x size per character, 1.17 x size per line) so that layout still works; the program
// refuses to start without it (see loaded()).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/draw2d.h"
#include "platform/gui/font_source.h"
#include "platform/math.h"

namespace engine {

// One line of laid-out text: its bytes, its top-left corner and its width, in GUI pixels.
struct TextLine {
    std::string text;
    float x = 0, y = 0, width = 0;
};

class Font {
public:
    static constexpr int kMinSize = 1;
    static constexpr int kMaxSize = 1024;

    // The main font and the fallbacks from `source` (nullptr: no font at all).
    explicit Font(std::unique_ptr<FontSource> source);
    // The main font from the file at `path`, the fallbacks from the system's font source.
    explicit Font(std::string path);
    Font(std::string path, std::unique_ptr<FontSource> fallbacks);
    ~Font();
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // One process-wide font from SystemFontSource(), made on first use (a read-only resource;
    // its only state is the per-size cache and the faces found so far).
    static std::shared_ptr<Font> Default();

    // The main font is open (else every measure is an estimate).
    bool loaded() const;
    // The main font's file ("" when none was found).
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
    // `text` cut so that each line fits `width`: a line that is wider loses characters at its
    // end and gets "…" instead (as much as fits, perhaps nothing). Lines that fit stay as they are.
    std::string Fit(std::string_view text, int size, float width);
    // White glyphs with coverage in alpha; nullptr for an empty line or without the font file.
    std::shared_ptr<Texture> RenderLine(std::string_view line, int size);

    static int ClampSize(int size);
    // Whether a paragraph of `text` runs right to left: its first strong character (a letter of
    // a right-to-left script before any left-to-right one), as the layout orders it.
    static bool StartsRightToLeft(std::string_view text);

private:
    void Open(FontFile main, std::unique_ptr<FontSource> fallbacks);

    struct Impl;
    std::string path_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
