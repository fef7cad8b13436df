// Text measurement with the real font: widest line and all lines, plus padding, the same with
// or without a window.
#include <gtest/gtest.h>

#include "platform/gui/font.h"
#include "platform/gui/gui.h"
#include "platform/gui/gui_harness.h"
#include "support/temp_dir.h"

namespace {

using namespace engine;

TEST(GuiFont, MeasuresWithTheProjectFont) {
    auto font = Font::Default();
    ASSERT_TRUE(font->loaded()) << "the font file " << Font::kDefaultPath << " is part of the build environment";
    const int size = 45;
    // A real proportional font: a narrow letter is much narrower than a wide one, unlike the
    // fixed estimate used without a font file.
    EXPECT_LT(font->LineWidth("iiii", size) * 2, font->LineWidth("WWWW", size));
    EXPECT_GT(font->LineWidth("XXXX", size), 0);
    EXPECT_GE(font->LineHeight(size), size);
    EXPECT_LT(font->LineHeight(size), size * 1.5f);
    EXPECT_EQ(font->LineWidth("", size), 0);
}

TEST(GuiFont, LayoutAlignsEachLineAndTheBlockOfLines) {
    auto font = Font::Default();
    const Rect box{100, 200, 600, 400};
    const float lh = font->LineHeight(40);
    const float w0 = font->LineWidth("wide first line", 40), w1 = font->LineWidth("ok", 40);
    struct Case {
        TextAnchor align;
        float x0, x1, y0;
    };
    const Case cases[] = {
        {TextAnchor::UpperLeft, 100, 100, 200},
        {TextAnchor::MiddleCenter, 100 + (600 - w0) / 2, 100 + (600 - w1) / 2, 200 + (400 - 2 * lh) / 2},
        {TextAnchor::LowerRight, 700 - w0, 700 - w1, 600 - 2 * lh},
        {TextAnchor::UpperRight, 700 - w0, 700 - w1, 200},
    };
    for (const auto& c : cases) {
        const auto lines = font->Layout("wide first line\nok", 40, box, c.align, false);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_FLOAT_EQ(lines[0].x, c.x0) << AlignmentName(c.align);
        EXPECT_FLOAT_EQ(lines[1].x, c.x1) << AlignmentName(c.align);
        EXPECT_FLOAT_EQ(lines[0].y, c.y0) << AlignmentName(c.align);
        EXPECT_FLOAT_EQ(lines[1].y, c.y0 + lh) << AlignmentName(c.align);
    }
}

// Chinese and Japanese come from the fallback font (installed by the set-up script): drawn as
// real, different glyphs, and measured with the font that draws them.
TEST(GuiFont, CharactersTheMainFontLacksComeFromTheFallbackFont) {
    auto font = Font::Default();
    const int size = 40;
    const float cjk = font->LineWidth("日本語", size);
    EXPECT_GT(cjk, 2.6f * size) << "three full-width glyphs (is fonts-noto-cjk installed?)";
    EXPECT_LT(cjk, 3.4f * size);
    EXPECT_FLOAT_EQ(font->LineWidth("Ann日本語", size), font->LineWidth("Ann", size) + cjk);
    EXPECT_FLOAT_EQ(font->Measure("Ann日本語", size).y, font->LineHeight(size)) << "the line height is the main font's";

    auto sun = font->RenderLine("日", size), book = font->RenderLine("本", size),
         mixed = font->RenderLine("Ann日本", size);
    ASSERT_TRUE(sun && book && mixed);
    EXPECT_NE(sun->pixels(), book->pixels()) << "two glyphs, not two missing-glyph boxes";
    EXPECT_NEAR(mixed->width(), font->LineWidth("Ann日本", size), 2.0f);
    int inked = 0;
    for (size_t i = 3; i < mixed->pixels().size(); i += 4) inked += mixed->pixels()[i] > 128;
    EXPECT_GT(inked, size * 4);
}

TEST(GuiFont, MissingFileLogsAndFallsBackToEstimates) {
    testing_support::LogCapture log;
    Font font("/nonexistent/font.ttf");
    EXPECT_FALSE(font.loaded());
    EXPECT_TRUE(log.Contains("GUI font could not be read: /nonexistent/font.ttf"));
    EXPECT_FLOAT_EQ(font.LineWidth("abc", 10), 18);
    EXPECT_FLOAT_EQ(font.Measure("ab\nc", 10).y, 2 * font.LineHeight(10));
}

TEST(GuiMeasure, MultiLineTextUsesTheWidestLineAndAllLinesPlusPadding) {
    gui_test::GuiHarness h;
    Font& font = h.gui.font();
    GuiStyle style;
    style.fontSize = 60;
    style.padding = {3, 5, 7, 11};
    const float lh = font.LineHeight(60);
    struct Case {
        std::string text;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"Drift Ace", {"Drift Ace"}},
        {"short\na much longer line\nmid", {"short", "a much longer line", "mid"}},
        {"Tap anywhere\nto go downhill\n", {"Tap anywhere", "to go downhill", ""}},  // trailing break counts
        {"", {""}},
    };
    h.Frame([&] {
        for (const auto& c : cases) {
            float widest = 0;
            for (const auto& l : c.lines) widest = std::max(widest, font.LineWidth(l, 60));
            const Vec2 size = style.CalcSize(c.text);
            EXPECT_FLOAT_EQ(size.x, widest + 8) << c.text;
            EXPECT_FLOAT_EQ(size.y, lh * static_cast<float>(c.lines.size()) + 18) << c.text;
        }
    });
    // The widest line really decides: the middle line is wider than the other two.
    EXPECT_GT(font.LineWidth("a much longer line", 60), font.LineWidth("short", 60));
}

TEST(GuiMeasure, FontSizeZeroUsesTheSkinDefaultAndSkinsAreShared) {
    gui_test::GuiHarness h;
    auto skin = MakeDefaultSkin(1080);
    skin->defaultFontSize = 30;
    skin->label.fontSize = 0;
    skin->label.padding = {};
    auto same_skin = skin;  // a second screen holding the same skin
    h.Frame([&] {
        GUI::SetSkin(skin);
        const float at30 = skin->label.CalcSize("Top Scores").x;
        EXPECT_FLOAT_EQ(at30, h.gui.font().LineWidth("Top Scores", 30));
        same_skin->label.fontSize = 1080 / 12;  // one screen changes it ...
        EXPECT_FLOAT_EQ(GUI::skin()->label.CalcSize("Top Scores").x, h.gui.font().LineWidth("Top Scores", 90));
        GUI::Label({0, 0, 100, 100}, "Top Scores");  // ... and every user draws with it
    });
    ASSERT_EQ(h.commands().size(), 1u);
    EXPECT_EQ(h.commands()[0].font_size, 90);
}

TEST(GuiMeasure, CalcHeightWrapsOnlyWhenTheStyleDoes) {
    gui_test::GuiHarness h;
    GuiStyle style;
    style.fontSize = 40;
    style.padding = {10, 10, 4, 6};
    const std::string text = "one two three four five six";
    h.Frame([&] {
        const float lh = h.gui.font().LineHeight(40);
        const float one_line = h.gui.font().LineWidth(text, 40);
        EXPECT_FLOAT_EQ(style.CalcHeight(text, one_line * 0.5f + 20), lh + 10);
        style.wordWrap = true;
        const float wrapped = style.CalcHeight(text, one_line * 0.5f + 20);
        EXPECT_GE(wrapped, 2 * lh + 10);
        EXPECT_LE(wrapped, 3 * lh + 10);
        EXPECT_FLOAT_EQ(style.CalcHeight(text, one_line + 20), lh + 10);
        // Every wrapped line fits the width (a single over-long word is cut between characters).
        for (const auto& line : h.gui.font().Lines("Supercalifragilistic words", 40, true, 120))
            EXPECT_LE(h.gui.font().LineWidth(line, 40), 120) << line;
    });
}

}  // namespace
