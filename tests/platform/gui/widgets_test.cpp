// Buttons, toggles and text fields driven through a real engine frame by frame.
#include <gtest/gtest.h>

#include "platform/gui/gui.h"
#include "platform/gui/gui_harness.h"
#include "platform/gui/utf8.h"

namespace {

using namespace engine;
using gui_test::GuiHarness;

// The sample points used below follow from these two rects: A covers x 100 to 300 and y 100 to
// 180, B covers y 300 to 380. So (150, 140) hits A, (150, 340) hits B, and (150, 250) falls in the
// gap between them.
const Rect kA{100, 100, 200, 80};
const Rect kB{100, 300, 200, 80};

// What happened to buttons A and B in each frame of a pointer sequence.
struct Step {
    // Tap queues a press and a release before the same frame, while Down and Up as separate steps
    // land in different frames.
    enum Kind { Down, Up, Move, Tap } kind;
    float x, y;
};

// Feeds one step, then runs one frame that draws both buttons, so the result holds exactly one (A,
// B) pair per step. A case's expected list must therefore be as long as its step list.
std::vector<std::pair<bool, bool>> Clicks(GuiHarness& h, const std::vector<Step>& steps) {
    std::vector<std::pair<bool, bool>> out;
    for (const auto& s : steps) {
        switch (s.kind) {
            case Step::Down: h.input->Down(s.x, s.y); break;
            case Step::Up: h.input->Up(s.x, s.y); break;
            case Step::Move: h.input->Move(s.x, s.y); break;
            case Step::Tap: h.input->Down(s.x, s.y), h.input->Up(s.x, s.y); break;
        }
        bool a = false, b = false;
        h.Frame([&] {
            a = GUI::Button(kA, "A");
            b = GUI::Button(kB, "B");
        });
        out.emplace_back(a, b);
    }
    return out;
}

TEST(GuiButton, ClicksOnlyOnReleaseOverTheButtonThatWasPressed) {
    using P = std::pair<bool, bool>;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<P> expected;
    };
    const Case cases[] = {
        {"press and release over A",
         {{Step::Down, 150, 140}, {Step::Move, 160, 150}, {Step::Up, 160, 150}},
         {P{false, false}, P{false, false}, P{true, false}}},
        {"press and release in one frame",
         {{Step::Tap, 150, 140}, {Step::Move, 150, 140}},
         {P{true, false}, P{false, false}}},
        {"slide off A before release",
         {{Step::Down, 150, 140}, {Step::Up, 150, 250}},
         {P{false, false}, P{false, false}}},
        {"slide off and back onto A",
         {{Step::Down, 150, 140}, {Step::Move, 150, 250}, {Step::Up, 150, 140}},
         {P{false, false}, P{false, false}, P{true, false}}},
        {"press outside, release over A",
         {{Step::Down, 50, 50}, {Step::Up, 150, 140}},
         {P{false, false}, P{false, false}}},
        {"press A, release over B", {{Step::Down, 150, 140}, {Step::Up, 150, 340}}, {P{false, false}, P{false, false}}},
        // The edge is inside on the left and top, outside on the right and bottom.
        {"right edge is outside", {{Step::Tap, 300, 140}}, {P{false, false}}},
        {"left edge is inside", {{Step::Tap, 100, 100}}, {P{true, false}}},
    };
    for (const auto& c : cases) {
        // A new harness per case keeps the pointer and press state of one sequence out of the
        // next.
        GuiHarness h;
        EXPECT_EQ(Clicks(h, c.steps), c.expected) << c.name;
    }
}

TEST(GuiButton, ReleaseOverAButtonThatWasNotDrawnInThePressFrameDoesNotClick) {
    GuiHarness h;
    h.input->Down(150, 140);
    // The press passes in a frame where no button exists to take it, so the release in the next
    // frame finds A under the pointer but not as the pressed widget.
    h.Frame([] {});  // nothing drawn while pressed
    h.input->Up(150, 140);
    bool clicked = false;
    h.Frame([&] { clicked = GUI::Button(kA, "A"); });
    EXPECT_FALSE(clicked);
}

TEST(GuiButton, SpaceIsNotAPointerForTheGui) {
    GuiHarness h;
    // The pointer rests on A first; otherwise a space wrongly treated as a press would miss the
    // button and the test would prove nothing.
    h.input->Move(150, 140);
    h.input->Space();
    bool clicked = false;
    h.Frame([&] { clicked = GUI::Button(kA, "A"); });
    // A second frame catches a click that would be reported one frame late. The result is
    // accumulated so that this frame cannot erase a click seen in the first.
    h.Frame([&] { clicked = clicked || GUI::Button(kA, "A"); });
    EXPECT_FALSE(clicked);
}

TEST(GuiEnabled, DisabledWidgetsDoNotReactAndDrawAtHalfAlpha) {
    GuiHarness h;
    bool clicked = false, toggled = false;
    std::string text = "abc";
    auto body = [&] {
        GUI::SetEnabled(false);
        clicked = clicked || GUI::Button(kA, "A");
        toggled = GUI::Toggle(kB, false, "T");
        text = GUI::TextField({100, 500, 300, 60}, text, 16);
    };
    // The points lie in the button, the toggle and the field (y 500 to 560) in turn. Letters are
    // typed in both the press and the release frame, so a field that took focus at either moment
    // would change the text.
    for (auto [x, y] : {std::pair{150.0f, 140.0f}, {150.0f, 340.0f}, {150.0f, 530.0f}}) {
        h.input->Down(x, y);
        h.input->Type("x");
        h.Frame(body);
        h.input->Up(x, y);
        h.input->Type("y");
        h.Frame(body);
    }
    EXPECT_FALSE(clicked);
    EXPECT_FALSE(toggled);
    EXPECT_EQ(text, "abc");
    EXPECT_EQ(h.gui.keyboardFocus(), 0u);

    // A button pressed while enabled and released while disabled does not click either.
    h.input->Down(150, 140);
    // Plain assignment here, unlike in the body above: each frame's own result counts, and the
    // last one is from the disabled release frame.
    h.Frame([&] { clicked = GUI::Button(kA, "A"); });
    h.input->Up(150, 140);
    h.Frame([&] {
        GUI::SetEnabled(false);
        clicked = GUI::Button(kA, "A");
    });
    EXPECT_FALSE(clicked);
}

TEST(GuiEnabled, TintMultipliesAndAnAlphaOfTwoDrawsDisabledWidgetsOpaque) {
    GuiHarness h;
    GuiStyle style;
    style.normal.background = Color(0.5f, 1, 1, 0.8f);
    style.normal.textColor = Color(1, 1, 1, 1);
    struct Case {
        bool enabled;
        Color tint;
        float fill_r, fill_a, text_a;
    };
    // Fill alpha is style alpha times tint alpha, times 0.5 when disabled, and only then capped at
    // 1. With a tint alpha of 2, a disabled box gets 0.8 * 2 * 0.5 = 0.8; capping before the
    // halving would give 0.5. Enabled, 0.8 * 2 = 1.6 becomes 1.
    const Case cases[] = {
        {true, Color(1, 1, 1, 1), 0.5f, 0.8f, 1.0f},        {false, Color(1, 1, 1, 1), 0.5f, 0.4f, 0.5f},
        {false, Color(1, 1, 1, 2), 0.5f, 0.8f, 1.0f},  // menu buttons while a dialog is open
        {true, Color(1, 1, 1, 2), 0.5f, 1.0f, 1.0f},   // alpha capped at 1
        {true, Color(0.5f, 1, 1, 0.5f), 0.25f, 0.4f, 0.5f},
    };
    for (const auto& c : cases) {
        h.Frame([&] {
            GUI::SetEnabled(c.enabled);
            GUI::SetColor(c.tint);
            GUI::Box({0, 0, 100, 100}, "x", style);
        });
        // The box yields its background first and its text second. The size must be asserted
        // before the indexing below, and a count of exactly two also shows that commands do not
        // pile up from frame to frame.
        ASSERT_EQ(h.commands().size(), 2u);
        EXPECT_FLOAT_EQ(h.commands()[0].color.r, c.fill_r);
        EXPECT_FLOAT_EQ(h.commands()[0].color.a, c.fill_a);
        EXPECT_FLOAT_EQ(h.commands()[1].color.a, c.text_a);
    }
    // Each pass starts enabled and untinted, whatever the last one left.
    h.Frame([&] {
        EXPECT_TRUE(GUI::enabled());
        EXPECT_EQ(GUI::GetColor(), Color::White());
    });
}

TEST(GuiToggle, FlipsOnClick) {
    GuiHarness h;
    bool value = false;
    // The toggle's return value is stored and passed back in on the next frame, so the caller
    // holds the state and each flip starts from the previous one.
    auto body = [&] { value = GUI::Toggle(kA, value, "Sound"); };
    h.input->Down(150, 140);
    h.Frame(body);
    EXPECT_FALSE(value);
    h.input->Up(150, 140);
    h.Frame(body);
    EXPECT_TRUE(value);
    // Press and release within one frame still flip the value once, from true back to false.
    h.input->Down(150, 140), h.input->Up(150, 140);
    h.Frame(body);
    EXPECT_FALSE(value);
}

class GuiTextField : public testing::Test {
protected:
    static constexpr Rect kField{100, 500, 400, 60};
    // Runs a frame drawing the field with `max` and returns its text.
    void Pass(int max = 16) {
        h.Frame([&] { text = GUI::TextField(kField, text, max); });
    }
    // Clicks inside the field within a single frame. That frame uses the default limit of 16, so a
    // longer text would already be cut here.
    void Focus() {
        h.input->Down(150, 530), h.input->Up(150, 530);
        Pass();
    }
    GuiHarness h;
    std::string text;
};

TEST_F(GuiTextField, TakesTheKeyboardByClickAndLosesItByClickElsewhereOrReturn) {
    // Typed text without a focused field is dropped rather than kept for later: after the click
    // the field reads "Ann", not "ignoredAnn".
    h.input->Type("ignored");
    Pass();
    EXPECT_EQ(text, "");  // no focus yet
    Focus();
    EXPECT_TRUE(h.engine().input().text_focus);  // so the window reads M as a letter
    h.input->Type("Ann");
    Pass();
    EXPECT_EQ(text, "Ann");
    // Both edits reach the field in one frame and must apply in the order they came: "Ann" to "An"
    // to "Ana". The reverse order would leave "Ann".
    h.input->Backspace();
    h.input->Type("a");
    Pass();
    EXPECT_EQ(text, "Ana");
    h.input->Down(800, 1500), h.input->Up(800, 1500);
    Pass();
    EXPECT_FALSE(h.engine().input().text_focus);
    h.input->Type("x");
    Pass();
    EXPECT_EQ(text, "Ana");
    Focus();
    h.input->Return();
    Pass();
    h.input->Type("x");
    Pass();
    EXPECT_EQ(text, "Ana");
}

TEST_F(GuiTextField, LimitCountsCodePointsAndNeverSplitsACharacter) {
    Focus();
    // These 6 characters take 11 bytes, so a limit of 8 counted in bytes would already fail here.
    h.input->Type("\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 ");  // "été 😀 " = 6 characters
    Pass(8);
    EXPECT_EQ(text, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 ");
    h.input->Type("\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");  // "€€€": only two fit
    Pass(8);
    EXPECT_EQ(utf8::Length(text), 8u);
    EXPECT_EQ(text, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC\xE2\x82\xAC");
    // The three presses remove the two euro signs, three bytes each, and then the space, so one
    // backspace takes a whole code point.
    for (int i = 0; i < 3; ++i) {
        h.input->Backspace();
        Pass(8);
    }
    EXPECT_EQ(text, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    // Malformed bytes and control characters in typed text are dropped.
    h.input->Type("\xFF\t\n!");
    Pass(8);
    EXPECT_EQ(text, "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80!");
}

TEST_F(GuiTextField, ALongerTextIsCutToTheLimit) {
    struct Case {
        std::string in;
        int max;
        std::string out;
    };
    const Case cases[] = {
        {"ABCDEFGHIJKLMNOPQRSTU", 16, "ABCDEFGHIJKLMNOP"},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 2, "\xC3\xA9\xC3\xA9"},
        {"abc", 0, ""},
        {"abc", -1, "abc"},  // no limit
    };
    for (const auto& c : cases) {
        text = c.in;
        // The field is never clicked in this test: the limit applies to the text passed in even
        // without focus.
        Pass(c.max);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

// Where typing happens is always in view: a name of sixteen of the widest letters is drawn
// smaller and whole, with the caret after it; in a right-to-left name the caret is on its left,
// where the next letter goes.
TEST_F(GuiTextField, ALongNameStaysWholeAndTheCaretSitsWhereTypingHappens) {
    struct Case {
        const char* what;
        std::string name;
        bool rtl;
    };
    const Case cases[] = {
        {"sixteen W", std::string(16, 'W'), false},
        {"Hebrew", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\x93\xD7\x95\xD7\x93", true},  // "שלום דוד"
        {"Arabic after a digit", "7 \xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", true},  // "7 سلام"
        {"Latin then Hebrew", "Ana \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", false},
    };
    engine::Font& font = h.gui.font();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Direction comes from the first letter, not the first character: the leading digit in "7
        // ..." is passed over, while "Ana" makes the mixed name left-to-right.
        EXPECT_EQ(engine::Font::StartsRightToLeft(c.name), c.rtl);
        text = c.name;
        Focus();
        Pass();
        const engine::DrawCommand* drawn = nullptr;
        const engine::DrawCommand* caret = nullptr;
        for (const auto& cmd : h.commands()) {
            // Matching the whole name means a shortened text would leave this pointer null and
            // fail the assertion below. The caret is taken as the first rect narrower than 10 that
            // follows the text, so this relies on the text being drawn before the caret.
            if (cmd.kind == engine::DrawCommand::Kind::Text && cmd.text == c.name) drawn = &cmd;
            if (drawn && !caret && cmd.kind == engine::DrawCommand::Kind::Rect && cmd.rect.width < 10) caret = &cmd;
        }
        ASSERT_TRUE(drawn && caret);
        // Repeats the layout with the size, rect and alignment of the drawn command, so the edges
        // checked below reflect any shrinking that was applied.
        const auto lines = font.Layout(drawn->text, drawn->font_size, drawn->rect, drawn->align, false);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_GE(lines[0].x, kField.x) << "the first letter in view";
        EXPECT_LE(lines[0].x + lines[0].width, kField.xMax()) << "the last letter in view";
        if (c.rtl)
            EXPECT_LE(caret->rect.xMax(), lines[0].x + 0.5f) << "left of the text";
        else
            EXPECT_GE(caret->rect.x, lines[0].x + lines[0].width - 0.5f) << "right of the text";
        EXPECT_GE(caret->rect.x, kField.x);
        EXPECT_LE(caret->rect.xMax(), kField.xMax());
    }
}

TEST_F(GuiTextField, TextTypedWithAPressOnAnotherFieldGoesToThatField) {
    std::string other;
    auto both = [&] {
        text = GUI::TextField(kField, text, 16);
        other = GUI::TextField({100, 700, 400, 60}, other, 16);
    };
    Focus();
    h.input->Down(150, 730), h.input->Up(150, 730);
    // The first field still has focus when this frame begins and is drawn first. The press has to
    // move the focus before the letter is handed out, or "b" would end up in the first field.
    h.input->Type("b");
    h.Frame(both);
    h.input->Type("c");
    h.Frame(both);
    EXPECT_EQ(text, "");
    EXPECT_EQ(other, "bc");
}

TEST_F(GuiTextField, FocusEndsWhenTheFieldIsNoLongerDrawn) {
    Focus();
    // One frame without the field is enough to end its focus. The field then returns without a new
    // click, so the "x" has nowhere to go.
    h.Frame([] {});
    h.input->Type("x");
    Pass();
    EXPECT_EQ(text, "");
}

}  // namespace
