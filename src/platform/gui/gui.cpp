/*
 * Forwards each static widget call to the current engine's GuiSystem, which holds all the state;
 * nothing is kept here. The overloads without a style take it from the skin in force at the moment
 * of the call. Two guards stack up: a missing system is handled here with a neutral result, a call
 * outside a pass inside GuiSystem.
 */
#include "platform/gui/gui.h"

namespace engine {
namespace {
GuiSystem* Sys() { return GuiSystem::Current(); }
}  // namespace

void GUI::Label(Rect rect, std::string_view text) {
    if (auto* g = Sys()) g->Label(rect, text, g->currentSkin().label);
}
void GUI::Label(Rect rect, std::string_view text, const GuiStyle& style) {
    if (auto* g = Sys()) g->Label(rect, text, style);
}
void GUI::Box(Rect rect, std::string_view text) {
    if (auto* g = Sys()) g->Box(rect, text, g->currentSkin().box);
}
void GUI::Box(Rect rect, std::string_view text, const GuiStyle& style) {
    if (auto* g = Sys()) g->Box(rect, text, style);
}
bool GUI::Button(Rect rect, std::string_view text) {
    auto* g = Sys();
    return g && g->Button(rect, text, g->currentSkin().button);
}
bool GUI::Button(Rect rect, std::string_view text, const GuiStyle& style) {
    auto* g = Sys();
    return g && g->Button(rect, text, style);
}
bool GUI::Button(Rect rect, std::shared_ptr<const Texture> image) {
    auto* g = Sys();
    return g && g->Button(rect, image, g->currentSkin().button);
}
bool GUI::Button(Rect rect, std::shared_ptr<const Texture> image, const GuiStyle& style) {
    auto* g = Sys();
    return g && g->Button(rect, image, style);
}
// The text is moved only in the branch that has a system, so the fallback still returns it whole.
std::string GUI::TextField(Rect rect, std::string text, int maxLength) {
    auto* g = Sys();
    return g ? g->TextField(rect, std::move(text), maxLength, g->currentSkin().textField) : text;
}
std::string GUI::TextField(Rect rect, std::string text, int maxLength, const GuiStyle& style) {
    auto* g = Sys();
    return g ? g->TextField(rect, std::move(text), maxLength, style) : text;
}
void GUI::FocusNextTextField() {
    if (auto* g = Sys()) g->FocusNextTextField();
}
// With a focus step and a row step of 1, the first call returns 1 and leaves a focus step of 0; a
// second list gets 0.
int GUI::TakeRowSteps() {
    auto* g = Sys();
    return g ? g->TakeRowSteps() : 0;
}
bool GUI::Toggle(Rect rect, bool value, std::string_view text) {
    auto* g = Sys();
    return g ? g->Toggle(rect, value, text, g->currentSkin().toggle) : value;
}
bool GUI::Toggle(Rect rect, bool value, std::string_view text, const GuiStyle& style) {
    auto* g = Sys();
    return g ? g->Toggle(rect, value, text, style) : value;
}
// Without a system `fn` does not run, so nothing may depend on its side effects.
Rect GUI::Window(int id, Rect rect, const std::function<void(int)>& fn, std::string_view title) {
    auto* g = Sys();
    return g ? g->Window(id, rect, fn, title, g->currentSkin().window) : rect;
}
Rect GUI::Window(int id, Rect rect, const std::function<void(int)>& fn, std::string_view title, const GuiStyle& style) {
    auto* g = Sys();
    return g ? g->Window(id, rect, fn, title, style) : rect;
}
// Pass the result back in on the next pass. Content 500 high in an area 300 high without a
// horizontal bar turns a scroll of 250 into 200.
Vec2 GUI::BeginScrollView(Rect position, Vec2 scroll, Rect view, bool alwaysShowHorizontal, bool alwaysShowVertical) {
    auto* g = Sys();
    return g ? g->BeginScrollView(position, scroll, view, alwaysShowHorizontal, alwaysShowVertical) : scroll;
}
// Ignored unless the innermost scope is a scroll view, so a surplus call cannot close a window's
// scope.
void GUI::EndScrollView() {
    if (auto* g = Sys()) g->EndScrollView();
}

Color GUI::GetColor() {
    auto* g = Sys();
    return g ? g->color() : Color::White();
}
// Set outside a pass, the tint is lost, since BeginGui resets it to white.
void GUI::SetColor(Color tint) {
    if (auto* g = Sys()) g->SetColor(tint);
}
bool GUI::enabled() {
    auto* g = Sys();
    return g ? g->enabled() : true;
}
void GUI::SetEnabled(bool on) {
    if (auto* g = Sys()) g->SetEnabled(on);
}
std::shared_ptr<GuiSkin> GUI::skin() {
    auto* g = Sys();
    return g ? g->currentSkinShared() : MakeDefaultSkin();
}
void GUI::SetSkin(std::shared_ptr<GuiSkin> skin) {
    if (auto* g = Sys()) g->SetSkin(std::move(skin));
}

}  // namespace engine
