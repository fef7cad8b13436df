/*
 * Builds the stock look of the GUI from a screen width and measures text for styles.
 * ApplyDefaultLook writes the colours and sizes into a skin, and both the GuiSkin constructor and
 * MakeDefaultSkin go through it. CalcSize and CalcHeight first resolve the font size, then ask the
 * font and add padding. The font and the fallback size come from the current GuiSystem when there
 * is one, so a style with fontSize 0 can measure differently once another skin is in effect.
 */
#include "platform/gui/skin.h"

#include <algorithm>

#include "platform/gui/font.h"
#include "platform/gui/gui_system.h"

namespace engine {
namespace {

Font& MeasuringFont() {
    if (auto* gui = GuiSystem::Current()) return gui->font();
    return *Font::Default();
}

// Without a GUI module the size comes from a plain GuiSkin, built once: its constructor replaces
// the member default of 16 with 1080 / 40 = 27.
int SkinDefaultFontSize() {
    if (auto* gui = GuiSystem::Current()) return gui->currentSkin().defaultFontSize;
    static const int fallback = GuiSkin().defaultFontSize;
    return fallback;
}

void ApplyDefaultLook(GuiSkin& s, int w) {
    // A zero or negative width counts as 1, which puts every width-derived size at its minimum.
    w = std::max(w, 1);
    const int small = std::max(2, w / 216);  // 5 px on a 1080 px wide screen
    const int pad = std::max(4, w / 108);    // 10 px
    const float radius = std::max(4.0f, w / 54.0f);
    const Color text = Color::White();
    const Color ink = Color::Rgba8(22, 26, 38);
    const Color accent = Color::Rgba8(64, 150, 255);

    // Integer division: 720 gives 18, while 320 gives 8 and is raised to 10.
    s.defaultFontSize = std::max(10, w / 40);
    s.scrollbarSize = std::max(8.0f, w / 60.0f);
    s.focusRing = Color::Rgba8(255, 190, 60);
    s.focusRingWidth = std::max(2.0f, w / 270.0f);

    s.label.alignment = TextAnchor::UpperLeft;
    // Order is left, right, top, bottom; at 1080 this is 5, 5, 2, 2, as 5 / 2 rounds down.
    s.label.padding = {small, small, small / 2, small / 2};
    s.label.normal = {text, Color::Clear(), Color::Clear()};
    // The states are copies, so normal must be filled in first, and a later change to it does not
    // reach the others.
    s.label.hover = s.label.active = s.label.focused = s.label.normal;

    s.box.alignment = TextAnchor::UpperCenter;
    s.box.padding = {pad, pad, pad, pad};
    s.box.cornerRadius = radius;
    s.box.borderWidth = 2;
    s.box.normal = {text, Color::Rgba8(18, 22, 34, 220), Color::Rgba8(110, 130, 170, 200)};
    s.box.hover = s.box.active = s.box.focused = s.box.normal;

    s.button.alignment = TextAnchor::MiddleCenter;
    s.button.padding = {pad, pad, small, small};
    s.button.cornerRadius = radius * 0.75f;
    s.button.borderWidth = 2;
    s.button.normal = {text, Color::Rgba8(38, 104, 196), Color::Rgba8(120, 175, 255)};
    s.button.hover = {text, Color::Rgba8(58, 128, 222), Color::Rgba8(170, 205, 255)};
    s.button.active = {Color::Rgba8(225, 235, 255), Color::Rgba8(24, 74, 150), Color::Rgba8(120, 175, 255)};
    s.button.focused = s.button.hover;

    s.textField.alignment = TextAnchor::MiddleLeft;
    s.textField.padding = {pad, pad, small, small};
    s.textField.clipText = true;
    s.textField.cornerRadius = radius * 0.4f;
    s.textField.borderWidth = 2;
    s.textField.normal = {ink, Color::Rgba8(236, 240, 246), Color::Rgba8(150, 160, 180)};
    s.textField.hover = {ink, Color::Rgba8(246, 248, 252), Color::Rgba8(170, 180, 200)};
    s.textField.active = s.textField.hover;
    s.textField.focused = {ink, Color::White(), accent};

    // The check box sits in the left padding.
    s.toggle.alignment = TextAnchor::MiddleLeft;
    // At 1080 the text starts 77 px from the left edge, and the box has to fit in that space.
    s.toggle.padding = {std::max(16, w / 14), pad, small, small};
    s.toggle.cornerRadius = radius * 0.3f;
    s.toggle.borderWidth = 2;
    s.toggle.normal = {text, Color::Rgba8(236, 240, 246), Color::Rgba8(150, 160, 180)};
    s.toggle.hover = {text, Color::White(), Color::Rgba8(170, 205, 255)};
    s.toggle.active = {text, Color::Rgba8(200, 210, 225), accent};
    s.toggle.focused = {text, accent, accent};  // the check mark

    s.window.alignment = TextAnchor::UpperCenter;
    s.window.padding = {pad, pad, pad, pad};
    s.window.cornerRadius = radius * 1.5f;
    s.window.borderWidth = 3;
    s.window.normal = {text, Color::Rgba8(26, 30, 44), Color::Rgba8(90, 140, 220)};
    s.window.hover = s.window.active = s.window.focused = s.window.normal;

    s.scrollView.normal = {text, Color::Clear(), Color::Clear()};
    s.scrollView.hover = s.scrollView.active = s.scrollView.focused = s.scrollView.normal;

    // Half the thickness rounds the ends fully (18 px thick, radius 9 at 1080), so scrollbarSize
    // has to be set before this.
    s.scrollbar.cornerRadius = s.scrollbarSize * 0.5f;
    s.scrollbar.normal = {text, Color(1, 1, 1, 0.12f), Color::Clear()};
    s.scrollbar.hover = s.scrollbar.active = s.scrollbar.focused = s.scrollbar.normal;
    s.scrollbarThumb.cornerRadius = s.scrollbarSize * 0.5f;
    s.scrollbarThumb.normal = {text, Color(1, 1, 1, 0.45f), Color::Clear()};
    s.scrollbarThumb.hover = {text, Color(1, 1, 1, 0.6f), Color::Clear()};
    s.scrollbarThumb.active = {text, Color(1, 1, 1, 0.75f), Color::Clear()};
    s.scrollbarThumb.focused = s.scrollbarThumb.hover;
}

}  // namespace

// Zero and negative sizes both fall back to the skin's default, and the result is clamped either
// way.
int GuiStyle::ResolvedFontSize() const { return Font::ClampSize(fontSize > 0 ? fontSize : SkinDefaultFontSize()); }

// Ignores wordWrap: the text is measured with its own line breaks only. CalcHeight is the one that
// wraps.
Vec2 GuiStyle::CalcSize(std::string_view text) const {
    const Vec2 t = MeasuringFont().Measure(text, ResolvedFontSize());
    return {t.x + static_cast<float>(padding.left + padding.right),
            t.y + static_cast<float>(padding.top + padding.bottom)};
}

float GuiStyle::CalcHeight(std::string_view text, float width) const {
    Font& font = MeasuringFont();
    const int size = ResolvedFontSize();
    // Wrapping happens inside the horizontal padding; a width smaller than that padding gives a
    // negative value, which is passed on as it is.
    const float inner = width - static_cast<float>(padding.left + padding.right);
    const auto lines = font.Lines(text, size, wordWrap, inner);
    return static_cast<float>(lines.size()) * font.LineHeight(size) + static_cast<float>(padding.top + padding.bottom);
}

GuiSkin::GuiSkin() { ApplyDefaultLook(*this, 1080); }

std::shared_ptr<GuiSkin> MakeDefaultSkin(int screenWidth) {
    auto skin = std::make_shared<GuiSkin>();
    // The constructor has already applied the 1080 look; this second pass assigns the same fields
    // again, so none of those sizes linger.
    ApplyDefaultLook(*skin, screenWidth);
    return skin;
}

const char* AlignmentName(TextAnchor align) {
    switch (align) {
        case TextAnchor::UpperLeft: return "upper-left";
        case TextAnchor::UpperCenter: return "upper-center";
        case TextAnchor::UpperRight: return "upper-right";
        case TextAnchor::MiddleLeft: return "middle-left";
        case TextAnchor::MiddleCenter: return "middle-center";
        case TextAnchor::MiddleRight: return "middle-right";
        case TextAnchor::LowerLeft: return "lower-left";
        case TextAnchor::LowerCenter: return "lower-center";
        case TextAnchor::LowerRight: return "lower-right";
    }
    // Reached only by a value outside the enumerators, which then reads as the style's default
    // alignment.
    return "upper-left";
}

}  // namespace engine
