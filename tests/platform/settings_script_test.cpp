// Settings files with environment overrides, input scripts, and seeded draws.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/random.h"
#include "platform/script_input.h"
#include "platform/settings.h"
#include "support/temp_dir.h"

using engine::Settings;
using testing_support::TempDir;

namespace {

Settings Schema() {
    using T = Settings::Type;
    return Settings({{"servers", "message", T::String, std::string("")},
                     {"build", "include_facebook", T::Bool, true},
                     {"graphics", "max_fps", T::Int, 5LL},
                     {"cipher", "salt", T::String, std::string(""), true}});
}

std::string Write(const TempDir& dir, const std::string& text) {
    const auto path = dir.file("s.toml");
    std::ofstream(path) << text;
    return path;
}

TEST(SettingsTest, ReadsValuesDefaultsAndEnvironmentOverrides) {
    TempDir dir;
    const auto path = Write(dir, "[servers]\nmessage = \"https://127.0.0.1:7444\"\n[cipher]\nsalt = \"Salt1234\"\n");
    setenv("DRIFTACE_BUILD_INCLUDE_FACEBOOK", "false", 1);
    Settings s = Schema();
    std::string error;
    ASSERT_TRUE(s.LoadFile(path, error)) << error;
    unsetenv("DRIFTACE_BUILD_INCLUDE_FACEBOOK");
    EXPECT_EQ(s.values().servers.message, "https://127.0.0.1:7444");
    EXPECT_FALSE(s.values().build.include_facebook);
    EXPECT_EQ(s.values().graphics.max_fps, 5);
    EXPECT_EQ(s.SecretValues(), std::vector<std::string>{"Salt1234"});
}

TEST(SettingsTest, ErrorsNameTheFileTheKeyAndTheLine) {
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"[servers]\nmessage = 3\n", ":2: key 'servers.message' must be a string"},
        {"[servers]\nmesage = \"x\"\n", ":2: unknown key 'servers.mesage'"},
        {"\n\n[nope]\nx = 1\n", ":4: unknown key 'nope.x'"},
        {"[build]\ninclude_facebook = \"yes\"\n", ":2: key 'build.include_facebook' must be a boolean"},
        {"[build\n", ":1:"},
        // Echoed names are escaped: a quoted key may hold a line break or a terminal escape.
        {"[servers]\n\"mes\\nsage\\u001b[2J\" = 1\n", ":2: unknown key 'servers.mes\\nsage\\x1b[2J'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        const auto path = Write(dir, c.text);
        Settings s = Schema();
        std::string error;
        EXPECT_FALSE(s.LoadFile(path, error));
        EXPECT_EQ(error.rfind(path, 0), 0u) << error;
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
    setenv("DRIFTACE_GRAPHICS_MAX_FPS", "many", 1);
    Settings s = Schema();
    std::string error;
    EXPECT_FALSE(s.ApplyEnvironment(error));
    EXPECT_NE(error.find("DRIFTACE_GRAPHICS_MAX_FPS"), std::string::npos);
    unsetenv("DRIFTACE_GRAPHICS_MAX_FPS");
}

// Each key of the game's schema reaches a field of its own: set alone, it changes the values,
// and no two keys change them alike (a key bound to another key's field, or to none, would).
TEST(SettingsTest, EveryKeyOfTheGameLoadsIntoAFieldOfItsOwn) {
    const Settings defaults(Settings::GameSchema());
    std::vector<Settings::Values> seen;
    for (const auto& key : Settings::GameSchema()) {
        SCOPED_TRACE(key.section + "." + key.name);
        std::string value;
        switch (key.type) {
            case Settings::Type::String: value = "\"a value\""; break;  // the same for all: fields tell them apart
            case Settings::Type::Bool: value = std::get<bool>(key.default_value) ? "false" : "true"; break;
            case Settings::Type::Int: value = std::to_string(std::get<long long>(key.default_value) + 3); break;
        }
        Settings s(Settings::GameSchema());
        std::string error;
        ASSERT_TRUE(s.LoadText("[" + key.section + "]\n" + key.name + " = " + value + "\n", "s.toml", error)) << error;
        EXPECT_FALSE(s.values() == defaults.values());
        for (const auto& other : seen) EXPECT_FALSE(s.values() == other);
        seen.push_back(s.values());
    }
    // Error lines name a key by its field, as the file spells it.
    Settings s(Settings::GameSchema());
    std::string error;
    ASSERT_TRUE(s.LoadText("\n[graphics]\nmax_fps = 30\n", "s.toml", error)) << error;
    EXPECT_EQ(s.values().graphics.max_fps, 30);
    EXPECT_EQ(s.values().graphics.msaa_samples, -1);
    EXPECT_EQ(s.KeyName(s.values().graphics.max_fps), "graphics.max_fps");
    EXPECT_EQ(s.Where(s.values().graphics.max_fps), "s.toml:3");
    EXPECT_EQ(s.Where(s.values().servers.message), "s.toml");
}

// Keys outside a partial schema read as empty, as the tests' own schemas expect; a key of the
// wrong type for its field is a programming error.
TEST(SettingsTest, APartialSchemaLeavesTheOtherFieldsEmpty) {
    const Settings s = Schema();
    EXPECT_TRUE(s.values().build.include_facebook);
    EXPECT_EQ(s.values().build.edition, "");
    EXPECT_FALSE(s.values().tracking.use_engine_tracking);
    EXPECT_EQ(s.values().graphics.msaa_samples, 0);
    EXPECT_THROW(Settings({{"graphics", "max_fps", Settings::Type::String, std::string("60")}}), std::invalid_argument);
}

TEST(ScriptInputTest, EventsArriveInTheirFramesWithYUp) {
    std::string error;
    auto script = engine::ScriptInput::Parse(
        "# a comment\n"
        "0 tap 100 200   # trailing comment\n"
        "2 key back\n"
        "2 text Ana # not a comment\n"
        "3 move 10 20\n"
        "4 key return\n"
        "5 quit\n",
        error);
    ASSERT_TRUE(script) << error;
    engine::Engine eng;  // 1080 x 1920
    engine::InputState st;
    script->Sample(0, st);
    EXPECT_TRUE(st.pointer_down && st.pointer_held);
    EXPECT_FLOAT_EQ(st.pointer.y, 1920 - 200);
    st.BeginFrame();
    script->Sample(1, st);
    EXPECT_TRUE(st.pointer_up && !st.pointer_held);
    st.BeginFrame();
    script->Sample(2, st);
    EXPECT_TRUE(st.key_back);
    EXPECT_EQ(st.text, "Ana # not a comment");
    st.BeginFrame();
    script->Sample(4, st);
    EXPECT_TRUE(st.key_return);
    st.BeginFrame();
    script->Sample(5, st);
    EXPECT_TRUE(st.quit);
}

// A script's key takes the keyboard's path: what it means depends on whether a text field has
// the keyboard, and it comes up in the next frame.
TEST(ScriptInputTest, KeysMeanWhatTheKeyboardsKeysMean) {
    struct Case {
        const char* key;
        bool text_focus;
        bool back, backspace, menu;
        int step;
    };
    const Case cases[] = {
        {"back", false, true, true, false, 0},   {"back", true, false, true, false, 0},
        {"menu", false, false, false, true, 0},  {"menu", true, false, false, true, 0},
        {"tab", false, false, false, false, 1},  {"down", false, false, false, false, 1},
        {"right", true, false, false, false, 1}, {"backtab", false, false, false, false, -1},
        {"up", false, false, false, false, -1},  {"left", false, false, false, false, -1},
    };
    engine::Engine eng;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + (c.text_focus ? " (text field)" : ""));
        std::string error;
        auto script = engine::ScriptInput::Parse(std::string("3 key ") + c.key + "\n", error);
        ASSERT_TRUE(script) << error;
        engine::InputState st;
        st.text_focus = c.text_focus;
        script->Sample(3, st);
        EXPECT_EQ(st.key_back, c.back);
        EXPECT_EQ(st.key_backspace, c.backspace);
        EXPECT_EQ(st.key_menu, c.menu);
        EXPECT_EQ(st.focus_step, c.step);
    }
    std::string error;
    auto script = engine::ScriptInput::Parse("3 key space\n3 key return\n", error);
    ASSERT_TRUE(script) << error;
    engine::InputState st;
    script->Sample(3, st);
    EXPECT_TRUE(st.key_space && st.key_return && !st.key_space_up && !st.key_return_up);
    st.BeginFrame();
    script->Sample(4, st);
    EXPECT_TRUE(!st.key_space && !st.key_return && st.key_space_up && st.key_return_up) << "released a frame later";
}

TEST(ScriptInputTest, MalformedLinesNameTheirLineNumber) {
    using namespace std::string_literals;
    const std::string bad[] = {"x tap 1 2", "0 tap 1", "0 key insert", "0 jump", "0 text", "0 down 1 two",
                               // Numbers that strtod alone would take, or that overflow what follows from them.
                               "9223372036854775807 tap 1 2", "99999999999999999999 quit", "1000000000001 quit",
                               "0 tap nan 2", "0 tap inf 2", "0 tap 1 -infinity", "0 tap 1e300 2", "0 tap 0x10 2",
                               "0 tap 1e 2", "0 move . 2", "0 move 1000001 2",
                               // Whatever follows a NUL byte would be seen by some steps and not others.
                               "0 tap 1 2\0junk"s, "0 text Ana\0Bob"s, "0 quit\0"s};
    for (const auto& line : bad) {
        SCOPED_TRACE(engine::Log::Outside(line, 200));
        std::string error;
        EXPECT_FALSE(engine::ScriptInput::Parse("0 quit\n" + line + "\n", error));
        EXPECT_EQ(error.rfind("script line 2:", 0), 0u) << error;
        EXPECT_EQ(error.find('\0'), std::string::npos);
    }
    // The limits themselves, signs, fractions and exponents in range are fine.
    std::string error;
    EXPECT_TRUE(engine::ScriptInput::Parse("1000000000000 tap -1.5 +2e3\n0 move .5 1000000\n", error)) << error;

    // A folder opens as a stream and reads as nothing: it is an error, not an empty script.
    TempDir dir;
    EXPECT_FALSE(engine::ScriptInput::Load(dir.path().string(), error));
    EXPECT_NE(error.find("(a folder)"), std::string::npos) << error;
}

TEST(RandomTest, TheSameSeedGivesTheSameDraws) {
    engine::Random a(7), b(7);
    for (int i = 0; i < 100; ++i) {
        const int x = a.Range(0, 10);
        EXPECT_EQ(x, b.Range(0, 10));
        EXPECT_GE(x, 0);
        EXPECT_LT(x, 10);
    }
    EXPECT_EQ(a.Range(3, 3), 3);
}

// The draws are fixed numbers, not whatever the standard library's distributions make of the
// generator, so a seed lays the same course on every compiler and library (desktop, browser, phone).
TEST(RandomTest, DrawsAreTheSameOnEveryBuild) {
    engine::Random r(7);
    std::vector<int> ints;
    for (int i = 0; i < 8; ++i) ints.push_back(r.Range(0, 10));
    EXPECT_EQ(ints, (std::vector<int>{5, 0, 8, 6, 1, 8, 9, 8}));
    EXPECT_FLOAT_EQ(r.Range(-5.0f, 5.0f), -2.42841935f);
    EXPECT_FLOAT_EQ(r.Range(-5.0f, 5.0f), 2.17905712f);
    EXPECT_FLOAT_EQ(r.Range(-5.0f, 5.0f), 2.55745125f);
    // The widest range and a negative one.
    EXPECT_EQ(r.Range(INT32_MIN, INT32_MAX), -937707803);
    EXPECT_EQ(r.Range(-3, -1), -2);
}

}  // namespace
