// The three dialogs: window size and place from the measured texts, the buttons' places in the
// GUI trace, and what the callbacks hand back.
#include <gtest/gtest.h>

#include "platform/gui/gui.h"
#include "platform/gui/utf8.h"
#include "scene/skins.h"
#include "screens/popups.h"
#include "screens_harness.h"

namespace {

using namespace screens_test;
using driftace::PopupBox;
using driftace::PopupButtonBox;
using driftace::PopupEditBox;
using engine::Rect;
using engine::Vec2;

// Integers on purpose of the checks below: the font sizes divide the width and drop the remainder,
// so W / 18 is 60, W / 16 is 67, W / 14 is 77 and W / 23 is 46.
constexpr int W = 1080;
constexpr int H = 1920;

// Takes the style by value, so setting the font size here does not touch the skin that the dialog
// draws with.
Vec2 Measure(engine::GuiStyle style, int size, const std::string& text) {
    style.fontSize = size;
    return style.CalcSize(text);
}

// Runs dialogs in a probe over the menu skin; `make` creates the dialog in the first pass.
template <class Dialog>
struct DialogRig {
    // The probe callback captures this rig by its address, so a rig must stay where it was
    // constructed.
    Harness h;
    std::shared_ptr<engine::GuiSkin> skin = driftace::MakeMenuSkin(W);
    // Null until the first Frame has run, because the dialog is made inside the GUI pass; tests
    // read it only after that.
    std::shared_ptr<Dialog> dialog;
    std::function<std::shared_ptr<Dialog>()> make;
    bool visible = true;

    explicit DialogRig(std::function<std::shared_ptr<Dialog>()> m) : make(std::move(m)) {
        h.BuildProbe([this] {
            // Set before the dialog is made and drawn, so both happen under this skin and the
            // tests can measure with the same styles.
            engine::GUI::SetSkin(skin);
            if (!dialog) dialog = make();
            if (visible) {
                // A second owner for the length of the call: if a click callback clears or
                // replaces the rig's dialog, the object whose ShowPop is still running is not
                // destroyed under it.
                auto keep = dialog;
                keep->ShowPop();
            }
        });
    }
};

TEST(PopupBox, WindowFitsTheMeasuredBodyAndCentresOkCancelRow) {
    std::vector<int> clicks;
    const std::string body = "Line one\nthe second line\nthree";
    DialogRig<PopupBox> rig([&] {
        return std::make_shared<PopupBox>("Title", "OK", "Cancel", body, [&](int id) { clicks.push_back(id); });
    });
    // Must precede the first frame: it gives the label a known alignment that differs from the one
    // the dialog leaves behind.
    rig.skin->label.alignment = engine::TextAnchor::UpperLeft;
    // Remembered before the dialog runs, to check afterwards that it has restored the shared skin.
    const int labelFont = rig.skin->label.fontSize, buttonFont = rig.skin->button.fontSize;

    const auto first = rig.h.Frame();
    ASSERT_TRUE(rig.dialog);
    // Measures the texts independently at the sizes the dialog is expected to use: 60 for the body
    // and 77 for the buttons.
    const Vec2 b = Measure(rig.skin->label, W / 18, body);
    const Vec2 ok = Measure(rig.skin->button, W / 14, "OK");
    const Vec2 cancel = Measure(rig.skin->button, W / 14, "Cancel");
    // A body of three lines measures three line heights.
    const float lineH = rig.h.gui.font().LineHeight(W / 18);
    EXPECT_FLOAT_EQ(b.y, 3 * lineH + rig.skin->label.padding.top + rig.skin->label.padding.bottom);
    EXPECT_EQ(rig.dialog->sizeBody, b);

    // The window is as wide as the body and as tall as body plus button row, centred on (540,
    // 960).
    const Rect win(W / 2 - b.x * 0.5f, H / 2 - (b.y + ok.y) * 0.5f, b.x, b.y + ok.y);
    EXPECT_EQ(rig.dialog->rectPopup, win);
    const auto windows = Widgets(first, "window");
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(RectOf(windows[0]), win);
    EXPECT_EQ(windows[0]["text"], "");

    const auto* label = Find(first, "label", body);
    ASSERT_TRUE(label);
    // The trace gives places on the screen, so the window's corner is added to the places inside
    // it.
    EXPECT_EQ(RectOf(*label), Rect(win.x, win.y, b.x, b.y));
    EXPECT_EQ((*label)["font_size"], W / 18);
    EXPECT_EQ((*label)["align"], "upper-left");  // the skin's alignment until the first pass ends

    // The gap is a tenth of the window width, and the row of both buttons and the gap is centred.
    // In a window 400 wide with buttons of 100 and 200, the gap is 40 and the row 340, so OK
    // starts at 30 and Cancel at 170.
    const float gap = win.width * 0.1f;
    const float row = gap + ok.x + cancel.x;
    const auto* okButton = Find(first, "button", "OK");
    const auto* cancelButton = Find(first, "button", "Cancel");
    ASSERT_TRUE(okButton && cancelButton);
    EXPECT_EQ(RectOf(*okButton), Rect(win.x + (win.width * 0.5f - row * 0.5f), win.y + b.y, ok.x, ok.y));
    EXPECT_EQ(RectOf(*cancelButton),
              Rect(win.x + (win.width * 0.5f - row * 0.5f + ok.x + gap), win.y + b.y, cancel.x, cancel.y));
    EXPECT_EQ((*okButton)["font_size"], W / 14);

    // Font sizes are put back; the label alignment is left centred on purpose.
    EXPECT_EQ(rig.skin->label.fontSize, labelFont);
    EXPECT_EQ(rig.skin->button.fontSize, buttonFont);
    const auto second = rig.h.Frame();
    EXPECT_EQ((*Find(second, "label", body))["align"], "upper-center");

    // Cancel is tapped before OK, so the recorded order shows that each button reports its own id.
    // The dialog does not close itself, so one rig can serve both clicks.
    const Vec2 c = Centre(*Find(second, "button", "Cancel"));
    rig.h.input->Tap(c.x, c.y);
    rig.h.Frame();
    const Vec2 o = Centre(*Find(second, "button", "OK"));
    rig.h.input->Tap(o.x, o.y);
    rig.h.Frame();
    EXPECT_EQ(clicks, (std::vector<int>{PopupBox::BUTTON_CANCEL, PopupBox::BUTTON_OK}));
}

TEST(PopupBox, OkAloneIsCentredAndAWideCaptionIsClippedByTheWindow) {
    // The body "Hi" is far narrower than the caption, and the empty third text means that there is
    // no Cancel button.
    DialogRig<PopupBox> rig([] { return std::make_shared<PopupBox>("", "A much longer caption", "", "Hi", nullptr); });
    const auto lines = rig.h.Frame();
    const Rect win = rig.dialog->rectPopup;
    const auto* ok = Find(lines, "button", "A much longer caption");
    ASSERT_TRUE(ok);
    const Rect r = RectOf(*ok);
    EXPECT_GT(r.width, win.width);
    // The window does not grow for the button, which therefore sticks out equally on both sides
    // and is cut to the window by its clip.
    EXPECT_FLOAT_EQ(r.x + r.width / 2, win.x + win.width / 2);
    EXPECT_EQ(Widgets(lines, "button").size(), 1u);
    EXPECT_EQ(ClipOf(*ok), win);
    // A click on a dialog without a callback does nothing (and does not crash).
    const Vec2 c = Centre(*ok);
    rig.h.input->Tap(c.x, c.y);
    rig.h.Frame();
}

TEST(PopupButtonBox, OneCaptionIsCentredAndOfThreeOnlyTwoAreDrawn) {
    {
        DialogRig<PopupButtonBox> rig(
            [] { return std::make_shared<PopupButtonBox>("", std::vector<std::string>{"Only"}, "Pick one", nullptr); });
        const auto lines = rig.h.Frame();
        const Rect win = rig.dialog->rectPopup;
        const Vec2 b = Measure(rig.skin->label, W / 18, "Pick one");
        const Vec2 s0 = Measure(rig.skin->button, W / 23, "Only");
        // A single button keeps the usual rule: the body sets the width, and the button adds its
        // height below.
        EXPECT_EQ(win, Rect(W / 2 - b.x * 0.5f, H / 2 - (b.y + s0.y) * 0.5f, b.x, b.y + s0.y));
        const auto buttons = Widgets(lines, "button");
        ASSERT_EQ(buttons.size(), 1u);
        EXPECT_EQ(RectOf(buttons[0]), Rect(win.x + (win.width * 0.5f - s0.x * 0.5f), win.y + b.y, s0.x, s0.y));
        EXPECT_EQ(buttons[0]["font_size"], W / 23);
    }
    std::vector<int> clicks;
    const std::vector<std::string> captions{"Left", "Middle one", "Right"};
    DialogRig<PopupButtonBox> rig([&] {
        return std::make_shared<PopupButtonBox>("", captions, "Choose", [&](int id) { clicks.push_back(id); });
    });
    const auto lines = rig.h.Frame();
    const Rect win = rig.dialog->rectPopup;
    const Vec2 b = rig.dialog->sizeBody;
    std::vector<Vec2> s;
    for (const auto& c : captions) s.push_back(Measure(rig.skin->button, W / 23, c));
    // Sizes are kept for each of the three captions, including the one that is not drawn. Fatal,
    // since the places below are worked out from them.
    ASSERT_EQ(rig.dialog->sizeButton, s);
    const float gap = win.width * 0.1f;
    const auto buttons = Widgets(lines, "button");
    ASSERT_EQ(buttons.size(), 2u);
    // The first button's place counts all three widths and two gaps. With a window of 600, widths
    // of 100, 200 and 100 and a gap of 60, it is 300 - 200 - 60 = 40.
    const float x0 = win.width * 0.5f - (s[0].x * 0.5f + s[1].x * 0.5f + s[2].x * 0.5f) - 2 * gap * 0.5f;
    EXPECT_EQ(RectOf(buttons[0]), Rect(win.x + x0, win.y + b.y, s[0].x, s[0].y));
    // The second button's place counts only the first two widths and one gap. With the same
    // numbers it is 300 - 180 + 100 + 60 = 280.
    const float x1 = win.width * 0.5f - (gap + s[0].x + s[1].x) * 0.5f + s[0].x + gap;
    EXPECT_EQ(RectOf(buttons[1]), Rect(win.x + x1, win.y + b.y, s[1].x, s[1].y));
    const Vec2 c = Centre(buttons[1]);
    rig.h.input->Tap(c.x, c.y);
    rig.h.Frame();
    // The id handed back is the caption's index in the list, so "Middle one" gives 1.
    EXPECT_EQ(clicks, std::vector<int>{1});
}

TEST(PopupEditBox, LaysOutFieldAndButtonsAndCancelHandsBackTheFirstValue) {
    std::vector<std::pair<int, std::string>> clicks;
    DialogRig<PopupEditBox> rig([&] {
        return std::make_shared<PopupEditBox>("User Name", "OK", "Cancel", "Please Enter Name", "Ann",
                                              [&](int id, const std::string& v) { clicks.emplace_back(id, v); });
    });
    const auto lines = rig.h.Frame();
    const Vec2 b = Measure(rig.skin->label, W / 18, "Please Enter Name");
    // The field is sized by a fixed row of capital X, not by its content, so the window stays the
    // same whatever name is typed.
    const Vec2 e = Measure(rig.skin->textField, W / 16, "XXXXXXXXXXXXXX");
    const Vec2 ok = Measure(rig.skin->button, W / 14, "OK");
    // One gap lies between text and field and another between field and buttons. With heights of
    // 70, 90 and 100 the gap is 42: the field starts at 112, the buttons at 244, and the window is
    // 344 tall.
    const float g = 0.6f * b.y;
    const float height = b.y + e.y + ok.y + 2 * g;
    // Wide enough for the field with a margin either side (the field is wider than the text).
    const float width = std::max(b.x, e.x + 0.6f * b.y);
    const Rect win(W / 2 - width * 0.5f, H / 2 - height * 0.5f, width, height);
    EXPECT_EQ(rig.dialog->rectPopup, win);
    const auto fields = Widgets(lines, "text_field");
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_GT(e.x, b.x) << "the case that lost a long name's first and last letters";
    EXPECT_GE(RectOf(fields[0]).x, win.x);
    EXPECT_LE(RectOf(fields[0]).x + RectOf(fields[0]).width, win.x + win.width);
    EXPECT_EQ(RectOf(fields[0]), Rect(win.x + (win.width * 0.5f - e.x * 0.5f), win.y + b.y + g, e.x, e.y));
    EXPECT_EQ(fields[0]["text"], "Ann");
    EXPECT_EQ(fields[0]["font_size"], W / 16);
    const auto* okButton = Find(lines, "button", "OK");
    ASSERT_TRUE(okButton);
    EXPECT_FLOAT_EQ(RectOf(*okButton).y, win.y + b.y + e.y + 2 * g);

    // Type into the field: UTF-8, at most 16 characters.
    const Vec2 f = Centre(fields[0]);
    rig.h.input->Tap(f.x, f.y);
    rig.h.Frame();
    // "Ann" leaves room for 13 of the 20 characters typed: the four non-ASCII ones and the digits
    // 0 to 8. The rest is dropped, and the limit counts characters rather than bytes.
    rig.h.input->Type("é日本語0123456789abcdef");
    rig.h.Frame();
    EXPECT_EQ(engine::utf8::Length(rig.dialog->editValueCurrent), 16u);
    EXPECT_EQ(rig.dialog->editValueCurrent, "Anné日本語012345678");

    // One trace serves both taps, because the dialog neither moves nor closes after the first.
    const auto now = rig.h.Frame();
    const Vec2 c = Centre(*Find(now, "button", "Cancel"));
    rig.h.input->Tap(c.x, c.y);
    rig.h.Frame();
    const Vec2 o = Centre(*Find(now, "button", "OK"));
    rig.h.input->Tap(o.x, o.y);
    rig.h.Frame();
    ASSERT_EQ(clicks.size(), 2u);
    // Cancel reports the value the dialog was opened with but does not undo the typing, so the OK
    // that follows still reports the edited text.
    EXPECT_EQ(clicks[0], std::make_pair(PopupEditBox::BUTTON_CANCEL, std::string("Ann")));
    EXPECT_EQ(clicks[1], std::make_pair(PopupEditBox::BUTTON_OK, std::string("Anné日本語012345678")));
}

// A resized screen (a window dragged to another size) draws with other fonts; the dialog
// measures again and centres itself, so its text is never cut.
TEST(PopupBox, MeasuresAgainAndCentresWhenTheScreenSizeChanges) {
    const std::string body = "Tap anywhere\nto go downhill";
    DialogRig<PopupBox> rig([&] { return std::make_shared<PopupBox>("", "OK", "", body, nullptr); });
    rig.h.Frame();
    // Changed between two frames on the same dialog object, so a size measured once and kept would
    // fail the checks below.
    rig.h.engine().SetScreenSize(720, 1280);
    const auto lines = rig.h.Frame();
    // The fonts follow the new width: 720 / 18 is 40 and 720 / 14 is 51, with the remainder
    // dropped.
    const Vec2 b = Measure(rig.skin->label, 720 / 18, body);
    const Vec2 ok = Measure(rig.skin->button, 720 / 14, "OK");
    // The centre moves to (360, 640), half of the new screen.
    EXPECT_EQ(rig.dialog->rectPopup, Rect(360 - b.x * 0.5f, 640 - (b.y + ok.y) * 0.5f, b.x, b.y + ok.y));
    EXPECT_EQ((*Find(lines, "button", "OK"))["font_size"], 720 / 14);
    EXPECT_EQ(RectOf(*Find(lines, "label", body)).width, b.x) << "the body fits its drawing font";
}

// The name prompt's field has the keyboard as it opens: text typed at once lands in it.
TEST(PopupEditBox, FieldHasTheKeyboardFromTheFirstPass) {
    DialogRig<PopupEditBox> rig(
        [&] { return std::make_shared<PopupEditBox>("User Name", "OK", "", "Please Enter Name", "An", nullptr); });
    rig.h.Frame();
    // An id of 0 stands for no focus. No tap has been sent, so the dialog itself must have claimed
    // the keyboard.
    EXPECT_NE(rig.h.gui.keyboardFocus(), 0u);
    rig.h.input->Type("na");
    rig.h.Frame();
    // The typed text follows the initial "An", so the caret starts at its end and the old text is
    // not replaced.
    EXPECT_EQ(rig.dialog->editValueCurrent, "Anna");
}

}  // namespace
