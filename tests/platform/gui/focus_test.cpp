// Keyboard focus (Tab, arrows, Space and Return) and text cut to its widget.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/gui/gui.h"
#include "platform/gui/gui_harness.h"

namespace {

using namespace engine;
using gui_test::GuiHarness;

// A page of three buttons, optionally under a dialog window with two of its own.
struct Page {
    bool dialog = false;
    std::vector<std::string> clicked;  // this frame's clicks

    void Draw(GuiHarness&) {
        clicked.clear();
        auto button = [&](Rect r, const char* caption) {
            if (GUI::Button(r, caption)) clicked.emplace_back(caption);
        };
        button({100, 100, 300, 100}, "One");
        button({100, 300, 300, 100}, "Two");
        button({100, 500, 300, 100}, "Three");
        if (dialog)
            GUI::Window(
                1, {500, 800, 500, 300},
                [&](int) {
                    button({20, 20, 200, 100}, "Yes");
                    button({260, 20, 200, 100}, "No");
                },
                "");
    }
};

// Runs a pass and returns the caption inside the focus ring ("" when no ring is drawn). The
// focus moves at the end of a pass, so the ring shows where the last pass's keys put it.
std::string FocusedCaption(GuiHarness& h, Page& page) {
    h.Frame([&] { page.Draw(h); });
    const Color ring = h.gui.currentSkin().focusRing;
    for (const auto& r : h.commands()) {
        if (r.kind != DrawCommand::Kind::Rect || r.border <= 0 || !(r.border_color == ring)) continue;
        for (const auto& c : h.commands())
            if (c.kind == DrawCommand::Kind::Text &&
                r.rect.Contains({c.rect.x + c.rect.width / 2, c.rect.y + c.rect.height / 2}) && r.rect.width < 600)
                return c.text;
        return "?";
    }
    return "";
}

TEST(GuiFocus, FocusKeysStepThroughThePageAndWrapAndAPointerPressHidesIt) {
    GuiHarness h;
    Page page;
    EXPECT_EQ(FocusedCaption(h, page), "") << "no focus shown before a focus key";
    struct Case {
        int step;
        const char* focused;
    };
    const Case cases[] = {{+1, "One"}, {+1, "Two"}, {+1, "Three"}, {+1, "One"}, {-1, "Three"}, {-2, "One"}};
    for (const Case& c : cases) {
        h.input->Step(c.step);
        h.Frame([&] { page.Draw(h); });
        EXPECT_EQ(FocusedCaption(h, page), c.focused) << "after a step of " << c.step;
    }
    h.input->Down(900, 1700), h.input->Up(900, 1700);
    h.Frame([&] { page.Draw(h); });
    EXPECT_EQ(FocusedCaption(h, page), "") << "a press on the page hides the focus";
    h.input->Step(-1);
    h.Frame([&] { page.Draw(h); });
    EXPECT_EQ(FocusedCaption(h, page), "Three") << "Shift+Tab from nothing starts at the end";
}

TEST(GuiFocus, SpaceOrReturnClicksTheFocusedButtonWhenTheKeyComesUp) {
    for (const bool space : {true, false}) {
        SCOPED_TRACE(space ? "Space" : "Return");
        GuiHarness h;
        Page page;
        for (int i = 0; i < 2; ++i) {
            h.input->Step(+1);
            h.Frame([&] { page.Draw(h); });
        }
        if (space)
            h.input->Space();
        else
            h.input->Return();
        h.Frame([&] { page.Draw(h); });
        EXPECT_TRUE(page.clicked.empty()) << "not on the way down";
        h.Frame([&] { page.Draw(h); });
        EXPECT_EQ(page.clicked, std::vector<std::string>{"Two"});
        h.Frame([&] { page.Draw(h); });
        EXPECT_TRUE(page.clicked.empty()) << "once";
    }
}

TEST(GuiFocus, ADialogTakesTheFocusAtOnceAndKeepsItAmongItsOwnButtons) {
    GuiHarness h;
    Page page;
    h.input->Step(+1);
    h.Frame([&] { page.Draw(h); });
    page.dialog = true;
    h.Frame([&] { page.Draw(h); });
    EXPECT_EQ(FocusedCaption(h, page), "Yes") << "the dialog's first button";
    const char* expected[] = {"No", "Yes", "No"};
    for (const char* e : expected) {
        h.input->Step(+1);
        h.Frame([&] { page.Draw(h); });
        EXPECT_EQ(FocusedCaption(h, page), e);
    }
    h.input->Return();
    h.Frame([&] { page.Draw(h); });
    h.Frame([&] { page.Draw(h); });
    EXPECT_EQ(page.clicked, std::vector<std::string>{"No"});
    page.dialog = false;
    h.Frame([&] { page.Draw(h); });
    EXPECT_EQ(FocusedCaption(h, page), "") << "the focus goes with its dialog";
}

// The name dialog by keyboard alone: type, Return, Return presses what follows the field.
TEST(GuiFocus, ReturnInAFieldMovesTheFocusOnAndAFocusedFieldHasTheKeyboard) {
    GuiHarness h;
    std::string text;
    bool ok = false;
    auto dialog = [&] {
        GUI::Window(
            1, {100, 100, 800, 400},
            [&](int) {
                text = GUI::TextField({20, 20, 760, 100}, text, 16);
                ok = GUI::Button({20, 200, 300, 100}, "OK") || ok;
            },
            "");
    };
    h.Frame(dialog);  // the field takes the focus, and with it the keyboard
    EXPECT_NE(h.gui.keyboardFocus(), 0u);
    h.input->Type("Ann");
    h.Frame(dialog);
    EXPECT_EQ(text, "Ann");
    h.input->Space();  // a typed space, not a press
    h.input->Type(" ");
    h.Frame(dialog);
    h.Frame(dialog);
    EXPECT_EQ(text, "Ann ");
    EXPECT_FALSE(ok);
    h.input->Return();
    h.Frame(dialog);
    EXPECT_EQ(h.gui.keyboardFocus(), 0u) << "Return gives the keyboard back";
    h.Frame(dialog);
    EXPECT_FALSE(ok) << "the same Return coming up does not press OK";
    h.input->Return();
    h.Frame(dialog);
    h.Frame(dialog);
    EXPECT_TRUE(ok);
    h.input->Step(-1);  // back onto the field: it takes the keyboard again
    h.Frame(dialog);
    h.input->Type("e");
    h.Frame(dialog);
    EXPECT_EQ(text, "Ann e");
}

// A style that asks for it cuts each line to its content width with "…"; lines that fit stay.
TEST(GuiFit, TextWiderThanItsWidgetEndsInAnEllipsis) {
    GuiHarness h;
    GuiStyle style = GUI::skin()->button;
    style.ellipsize = true;
    style.fontSize = 54;
    style.padding = {20, 20, 10, 10};
    const Rect box{0, 0, 600, 100};
    struct Case {
        std::string text;
        bool cut;
    };
    const Case cases[] = {{"Settings", false}, {std::string(16, 'W'), true}, {"Ann\n" + std::string(16, 'W'), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        h.Frame([&] { GUI::Button(box, c.text, style); });
        std::string drawn;
        for (const auto& cmd : h.commands())
            if (cmd.kind == DrawCommand::Kind::Text) drawn = cmd.text;
        if (!c.cut) {
            EXPECT_EQ(drawn, c.text);
            continue;
        }
        EXPECT_NE(drawn, c.text);
        EXPECT_NE(drawn.find("\xE2\x80\xA6"), std::string::npos);
        EXPECT_LE(h.gui.font().Measure(drawn, 54).x, 560.5f) << "fits inside the padding";
        EXPECT_GT(h.gui.font().Measure(drawn, 54).x, 400.0f) << "keeps as much as fits";
        if (c.text.rfind("Ann\n", 0) == 0) {
            EXPECT_EQ(drawn.rfind("Ann\nW", 0), 0u) << "line by line";
        }
    }
}

}  // namespace
