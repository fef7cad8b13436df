/*
 * Draws centred dialogs with a body text over a row of buttons, one variant holding a text field
 * in between. Layout measures the texts with the shared GUI skin and derives the window rectangle
 * from them; it runs in the constructor and again from ShowPop when the screen size has changed.
 * ShowPop passes the window to the GUI, whose call into DoWindowPop draws the contents and reports
 * a click through the callback given at construction. Measuring and drawing must use the same font
 * divisors, and both put the skin's font sizes back because other screens draw with them.
 */
#include "screens/popups.h"

#include <algorithm>
#include <utility>

#include "platform/device.h"
#include "platform/gui/gui.h"

namespace driftace {

using engine::GUI;
using engine::Rect;
using engine::Vec2;

namespace {

// The template that fixes the text field's box whatever the current text is.
constexpr const char* kEditTemplate = "XXXXXXXXXXXXXX";

// Measures `text` with `style` at `fontSize`, putting the style's own size back afterwards.
Vec2 MeasureAt(engine::GuiStyle& style, int fontSize, const std::string& text) {
    // CalcSize takes its font size from the style, so the size is swapped in place. The style
    // belongs to the shared skin, and without the restore all later text drawn with it would
    // change size.
    const int saved = style.fontSize;
    style.fontSize = fontSize;
    const Vec2 size = style.CalcSize(text);
    style.fontSize = saved;
    return size;
}

// Also the stamp kept in laidOutFor_. Pixel counts of this magnitude are exact in a float, so
// comparing two stamps with != detects a resize and nothing else.
Vec2 ScreenSize() {
    return {static_cast<float>(engine::Device::screenWidth()), static_cast<float>(engine::Device::screenHeight())};
}

// x = (W / 2) - width / 2 and y = (H / 2) - height / 2: the window centred on the screen.
Rect Centred(float width, float height) {
    // The screen is halved as an integer and the window as a float: W = 1081 and width = 301 give
    // 540 - 150.5 = 389.5.
    const int W = engine::Device::screenWidth();
    const int H = engine::Device::screenHeight();
    return Rect(static_cast<float>(W / 2) - width * 0.5f, static_cast<float>(H / 2) - height * 0.5f, width, height);
}

}  // namespace

// --- PopupBox ---------------------------------------------------------------------------------

PopupBox::PopupBox(std::string pTitle, std::string pButtonTextOK, std::string pButtonTextCancel, std::string pBodyText,
                   ButtonCallbackDelegate pOnPopClickCallback)
    : buttonTextOK(std::move(pButtonTextOK)),
      buttonTextCancel(std::move(pButtonTextCancel)),
      bodyText(std::move(pBodyText)),
      popTitle(std::move(pTitle)),
      onPopClickCallback(std::move(pOnPopClickCallback)) {
    // Has to come after the texts are stored, since it measures them, and it needs the GUI skin to
    // be available when the dialog is constructed.
    Layout();
}

// The body text alone sets the window's width; its height is the body plus the OK button, which
// leaves no spare space above or below. An empty cancel caption is measured too, but ButtonRect
// then ignores it.
void PopupBox::Layout() {
    laidOutFor_ = ScreenSize();
    const int W = engine::Device::screenWidth();
    auto skin = GUI::skin();
    sizeBody = MeasureAt(skin->label, W / LabelFontSizeDivisor, bodyText);
    sizeButtonOK = MeasureAt(skin->button, W / ButtonFontSizeDivisor, buttonTextOK);
    sizeButtonCancel = MeasureAt(skin->button, W / ButtonFontSizeDivisor, buttonTextCancel);
    rectPopup = Centred(sizeBody.x, sizeBody.y + sizeButtonOK.y);
}

void PopupBox::ShowPop() {
    // A resized screen draws with other fonts: measure again, or the text would be cut.
    if (ScreenSize() != laidOutFor_) Layout();
    // The rectangle the GUI returns is stored and passed in again next time, so a position it
    // reports lasts until the next Layout. The lambda holds a bare this, so the dialog must stay
    // alive until the GUI has called it.
    rectPopup = GUI::Window(
        0, rectPopup, [this](int id) { DoWindowPop(id); }, "");
}

void PopupBox::DoWindowPop(int /*windowID*/) {
    const int W = engine::Device::screenWidth();
    const float Ww = rectPopup.width;
    const float Wh = rectPopup.height;
    auto skin = GUI::skin();
    // Copies: the callback may drop this dialog's owner reference (the owner keeps the object
    // alive for the pass, but nothing below reads a field after a callback).
    const Vec2 body = sizeBody, ok = sizeButtonOK;
    const bool hasCancel = !buttonTextCancel.empty();
    // Coordinates here are relative to the window. At the size Layout chose this is 0: a body of
    // 100 and a button of 40 make Wh 140, and 70 - 70 = 0.
    const float top = Wh * 0.5f - (body.y + ok.y) * 0.5f;

    const int savedLabel = skin->label.fontSize;
    // Must be the same quotient as in Layout, or the text would no longer fit the box measured for
    // it.
    skin->label.fontSize = W / LabelFontSizeDivisor;
    GUI::Label(Rect(Ww * 0.5f - body.x * 0.5f, top, body.x, body.y), bodyText);
    skin->label.fontSize = savedLabel;
    // Left so on purpose: from the second pass on the body's lines are centred, also for other
    // screens that share the skin.
    skin->label.alignment = engine::TextAnchor::UpperCenter;

    const int savedButton = skin->button.fontSize;
    skin->button.fontSize = W / ButtonFontSizeDivisor;
    const auto callback = onPopClickCallback;
    const std::string cancelText = buttonTextCancel;
    // Both rectangles are worked out before the first callback can run, because ButtonRect reads
    // the dialog's fields.
    const Rect okRect = ButtonRect(BUTTON_OK), cancelRect = ButtonRect(BUTTON_CANCEL);
    // The button is the left operand so that it is drawn even when no callback was given; a click
    // then does nothing.
    if (GUI::Button(okRect, buttonTextOK) && callback) callback(BUTTON_OK);
    if (hasCancel && GUI::Button(cancelRect, cancelText) && callback) callback(BUTTON_CANCEL);
    skin->button.fontSize = savedButton;
}

// Window-relative rectangle of a button; an id other than BUTTON_CANCEL yields the OK button's.
// The row is centred with a gap of a tenth of the window: with Ww = 400, OK 60 and Cancel 100
// wide, the gap is 40 and the row 200, so OK starts at 100 and Cancel at 200.
Rect PopupBox::ButtonRect(int pButtonId) const {
    const float Ww = rectPopup.width;
    const float Wh = rectPopup.height;
    const Vec2 body = sizeBody, ok = sizeButtonOK, cancel = sizeButtonCancel;
    const float gap = Ww * 0.1f;
    // Without a cancel caption the gap is dropped as well, which centres the OK button by itself.
    const float row = buttonTextCancel.empty() ? ok.x : gap + ok.x + cancel.x;
    if (pButtonId == BUTTON_CANCEL)
        return Rect(Ww * 0.5f - row * 0.5f + ok.x + gap, body.y + (Wh * 0.5f - (body.y + cancel.y) * 0.5f), cancel.x,
                    cancel.y);
    return Rect(Ww * 0.5f - row * 0.5f, body.y + (Wh * 0.5f - (body.y + ok.y) * 0.5f), ok.x, ok.y);
}

// --- PopupButtonBox ---------------------------------------------------------------------------

PopupButtonBox::PopupButtonBox(std::string pTitle, const std::vector<std::string>& pButtonText, std::string pBodyText,
                               ButtonCallbackDelegate pOnPopClickCallback)
    : buttonText(pButtonText.begin(), pButtonText.end()),
      bodyText(std::move(pBodyText)),
      popTitle(std::move(pTitle)),
      onPopClickCallback(std::move(pOnPopClickCallback)) {
    Layout();
}

// Sizes are rebuilt from scratch, one per caption in the same order, so an index into sizeButton
// is also an index into buttonText. The first caption's height stands for the whole button row.
void PopupButtonBox::Layout() {
    laidOutFor_ = ScreenSize();
    const int W = engine::Device::screenWidth();
    auto skin = GUI::skin();
    sizeBody = MeasureAt(skin->label, W / LabelFontSizeDivisor, bodyText);
    sizeButton.clear();
    for (const auto& caption : buttonText)
        sizeButton.push_back(MeasureAt(skin->button, W / ButtonFontSizeDivisor, caption));
    // Without a caption the window is only as high as the body (callers always pass captions).
    const float firstHeight = sizeButton.empty() ? 0.0f : sizeButton[0].y;
    rectPopup = Centred(sizeBody.x, sizeBody.y + firstHeight);
}

void PopupButtonBox::ShowPop() {
    if (ScreenSize() != laidOutFor_) Layout();
    rectPopup = GUI::Window(
        0, rectPopup, [this](int id) { DoWindowPop(id); }, "");
}

void PopupButtonBox::DoWindowPop(int /*windowID*/) {
    const int W = engine::Device::screenWidth();
    const float Ww = rectPopup.width;
    const float Wh = rectPopup.height;
    auto skin = GUI::skin();
    const Vec2 body = sizeBody;
    // Copied along with the captions because the first callback may release the dialog while the
    // second button is still to be drawn.
    const std::vector<Vec2> sizes = sizeButton;
    const std::vector<std::string> captions = buttonText;
    const float h0 = sizes.empty() ? 0.0f : sizes[0].y;

    const int savedLabel = skin->label.fontSize;
    skin->label.fontSize = W / LabelFontSizeDivisor;
    GUI::Label(Rect(Ww * 0.5f - body.x * 0.5f, Wh * 0.5f - (body.y + h0) * 0.5f, body.x, body.y), bodyText);
    skin->label.fontSize = savedLabel;

    // Leaves before the button font is touched, so there is nothing to restore, and captions[0]
    // below is certain to exist.
    if (sizes.empty()) return;
    const int savedButton = skin->button.fontSize;
    skin->button.fontSize = W / ButtonFontSizeDivisor;
    const auto callback = onPopClickCallback;
    // Asking for the second rectangle is fine with a single caption: ButtonRect returns an empty
    // one, and the size check below keeps it from being drawn.
    const Rect r0 = ButtonRect(0), r1 = ButtonRect(1);
    if (GUI::Button(r0, captions[0]) && callback) callback(0);
    if (sizes.size() >= 2 && GUI::Button(r1, captions[1]) && callback) callback(1);
    skin->button.fontSize = savedButton;
}

Rect PopupButtonBox::ButtonRect(int pButtonId) const {
    const float Ww = rectPopup.width;
    const float Wh = rectPopup.height;
    const Vec2 body = sizeBody;
    const float gap = Ww * 0.1f;
    const size_t n = sizeButton.size();
    // Negative ids, ids without a caption and ids above 1 get an empty rectangle, so the indexing
    // below stays in range.
    if (pButtonId < 0 || static_cast<size_t>(pButtonId) >= std::min<size_t>(n, 2)) return Rect(0, 0, 0, 0);
    const Vec2 s0 = sizeButton[0];
    if (pButtonId == 0) {
        float halfWidths = 0;
        for (const Vec2& s : sizeButton) halfWidths += s.x * 0.5f;
        // Half of all widths plus half of the gaps lies left of the middle. With Ww = 400 and
        // widths 60 and 100: 200 - 80 - 20 = 100, and the second button follows at 100 + 60 + 40 =
        // 200.
        const float x0 = Ww * 0.5f - halfWidths - static_cast<float>(n - 1) * gap * 0.5f;
        return Rect(x0, body.y + (Wh * 0.5f - (body.y + s0.y) * 0.5f), s0.x, s0.y);
    }
    const Vec2 s1 = sizeButton[1];
    return Rect(Ww * 0.5f - (gap + s0.x + s1.x) * 0.5f + s0.x + gap, body.y + (Wh * 0.5f - (body.y + s1.y) * 0.5f),
                s1.x, s1.y);
}

// --- PopupEditBox -----------------------------------------------------------------------------

PopupEditBox::PopupEditBox(std::string pTitle, std::string pButtonTextOK, std::string pButtonTextCancel,
                           std::string pBodyText, std::string pValue, ButtonCallbackDelegate pOnPopClickCallback)
    : buttonTextOK(std::move(pButtonTextOK)),
      buttonTextCancel(std::move(pButtonTextCancel)),
      bodyText(std::move(pBodyText)),
      popTitle(std::move(pTitle)),
      onPopClickCallback(std::move(pOnPopClickCallback)),
      editValueInitial(pValue),
      editValueCurrent(std::move(pValue)) {
    Layout();
}

void PopupEditBox::Layout() {
    laidOutFor_ = ScreenSize();
    const int W = engine::Device::screenWidth();
    auto skin = GUI::skin();
    sizeBody = MeasureAt(skin->label, W / LabelFontSizeDivisor, bodyText);
    // Measures the fixed template and not the current value, so the field and the window keep
    // their size while the user types.
    sizeEditText = MeasureAt(skin->textField, W / TextFieldFontSizeDivisor, kEditTemplate);
    sizeButtonOK = MeasureAt(skin->button, W / ButtonFontSizeDivisor, buttonTextOK);
    sizeButtonCancel = MeasureAt(skin->button, W / ButtonFontSizeDivisor, buttonTextCancel);
    // The gap above and below the field, scaled with the body's height. DoWindowPop computes the
    // same 0.6 share, and the two must change together.
    const float g = 0.6f * sizeBody.y;
    // As wide as its body text, and never narrower than the field with a margin either side:
    // a field wider than its dialog would lose a long name's first and last letters.
    const float margin = 0.3f * sizeBody.y;
    rectPopup = Centred(std::max(sizeBody.x, sizeEditText.x + 2 * margin),
                        sizeBody.y + sizeEditText.y + sizeButtonOK.y + 2 * g);
}

void PopupEditBox::ShowPop() {
    if (ScreenSize() != laidOutFor_) Layout();
    rectPopup = GUI::Window(
        0, rectPopup, [this](int id) { DoWindowPop(id); }, "");
}

void PopupEditBox::DoWindowPop(int /*windowID*/) {
    const int W = engine::Device::screenWidth();
    const float Ww = rectPopup.width;
    const float Wh = rectPopup.height;
    auto skin = GUI::skin();
    const Vec2 body = sizeBody, edit = sizeEditText, ok = sizeButtonOK, cancel = sizeButtonCancel;
    const bool hasCancel = !buttonTextCancel.empty();

    const int savedLabel = skin->label.fontSize;
    const int savedField = skin->textField.fontSize;
    skin->label.fontSize = W / LabelFontSizeDivisor;
    skin->textField.fontSize = W / TextFieldFontSizeDivisor;
    const float g = 0.6f * body.y;
    // The parts stack down from here. With body 50, field 40 and button 40 high, g is 30 and the
    // window 190: top is 0, the field sits at 80, and the buttons run from 150 to 190.
    const float top = Wh * 0.5f - (body.y + edit.y + ok.y + 2 * g) * 0.5f;

    GUI::Label(Rect(Ww * 0.5f - body.x * 0.5f, top, body.x, body.y), bodyText);
    skin->label.fontSize = savedLabel;
    // The field has the keyboard as the dialog opens, so typing at once is not lost.
    if (std::exchange(focusOnShow_, false)) GUI::FocusNextTextField();
    // The edited text is stored back on every pass and fed in again on the next; otherwise typed
    // characters would be lost.
    editValueCurrent = GUI::TextField(Rect(Ww * 0.5f - edit.x * 0.5f, top + body.y + g, edit.x, edit.y),
                                      editValueCurrent, MAX_TEXT_LENGTH);
    skin->textField.fontSize = savedField;

    const int savedButton = skin->button.fontSize;
    skin->button.fontSize = W / ButtonFontSizeDivisor;
    const float gap = Ww * 0.1f;
    const float row = hasCancel ? gap + ok.x + cancel.x : ok.x;
    const float y = top + body.y + edit.y + 2 * g;
    const auto callback = onPopClickCallback;
    // Taken after the field has been drawn, so OK delivers the text including this pass's edits,
    // while Cancel hands back the value the dialog was opened with. Being copies, they stay valid
    // if a callback releases the dialog.
    const std::string current = editValueCurrent, initial = editValueInitial, cancelText = buttonTextCancel;
    if (GUI::Button(Rect(Ww * 0.5f - row * 0.5f, y, ok.x, ok.y), buttonTextOK) && callback)
        callback(BUTTON_OK, current);
    if (hasCancel && GUI::Button(Rect(Ww * 0.5f - row * 0.5f + ok.x + gap, y, cancel.x, cancel.y), cancelText) &&
        callback)
        callback(BUTTON_CANCEL, initial);
    skin->button.fontSize = savedButton;
}

}  // namespace driftace
