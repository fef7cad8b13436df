// Text measurement with the real font: widest line and all lines, plus padding, the same with
// or without a window.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/gui/font.h"
#include "platform/gui/gui.h"
#include "platform/gui/gui_harness.h"
#include "support/temp_dir.h"

namespace {

using namespace engine;

TEST(GuiFont, MeasuresWithTheProjectFont) {
    auto font = Font::Default();
    ASSERT_TRUE(font->loaded())
        << "fontconfig finds a sans-serif font (fonts-dejavu-core is part of the build environment)";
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

// Emoji come from the colour emoji font (fonts-noto-color-emoji), scaled to the line, in colour.
TEST(GuiFont, EmojiAreDrawnInColourAtTheMainFontsHeight) {
    auto font = Font::Default();
    const int size = 40;
    const std::string ski = "\xF0\x9F\x8E\xBF", board = "\xF0\x9F\x8F\x82";  // the skier, the snowboarder
    for (const std::string& emoji : {ski, board}) {
        const float w = font->LineWidth(emoji, size);
        EXPECT_GT(w, 0.6f * size) << "one glyph as wide as a letter or two, not the missing-glyph box";
        EXPECT_LT(w, 2.0f * size);
        EXPECT_FLOAT_EQ(font->LineWidth("Ann" + emoji, size), font->LineWidth("Ann", size) + w);
        auto picture = font->RenderLine("Ann" + emoji, size);
        auto latin = font->RenderLine("Ann", size);
        ASSERT_TRUE(picture && latin);
        EXPECT_EQ(picture->height(), latin->height()) << "no taller than a line of the main font";
        int coloured = 0;
        const auto& px = picture->pixels();
        for (size_t i = 0; i + 3 < px.size(); i += 4)
            coloured += px[i + 3] > 128 && (std::abs(px[i] - px[i + 1]) > 40 || std::abs(px[i + 1] - px[i + 2]) > 40);
        EXPECT_GT(coloured, size * 4) << "a colour glyph, not a white silhouette";
        // Plain glyphs are pure white (they take the text's colour when drawn), colour glyphs
        // never are (they keep theirs under any text colour, the dark of a name field too).
        const int latin_w = latin->width();
        int pure_white_in_emoji = 0, off_white_in_latin = 0;
        for (int y = 0; y < picture->height(); ++y)
            for (int x = 0; x < picture->width(); ++x) {
                const uint8_t* p = &px[(static_cast<size_t>(y) * picture->width() + x) * 4];
                if (p[3] == 0) continue;
                const bool white = p[0] == 255 && p[1] == 255 && p[2] == 255;
                if (x >= latin_w) pure_white_in_emoji += white;
                else off_white_in_latin += !white;
            }
        EXPECT_EQ(pure_white_in_emoji, 0);
        EXPECT_EQ(off_white_in_latin, 0);
    }
}

// Right-to-left text is shaped and ordered: Arabic letters join (narrower than the letters
// alone), a Hebrew word reads from the right, and a fallback face keeps the main baseline.
TEST(GuiFont, RightToLeftTextIsShapedAndReadsFromTheRight) {
    auto font = Font::Default();
    const int size = 40;
    const std::string arabic = "\xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7";  // marhaba
    float alone = 0;
    for (const char* letter : {"\xd9\x85", "\xd8\xb1", "\xd8\xad", "\xd8\xa8", "\xd8\xa7"})
        alone += font->LineWidth(letter, size);
    EXPECT_LT(font->LineWidth(arabic, size), alone * 0.95f) << "joined forms";

    // Alef then bet in memory: bet is drawn on the left.
    const std::string alef = "\xd7\x90", bet = "\xd7\x91";
    auto word = font->RenderLine(alef + bet, size), first = font->RenderLine(bet, size);
    ASSERT_TRUE(word && first);
    auto alpha_column_sum = [](const Texture& t, int x) {
        int sum = 0;
        for (int y = 0; y < t.height(); ++y) sum += t.pixels()[(static_cast<size_t>(y) * t.width() + x) * 4 + 3];
        return sum;
    };
    int differing = 0;
    for (int x = 0; x < first->width() && x < word->width(); ++x)
        differing += std::abs(alpha_column_sum(*word, x) - alpha_column_sum(*first, x)) > 255;
    EXPECT_LE(differing, 2) << "the left of the word is bet";

    // A line with a fallback face is as tall as one without, so labels side by side share a
    // baseline whatever their characters.
    auto mixed = font->RenderLine("Ann\xe6\x97\xa5\xe6\x9c\xac", size), latin = font->RenderLine("Ann", size);
    ASSERT_TRUE(mixed && latin);
    EXPECT_EQ(mixed->height(), latin->height());
}

// Fonts named in advance (a build without fontconfig) serve as well; none at all is no font.
TEST(GuiFont, FixedFilesServeAndNoFileIsNoFont) {
    auto system = Font::Default();
    ASSERT_TRUE(system->loaded());
    Font fixed(FixedFontSource(
        {system->path(), "/nonexistent/font.ttf", "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc"}));
    EXPECT_TRUE(fixed.loaded());
    EXPECT_FLOAT_EQ(fixed.LineWidth("Ann", 40), system->LineWidth("Ann", 40)) << "same font, same layout";
    EXPECT_GT(fixed.LineWidth("\xe6\x97\xa5", 40), 0.85f * 40) << "the third file draws the CJK glyph";

    Font none(FixedFontSource({}));
    EXPECT_FALSE(none.loaded());
    EXPECT_FLOAT_EQ(none.LineWidth("abc", 10), 18) << "estimates";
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
