// Looks of the immediate-mode GUI: a style per widget kind (font size, alignment, padding, text
// and background per interaction state), gathered in a skin. Skins are shared mutable objects:
// screens hold a std::shared_ptr to the scene's skin, and a change of a style's font size or
// alignment is seen by every screen using that skin until someone puts it back.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/draw2d.h"
#include "platform/math.h"

namespace engine {

// Space between a widget's edge and its content, in pixels.
struct GuiPadding {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// How a widget looks in one interaction state. A clear colour draws nothing.
struct GuiStyleState {
    Color textColor = Color::White();
    Color background = Color::Clear();
    Color border = Color::Clear();
};

class GuiStyle {
public:
    GuiStyle() = default;
    explicit GuiStyle(std::string styleName) : name(std::move(styleName)) {}

    std::string name;
    int fontSize = 0;  // pixels; 0 takes the current skin's defaultFontSize
    TextAnchor alignment = TextAnchor::UpperLeft;
    GuiPadding padding;
    bool wordWrap = false;
    bool clipText = false;  // clip the text to the widget (else only to the enclosing clip)
    // A line wider than the content area is cut to fit with a trailing "…" (unless it wraps).
    bool ellipsize = false;
    float cornerRadius = 0;
    float borderWidth = 0;
    GuiStyleState normal;   // at rest
    GuiStyleState hover;    // pointer over it
    GuiStyleState active;   // pressed, pointer over it
    GuiStyleState focused;  // text field with keyboard focus; toggles that are on

    // The size this style needs to show `text`: the widest line and all lines (line breaks
    // count; a trailing one adds an empty line) of the real font, plus padding. Measured with
    // the current GUI's font; a font size of 0 reads the current skin's default.
    Vec2 CalcSize(std::string_view text) const;
    // Height of `text` shown in a widget `width` pixels wide (word wrap as the style says),
    // plus padding.
    float CalcHeight(std::string_view text, float width) const;
    // The font size this style draws with under the current skin.
    int ResolvedFontSize() const;
};

class GuiSkin {
public:
    GuiSkin();

    int defaultFontSize = 16;  // pixels, for styles whose fontSize is 0
    float scrollbarSize = 16;  // thickness of scroll bars, pixels
    GuiStyle box{"box"};
    GuiStyle button{"button"};
    GuiStyle label{"label"};
    GuiStyle textField{"textfield"};
    GuiStyle toggle{"toggle"};
    GuiStyle window{"window"};
    GuiStyle scrollView{"scrollview"};  // background of the scroll view's area
    GuiStyle scrollbar{"scrollbar"};    // track
    GuiStyle scrollbarThumb{"scrollbarthumb"};
    // The ring around the widget that has the keyboard focus (arrow keys, Tab), drawn just
    // outside its rectangle; width in pixels.
    Color focusRing = Color::Rgba8(255, 190, 60);
    float focusRingWidth = 4;
};

// A readable skin for a screen `screenWidth` pixels wide: translucent dark panels with rounded
// corners, blue buttons that brighten under the pointer, a light text field with a focus ring.
// The game's real skins are scene values; this one serves tools, tests and as a starting point.
std::shared_ptr<GuiSkin> MakeDefaultSkin(int screenWidth = 1080);

// "upper-left", "middle-center", ... "lower-right".
const char* AlignmentName(TextAnchor align);

}  // namespace engine
