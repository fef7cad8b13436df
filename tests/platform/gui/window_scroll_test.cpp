// Windows (window-relative coordinates, clipping, drawn and hit on top) and scroll views
// (content offset, clipping, clamping, scroll bars).
#include <gtest/gtest.h>

#include "platform/gui/gui.h"
#include "platform/gui/gui_harness.h"

namespace {

using namespace engine;
using gui_test::GuiHarness;

const DrawCommand* FindText(const std::vector<DrawCommand>& cmds, const std::string& text) {
    for (const auto& c : cmds)
        if (c.kind == DrawCommand::Kind::Text && c.text == text) return &c;
    return nullptr;
}

class GuiWindow : public testing::Test {
protected:
    static constexpr Rect kWindow{100, 200, 300, 150};
    // A window with a button at (10, 20, 50, 30) and one that reaches past its right edge.
    void Pass() {
        inside = wide = false;
        h.Frame([&] {
            returned = GUI::Window(
                0, kWindow,
                [&](int id) {
                    EXPECT_EQ(id, 0);
                    inside = GUI::Button({10, 20, 50, 30}, "In");
                    wide = GUI::Button({250, 100, 200, 40}, "Wide");
                },
                "");
        });
    }
    void Tap(float x, float y) {
        h.input->Down(x, y);
        Pass();
        h.input->Up(x, y);
        Pass();
    }
    GuiHarness h;
    bool inside = false, wide = false;
    Rect returned;
};

TEST_F(GuiWindow, ContentsUseWindowCoordinatesAndAreClippedToTheWindow) {
    Pass();
    EXPECT_EQ(returned, kWindow);
    const auto* in = FindText(h.commands(), "In");
    ASSERT_NE(in, nullptr);
    const GuiStyle& button = GUI::skin()->button;
    EXPECT_FLOAT_EQ(in->rect.x, 110 + button.padding.left);
    EXPECT_FLOAT_EQ(in->rect.y, 220 + button.padding.top);
    EXPECT_EQ(in->clip, kWindow);

    Tap(120, 230);  // (10, 20) inside the window
    EXPECT_TRUE(inside);
    Tap(15, 25);  // the window-relative point taken as a screen point misses
    EXPECT_FALSE(inside);
    Tap(380, 320);  // the wide button's part inside the window
    EXPECT_TRUE(wide);
    Tap(430, 320);  // its part beyond the window's edge is clipped away
    EXPECT_FALSE(wide);
}

TEST(GuiWindowOrder, WindowsDrawOnTopAndHideWhatIsBelowThemFromThePointer) {
    GuiHarness h;
    bool under = false, in_window = false;
    auto body = [&] {
        GUI::Window(
            0, {100, 100, 400, 400},
            [&](int) {
                in_window = GUI::Button({0, 0, 400, 400}, "Top");
            },
            "");
        under = GUI::Button({150, 150, 100, 100}, "Under");  // called later, still below the window
    };
    h.Frame(body);
    const auto& cmds = h.commands();
    const auto pos = [&](const std::string& t) { return FindText(cmds, t) - cmds.data(); };
    EXPECT_LT(pos("Under"), pos("Top"));
    h.input->Down(200, 200);
    h.Frame(body);
    h.input->Up(200, 200);
    h.Frame(body);
    EXPECT_TRUE(in_window);
    EXPECT_FALSE(under);
}

TEST(GuiWindowOrder, GuiStateChangesInsideAWindowEndWithIt) {
    GuiHarness h;
    h.Frame([&] {
        GUI::Window(
            3, {0, 0, 100, 100},
            [](int) {
                GUI::SetEnabled(false);
                GUI::SetColor(Color(1, 0, 0, 1));
                GUI::BeginScrollView({0, 0, 50, 50}, {}, {0, 0, 50, 500});  // not ended
            },
            "T");
        EXPECT_TRUE(GUI::enabled());
        EXPECT_EQ(GUI::GetColor(), Color::White());
        GUI::Label({5, 5, 10, 10}, "after");
    });
    const auto* after = FindText(h.commands(), "after");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->clip, Rect(0, 0, 1080, 1920));
}

class GuiScroll : public testing::Test {
protected:
    static constexpr Rect kPosition{91.8f, 407.6f, 918, 1232};
    Vec2 Pass(Vec2 scroll, Rect view, std::function<void()> contents = {}) {
        Vec2 out;
        h.Frame([&] {
            out = GUI::BeginScrollView(kPosition, scroll, view);
            if (contents) contents();
            GUI::EndScrollView();
            GUI::Label({0, 0, 10, 10}, "outside");
        });
        return out;
    }
    GuiHarness h;
};

TEST_F(GuiScroll, PositionIsClampedToTheContent) {
    const float b = h.gui.currentSkin().scrollbarSize;
    const Rect tall{0, 0, 780.3f, 1800};  // needs only a vertical bar, which narrows the view
    const Rect wide_and_tall{0, 0, 2000, 1800};
    const Rect small{0, 0, 500, 500};
    struct Case {
        Rect view;
        Vec2 in, out;
    };
    const Case cases[] = {
        {tall, {0, 100}, {0, 100}},
        {tall, {-50, -20}, {0, 0}},
        {tall, {300, 5000}, {0, 1800 - 1232}},
        {wide_and_tall, {5000, 5000}, {2000 - (918 - b), 1800 - (1232 - b)}},
        {small, {40, 40}, {0, 0}},
        {tall, {0, std::numeric_limits<float>::quiet_NaN()}, {0, 0}},
    };
    for (const auto& c : cases) {
        const Vec2 got = Pass(c.in, c.view);
        EXPECT_FLOAT_EQ(got.x, c.out.x) << c.view.width << " " << c.in.x;
        EXPECT_FLOAT_EQ(got.y, c.out.y) << c.view.height << " " << c.in.y;
    }
}

TEST_F(GuiScroll, ContentIsOffsetByTheScrollAndClippedToTheVisibleArea) {
    const float b = h.gui.currentSkin().scrollbarSize;
    Pass({0, 150}, {0, 0, 780.3f, 1800}, [] { GUI::Label({20, 100, 200, 50}, "row"); });
    const auto* row = FindText(h.commands(), "row");
    ASSERT_NE(row, nullptr);
    const GuiStyle& label = GUI::skin()->label;
    EXPECT_FLOAT_EQ(row->rect.x, 91.8f + 20 + label.padding.left);
    EXPECT_FLOAT_EQ(row->rect.y, 407.6f + 100 - 150 + label.padding.top);
    EXPECT_EQ(row->clip, Rect(91.8f, 407.6f, 918 - b, 1232));
    // The scope ends with EndScrollView.
    EXPECT_EQ(FindText(h.commands(), "outside")->clip, Rect(0, 0, 1080, 1920));
}

TEST_F(GuiScroll, ContentOutsideTheVisibleAreaDoesNotReact) {
    bool clicked = false;
    auto contents = [&] { clicked = clicked || GUI::Button({0, 0, 200, 100}, "r"); };
    // Scrolled by 150, the button is at screen y 257.6 .. 357.6, above the view's top (407.6).
    h.input->Down(150, 300);
    Pass({0, 150}, {0, 0, 780.3f, 1800}, contents);
    h.input->Up(150, 300);
    Pass({0, 150}, {0, 0, 780.3f, 1800}, contents);
    EXPECT_FALSE(clicked);
    h.input->Down(150, 410), h.input->Up(150, 410);
    Pass({0, 50}, {0, 0, 780.3f, 1800}, contents);
    EXPECT_TRUE(clicked);
}

TEST_F(GuiScroll, DraggingTheScrollBarThumbScrolls) {
    const float b = h.gui.currentSkin().scrollbarSize;
    const Rect view{0, 0, 780.3f, 2464};  // twice the visible height: the thumb is half the track
    const float bar_x = 91.8f + 918 - b / 2;
    Vec2 scroll{0, 0};
    h.input->Down(bar_x, 500);  // on the thumb, which covers the track's upper half
    scroll = Pass(scroll, view);
    EXPECT_FLOAT_EQ(scroll.y, 0);
    h.input->Move(bar_x, 800);  // 300 px of thumb travel out of 616
    scroll = Pass(scroll, view);
    EXPECT_NEAR(scroll.y, 300.0f * 1232 / 616, 0.01f);
    h.input->Up(bar_x, 800);
    scroll = Pass(scroll, view);
    h.input->Move(bar_x, 1200);
    EXPECT_FLOAT_EQ(Pass(scroll, view).y, scroll.y);  // released: no more dragging
}

}  // namespace
