// The immediate-mode GUI for game code: call widgets from a component's OnGui; each call draws
// the widget in this pass and returns what the player did to it. Rectangles are GUI pixels,
// origin top-left, y down, relative to the enclosing window or scroll view (else the screen).
//
//   if (GUI::Button({135, 637, 810, 162}, "Back")) ...
//
// Outside a GUI pass, or in an engine without a GuiSystem, widgets draw nothing and return their
// inputs unchanged (no click, the same text, the same rectangle and scroll position).
//
// Tint and enabled: every colour a widget draws is multiplied by the tint; a disabled widget
// (enabled false) is drawn at half alpha and does not react; the final alpha is capped at 1, so
// a tint alpha of 2 draws disabled widgets opaque.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/draw2d.h"
#include "platform/gui/gui_system.h"
#include "platform/gui/skin.h"
#include "platform/math.h"

namespace engine {

class GUI {
public:
    // Text in the label style (no reaction to the pointer).
    static void Label(Rect rect, std::string_view text);
    static void Label(Rect rect, std::string_view text, const GuiStyle& style);
    // A background panel with its text placed by the box style.
    static void Box(Rect rect, std::string_view text);
    static void Box(Rect rect, std::string_view text, const GuiStyle& style);
    // True in the pass where the pointer is released over the button after it was pressed over
    // it (a press and release in the same frame counts).
    static bool Button(Rect rect, std::string_view text);
    static bool Button(Rect rect, std::string_view text, const GuiStyle& style);
    // The same with a picture, scaled to fit inside the padding, keeping its proportions; a null
    // texture draws the bare button.
    static bool Button(Rect rect, std::shared_ptr<const Texture> image);
    static bool Button(Rect rect, std::shared_ptr<const Texture> image, const GuiStyle& style);
    // One line of editable text. A press on the field gives it the keyboard, a press elsewhere
    // or Return takes it away. Typed UTF-8 text is appended and Backspace removes the last
    // character; at most `maxLength` characters (code points; negative = no limit) are kept,
    // and a longer `text` is cut to that length. Returns the text after this pass's edits.
    static std::string TextField(Rect rect, std::string text, int maxLength);
    static std::string TextField(Rect rect, std::string text, int maxLength, const GuiStyle& style);
    // The next text field drawn in this pass takes the keyboard (a dialog that opens for typing).
    static void FocusNextTextField();
    // For a list that the keyboard moves through: the rows that Up (-1) and Down (+1) stepped in
    // this pass, taken out of the focus step so they do not also move the focus between widgets.
    // 0 outside a pass or once taken.
    static int TakeRowSteps();
    // A check box with a caption; returns the value flipped in the pass where it is clicked.
    static bool Toggle(Rect rect, bool value, std::string_view text);
    static bool Toggle(Rect rect, bool value, std::string_view text, const GuiStyle& style);
    // A window at `rect` (screen coordinates) with `title` drawn by the window style; `fn(id)`
    // runs at once and draws the contents in coordinates relative to the window's top-left
    // corner, clipped to the window. Tint, enabled and skin changes inside `fn` end with it.
    // Windows are not draggable: the returned rectangle is `rect`.
    static Rect Window(int id, Rect rect, const std::function<void(int id)>& fn, std::string_view title);
    static Rect Window(int id, Rect rect, const std::function<void(int id)>& fn, std::string_view title,
                       const GuiStyle& style);
    // A scrolled area at `position` showing the content rectangle `view`, offset by `scroll`.
    // Returns the scroll position clamped to the content (0 .. content size - visible size on
    // each axis). Scroll bars appear on an axis whose content does not fit (or always, when
    // asked), take their thickness from the visible area, and can be dragged. Until the
    // matching EndScrollView, widgets draw in content coordinates, clipped to the visible area.
    static Vec2 BeginScrollView(Rect position, Vec2 scroll, Rect view, bool alwaysShowHorizontal = false,
                                bool alwaysShowVertical = false);
    static void EndScrollView();

    // Tint: multiplies the colours of every widget drawn after it is set.
    static Color GetColor();
    static void SetColor(Color tint);
    static bool enabled();
    static void SetEnabled(bool on);
    // The current skin; a skin is shared, so changing its styles changes them for its every user.
    // Without a GuiSystem this is a fresh default skin each time.
    static std::shared_ptr<GuiSkin> skin();
    // nullptr puts back the default skin.
    static void SetSkin(std::shared_ptr<GuiSkin> skin);
};

}  // namespace engine
