#include "scene/skins.h"

#include <algorithm>

#include "platform/engine.h"
#include "platform/gui/skin.h"
#include "screens/help_script.h"
#include "screens/menu_player_select_script.h"
#include "screens/menu_popup_script.h"
#include "screens/menu_script.h"
#include "screens/share_helper.h"
#include "screens/splash_screen_script.h"

namespace driftace {

using engine::Color;
using engine::GuiStyleState;
using engine::TextAnchor;

namespace {

int WidthOrCurrent(int screenWidth) {
    if (screenWidth > 0) return screenWidth;
    return engine::Engine::HasCurrent() ? std::max(1, engine::Engine::Current().screenWidth()) : 1080;
}

// The palette: night-blue panels over the snow, ice-blue buttons, a warm accent for focus.
const Color kInk = Color::Rgba8(18, 34, 58);
const Color kText = Color::Rgba8(248, 251, 255);
const Color kPanel = Color::Rgba8(16, 38, 70);  // opaque: a page hides what lies under it
const Color kPanelEdge = Color::Rgba8(140, 200, 255, 170);
const Color kWindow = Color::Rgba8(46, 84, 138);  // opaque: the page under a dialog stays under it
const Color kWindowEdge = Color::Rgba8(160, 214, 255, 230);
// White type reads at 4.9:1 on a button and 7.2:1 on a hovered (or keyboard-focused) one,
// which darkens rather than brightens.
const Color kButton = Color::Rgba8(20, 110, 200);
const Color kButtonEdge = Color::Rgba8(150, 214, 255);
const Color kButtonHover = Color::Rgba8(14, 84, 160);
// Pressed buttons light up in ice blue with dark type: plain to see over the dark menu panel
// and over the dialog window alike (a darker blue vanished into the window's own colour).
const Color kButtonPressed = Color::Rgba8(166, 222, 255);
const Color kButtonPressedText = kInk;
const Color kAccent = Color::Rgba8(255, 190, 60);

// Outline width of panels, buttons and fields. None for now: the GUI's outline pass fills the
// whole shape with the outline colour, which would hide the fills; depth comes from contrast.
constexpr float kBorder = 0;

void AllStates(engine::GuiStyle& style, GuiStyleState state) {
    style.normal = style.hover = style.active = style.focused = state;
}

}  // namespace

std::shared_ptr<engine::GuiSkin> MakeMenuSkin(int screenWidth) {
    const int w = WidthOrCurrent(screenWidth);
    auto skin = std::make_shared<engine::GuiSkin>();
    const int small = std::max(2, w / 216);  // 5 px at 1080
    const int pad = std::max(4, w / 108);    // 10 px
    const float radius = std::max(6.0f, w / 40.0f);
    skin->defaultFontSize = std::max(12, w / 36);
    skin->scrollbarSize = std::max(8.0f, w / 90.0f);
    skin->focusRing = kAccent;
    skin->focusRingWidth = std::max(2.0f, w / 216.0f);

    auto& label = skin->label;
    label.alignment = TextAnchor::UpperCenter;
    label.padding = {small, small, small / 2, small / 2};
    label.wordWrap = false;
    // Every text keeps to its own rectangle: a long name ends in "…" instead of running over
    // the next column or out of its button.
    label.ellipsize = true;
    AllStates(label, {kText, Color::Clear(), Color::Clear()});

    // The menu panel: its text is the page title in the top band.
    auto& box = skin->box;
    box.alignment = TextAnchor::UpperCenter;
    box.padding = {pad, pad, pad * 2, pad};
    box.cornerRadius = radius;
    box.borderWidth = kBorder;
    box.ellipsize = true;
    AllStates(box, {kText, kPanel, kPanelEdge});

    auto& button = skin->button;
    button.alignment = TextAnchor::MiddleCenter;
    button.padding = {pad * 2, pad * 2, pad, pad};
    button.cornerRadius = radius * 0.8f;
    button.borderWidth = kBorder;
    button.ellipsize = true;
    button.normal = {kText, kButton, kButtonEdge};
    button.hover = {kText, kButtonHover, Color::Rgba8(200, 234, 255)};
    button.active = {kButtonPressedText, kButtonPressed, kButtonEdge};
    button.focused = button.hover;

    auto& field = skin->textField;
    // Centred, so a short name sits in the middle; a long one shows its end, where typing is.
    field.alignment = TextAnchor::MiddleCenter;
    field.padding = {pad, pad, small, small};
    field.clipText = true;
    field.cornerRadius = radius * 0.4f;
    field.borderWidth = kBorder;
    field.normal = {kInk, Color::Rgba8(212, 225, 242), Color::Rgba8(120, 150, 190)};
    field.hover = {kInk, Color::Rgba8(232, 240, 250), Color::Rgba8(150, 190, 235)};
    field.active = field.hover;
    // Focus: a warm cream field (and the caret) against the cool grey-blue one at rest, so the
    // field that has the keyboard is plain to see.
    field.focused = {kInk, Color::Rgba8(255, 239, 196), kAccent};

    auto& toggle = skin->toggle;
    toggle.alignment = TextAnchor::MiddleLeft;
    toggle.padding = {std::max(16, w / 14), pad, small, small};
    toggle.cornerRadius = radius * 0.3f;
    toggle.borderWidth = kBorder;
    toggle.ellipsize = true;
    toggle.normal = {kText, Color::Rgba8(232, 240, 250), Color::Rgba8(120, 150, 190)};
    toggle.hover = {kText, Color::White(), kButtonEdge};
    toggle.active = {kText, Color::Rgba8(200, 214, 232), kButton};
    toggle.focused = {kText, kButton, kButtonEdge};

    // Dialog windows: a lighter panel with a bright rim, so they stand out over the menu.
    auto& window = skin->window;
    window.alignment = TextAnchor::UpperCenter;
    window.padding = {pad, pad, pad, pad};
    window.cornerRadius = radius;
    window.borderWidth = kBorder;
    AllStates(window, {kText, kWindow, kWindowEdge});

    AllStates(skin->scrollView, {kText, Color(0, 0, 0, 0.18f), Color::Clear()});
    skin->scrollbar.cornerRadius = skin->scrollbarSize * 0.5f;
    AllStates(skin->scrollbar, {kText, Color(1, 1, 1, 0.10f), Color::Clear()});
    skin->scrollbarThumb.cornerRadius = skin->scrollbarSize * 0.5f;
    skin->scrollbarThumb.normal = {kText, Color(1, 1, 1, 0.45f), Color::Clear()};
    skin->scrollbarThumb.hover = {kText, Color(1, 1, 1, 0.6f), Color::Clear()};
    skin->scrollbarThumb.active = {kText, Color(1, 1, 1, 0.8f), Color::Clear()};
    skin->scrollbarThumb.focused = skin->scrollbarThumb.hover;
    return skin;
}

std::shared_ptr<engine::GuiSkin> MakeSplashSkin(int screenWidth) {
    const int w = WidthOrCurrent(screenWidth);
    auto skin = MakeMenuSkin(w);
    auto& box = skin->box;
    box.alignment = TextAnchor::MiddleCenter;
    const int pad = std::max(4, w / 54);
    box.padding = {pad, pad, pad, pad};
    box.cornerRadius = 0;
    box.borderWidth = kBorder;
    AllStates(box, {kText, Color::Rgba8(14, 40, 78, 210), Color::Rgba8(170, 222, 255, 230)});
    return skin;
}

void AttachScreenComponents(engine::GameObject& scriptHolder) {
    auto menuSkin = MakeMenuSkin();
    auto& menu = scriptHolder.AddComponent<MenuScript>();
    menu.guiSkin = menuSkin;
    menu.SetEnabled(false);
    auto& splash = scriptHolder.AddComponent<SplashScreenScript>();
    splash.guiSkin = MakeSplashSkin();
    splash.SetEnabled(false);
    auto& popup = scriptHolder.AddComponent<MenuPopupScript>();
    popup.guiSkin = menuSkin;
    popup.SetEnabled(false);
    auto& select = scriptHolder.AddComponent<MenuPlayerSelectScript>();
    select.guiSkin = menuSkin;
    select.SetEnabled(false);
    auto& help = scriptHolder.AddComponent<HelpScript>();
    help.guiSkin = menuSkin;
    help.SetEnabled(false);
    scriptHolder.AddComponent<ShareHelper>();
}

}  // namespace driftace
