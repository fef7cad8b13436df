// The engine module behind the immediate-mode GUI. Each frame it opens a GUI pass before the
// components' gui hooks (reading the frame's pointer and typed text), the widgets called from
// those hooks handle their input and append draw commands to the engine's GUI layer at once,
// and the pass closes after the last hook. Game code uses the GUI facade in gui.h; this class is
// what the runner adds to the engine and what tools configure (font, default skin, trace).
//
// Rules of a pass:
// - Coordinates are GUI pixels, origin top-left, y down; the pointer is turned from the
//   engine's y-up pixels into (x, H - y). Space is not a pointer for the GUI.
// - Each pass starts with the default skin, white tint and GUI enabled; changes last until the
//   pass ends or someone changes them back.
// - A widget reacts to the pointer only where it is visible: inside its rectangle and the clip
//   in effect, and not under a window drawn later (window places are taken from the previous
//   pass, as the order of windows is only known once a pass is over).
// - Windows are drawn above everything else of the pass, in the order of their calls; their
//   functions run at once, inside the Window call.
// - Widget identity (which button was pressed, which field has the keyboard) is the widget kind
//   and its screen rectangle, with a counter for identical ones in the same pass.
// - Keyboard focus: buttons, toggles and text fields that are enabled and visible can take it
//   (image buttons cannot: the keys that reach them have keys of their own). Tab, Down and
//   Right move it to the next one, Shift+Tab, Up and Left to the previous one (wrapping round),
//   among the widgets of the topmost window that has any (a dialog), else among all of the
//   pass. A dialog's first widget takes it when the dialog appears; elsewhere it shows only
//   after a focus key, and a pointer press outside windows hides it. The focused widget looks
//   hovered and has a ring (GuiSkin::focusRing) around it; Space or Return going down and coming
//   up clicks it. A text field that takes the focus takes the keyboard; Return in a field gives
//   the keyboard back and moves the focus on.
// - Text of labels, boxes, buttons and toggles that is wider than the widget's content area is
//   cut to fit with a trailing ellipsis, line by line, when the style asks (GuiStyle::ellipsize)
//   and does not wrap. The trace names the cut text ("shown").
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/draw2d.h"
#include "platform/engine.h"
#include "platform/gui/font.h"
#include "platform/gui/skin.h"
#include "platform/math.h"

namespace engine {

class GuiSystem : public EngineModule {
public:
    // nullptr uses Font::Default().
    explicit GuiSystem(std::shared_ptr<Font> font = nullptr);
    // Opens the font file at `fontPath` (logs and falls back to estimates when it cannot).
    explicit GuiSystem(const std::string& fontPath);
    ~GuiSystem() override;
    GuiSystem(const GuiSystem&) = delete;
    GuiSystem& operator=(const GuiSystem&) = delete;

    // The GUI module of the current engine, or nullptr when there is none.
    static GuiSystem* Current();

    // Writes one JSON line per widget drawn to `path` (truncated first). False when it cannot.
    bool OpenTrace(const std::string& path);
    void CloseTrace();

    Font& font() { return *font_; }
    const std::shared_ptr<Font>& sharedFont() const { return font_; }

    // The skin each pass starts with; nullptr (the default) means MakeDefaultSkin for the
    // screen width of the first pass.
    void SetDefaultSkin(std::shared_ptr<GuiSkin> skin);
    // The skin in effect (the default skin outside a pass).
    GuiSkin& currentSkin();
    std::shared_ptr<GuiSkin> currentSkinShared();
    void SetSkin(std::shared_ptr<GuiSkin> skin);

    Color color() const;
    void SetColor(Color c);
    bool enabled() const;
    void SetEnabled(bool on);

    bool inPass() const;
    // The widget that holds the keyboard; 0 when none (tests).
    unsigned long long keyboardFocus() const;
    // The widget with the keyboard focus (arrow keys, Tab, Space/Return); 0 when none (tests).
    unsigned long long focusedWidget() const;

    void BeginGui(Engine& engine) override;
    void EndGui(Engine& engine) override;

    // Widgets, in pass coordinates (see gui.h for what each does).
    void Label(Rect rect, std::string_view text, const GuiStyle& style);
    void Box(Rect rect, std::string_view text, const GuiStyle& style);
    bool Button(Rect rect, std::string_view text, const GuiStyle& style);
    bool Button(Rect rect, const std::shared_ptr<const Texture>& image, const GuiStyle& style);
    std::string TextField(Rect rect, std::string text, int maxLength, const GuiStyle& style);
    void FocusNextTextField();
    int TakeRowSteps();
    bool Toggle(Rect rect, bool value, std::string_view text, const GuiStyle& style);
    Rect Window(int id, Rect rect, const std::function<void(int)>& fn, std::string_view title, const GuiStyle& style);
    Vec2 BeginScrollView(Rect position, Vec2 scroll, Rect view, bool alwaysShowHorizontal, bool alwaysShowVertical);
    void EndScrollView();

private:
    int FontSizeOf(const GuiStyle& style);
    void MoveKeyboardFocus();

    struct State;
    std::shared_ptr<Font> font_;
    std::unique_ptr<State> s_;
};

}  // namespace engine
