// The GUI trace: one JSON line per widget drawn, screen rectangles after window offsets and
// scrolling, as the headless runner writes them.
#include <gtest/gtest.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "platform/gui/gui.h"
#include "platform/gui/gui_harness.h"
#include "support/temp_dir.h"

namespace {

using namespace engine;
using nlohmann::json;

// Parses every line as a document of its own, so a line that is not complete JSON throws and fails
// the test. A file that cannot be opened gives an empty list, which the size check in the caller
// catches.
std::vector<json> ReadTraceJson(const std::string& path) {
    std::ifstream in(path);
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
}

TEST(GuiTrace, WritesOneLinePerWidgetWithScreenRectangles) {
    testing_support::TempDir dir;
    gui_test::GuiHarness h;
    ASSERT_TRUE(h.gui.OpenTrace(dir.file("gui.jsonl")));
    auto skin = MakeDefaultSkin(1080);
    skin->label.fontSize = 0;
    skin->defaultFontSize = 33;
    // Integer division: 1080 / 14 is 77, the font_size expected of the window's button.
    skin->button.fontSize = 1080 / 14;
    skin->button.alignment = TextAnchor::MiddleCenter;
    std::string field = "Ann";
    // An empty frame adds no line to the trace, but it moves the counter on, so the widgets below
    // are drawn in frame 1.
    h.Frame([] {});
    h.Frame([&] {
        GUI::SetSkin(skin);
        // Called first but traced last, because windows are drawn after everything outside them.
        GUI::Window(
            0, {100.5f, 200, 400, 300},
            [&](int) {
                // Disabled state and tint hold for the window's contents only: the label row
                // further down is still expected enabled and white.
                GUI::SetEnabled(false);
                GUI::SetColor(Color(1, 1, 1, 2));
                GUI::Button({10, 20, 100, 40}, "Say \"hi\"\nthere");
            },
            "Title");
        GUI::BeginScrollView({50, 600, 300, 200}, {0, 40}, {0, 0, 250, 1000});
        GUI::Label({0, 100, 91.8f, 30}, "row");
        field = GUI::TextField({0, 200, 200, 40}, field, 16);
        GUI::EndScrollView();
        GUI::Box({0, 0, 1080, 100}, "");
        GUI::Toggle({0, 900, 300, 60}, true, "On");
        // A null texture still has to give an image_button line.
        GUI::Button({0, 1000, 100, 100}, std::shared_ptr<const Texture>{});
    });
    // The file is read only after the trace is closed, so the checks do not depend on when lines
    // are flushed.
    h.gui.CloseTrace();
    const auto lines = ReadTraceJson(dir.file("gui.jsonl"));
    // Draw order: everything outside windows first, then the window and its contents.
    ASSERT_EQ(lines.size(), 8u);
    std::vector<std::string> kinds;
    for (const auto& l : lines) kinds.push_back(l["kind"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"scroll_view", "label", "text_field", "box", "toggle", "image_button",
                                               "window", "button"}));
    for (const auto& l : lines) EXPECT_EQ(l["frame"], 1);

    const json& scroll = lines[0];
    EXPECT_EQ(scroll["rect"], json::parse("[50,600,300,200]"));
    EXPECT_EQ(scroll["clip"], json::parse("[0,0,1080,1920]"));
    const json& row = lines[1];
    EXPECT_EQ(row["rect"], json::parse("[50,660,91.8,30]"));  // 600 + 100 - 40, plain float text
    // The content is 1000 high in a view of 200, so a vertical bar takes its width off the right
    // of the clip. The height stays 200, as no horizontal bar is drawn.
    const float bar = skin->scrollbarSize;
    EXPECT_EQ(row["clip"], json::array({50, 600, 300 - bar, 200}));
    EXPECT_EQ(row["font_size"], 33);  // 0 -> the skin's default
    EXPECT_EQ(row["align"], "upper-left");
    EXPECT_EQ(row["tint"], json::parse("[1,1,1,1]"));
    EXPECT_EQ(row["enabled"], true);
    EXPECT_EQ(lines[2]["text"], "Ann");

    const json& window = lines[6];
    EXPECT_EQ(window["rect"], json::parse("[100.5,200,400,300]"));
    EXPECT_EQ(window["text"], "Title");
    const json& button = lines[7];
    // Window offset plus local position: 100.5 + 10 and 200 + 20.
    EXPECT_EQ(button["rect"], json::parse("[110.5,220,100,40]"));
    EXPECT_EQ(button["clip"], json::parse("[100.5,200,400,300]"));
    // The line break must be escaped in the file, or getline would have split this entry in two.
    EXPECT_EQ(button["text"], "Say \"hi\"\nthere");
    EXPECT_EQ(button["font_size"], 77);
    EXPECT_EQ(button["align"], "middle-center");
    // The tint is traced as it was set, neither capped at 1 nor halved for the disabled state,
    // which has its own key.
    EXPECT_EQ(button["tint"], json::parse("[1,1,1,2]"));
    EXPECT_EQ(button["enabled"], false);

    // The exact text of a line: keys in this order, numbers in their plain form.
    std::ifstream in(dir.file("gui.jsonl"));
    // Compared as raw text because parsed values would hide two things: key order, and whether a
    // number is written 50 or 50.0.
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(
        first,
        "{\"frame\":1,\"kind\":\"scroll_view\",\"rect\":[50.0,600.0,300.0,200.0],\"clip\":[0.0,0.0,1080.0,1920.0],"
        "\"text\":\"\",\"font_size\":0,\"align\":\"upper-left\",\"tint\":[1.0,1.0,1.0,1.0],\"enabled\":true}");
}

TEST(GuiTrace, OpenFailsForAnUnwritablePath) {
    gui_test::GuiHarness h;
    EXPECT_FALSE(h.gui.OpenTrace("/nonexistent-dir/gui.jsonl"));
    h.Frame([] { GUI::Label({0, 0, 1, 1}, "x"); });  // and the pass runs without a trace
    EXPECT_EQ(h.commands().size(), 1u);
}

}  // namespace
