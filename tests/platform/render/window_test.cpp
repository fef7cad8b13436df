// The window backend: refusing to open without a display, and turning window events into the
// engine's frame input (pointer in drawable pixels with y upwards, keys, text, focus, quit).
#include "platform/render/window.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "display_child.h"

namespace engine {
namespace {

// Runs in the calling process, not in a display child: with all three variables unset, SDL has no
// display to connect to, even when the caller has one.
TEST(Window, OpenWithoutADisplayFailsWithAReason) {
    // Keep the caller's environment: tests may share a process.
    auto saved = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    // Copied into strings before anything is unset, because the pointer from getenv may not
    // survive a change of the environment. An empty optional marks a variable that was not set, as
    // distinct from one set to an empty string.
    const auto display = saved("DISPLAY"), wayland = saved("WAYLAND_DISPLAY"), driver = saved("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    Window window;
    std::string error;
    const bool opened = window.Open("no display", 540, 960, error);
    // Restored before the first expectation, so the outcome of the checks can't affect the
    // environment later tests see. A variable that was absent stays absent.
    if (display) setenv("DISPLAY", display->c_str(), 1);
    if (wayland) setenv("WAYLAND_DISPLAY", wayland->c_str(), 1);
    if (driver) setenv("SDL_VIDEODRIVER", driver->c_str(), 1);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(window.isOpen());
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);  // one line for the program to print
}

// Returns void because ASSERT_EQ needs that. A failed push ends only this helper, and the calling
// test runs on. SDL copies the event into its queue, so the local may go.
void Push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }

// The modifiers travel in the event itself, since pushing an event doesn't change SDL's own
// keyboard state. The scancode stays zero: only the keysym names the key.
SDL_Event KeyEvent(SDL_Keycode key, bool repeat = false, bool up = false, Uint16 mod = KMOD_NONE) {
    SDL_Event e{};
    e.type = up ? SDL_KEYUP : SDL_KEYDOWN;
    e.key.state = up ? SDL_RELEASED : SDL_PRESSED;
    e.key.repeat = repeat ? 1 : 0;
    e.key.keysym.sym = key;
    e.key.keysym.mod = mod;
    return e;
}

// The position is in window units with y downwards, as SDL reports the mouse, not in drawable
// pixels.
SDL_Event Button(Uint32 type, int x, int y) {
    SDL_Event e{};
    e.type = type;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.button.x = x;
    e.button.y = y;
    return e;
}

// Touch positions are fractions of the window from 0 to 1, y downwards, so they need no scale from
// window to drawable size.
SDL_Event Finger(Uint32 type, SDL_FingerID id, float x, float y) {
    SDL_Event e{};
    e.type = type;
    e.tfinger.fingerId = id;
    e.tfinger.x = x;
    e.tfinger.y = y;
    return e;
}

TEST(WindowInput, EventsBecomeTheFrameInput) {
    // The parent only starts the child and checks its exit code; everything below runs in the
    // child. The string must stay equal to this test's suite and name.
    if (!::testing_support::InDisplayChild()) {
        if (!::testing_support::DisplayAvailable()) GTEST_SKIP() << "no DISPLAY and no xvfb-run";
        EXPECT_EQ(::testing_support::RunWithDisplay("WindowInput.EventsBecomeTheFrameInput"), 0);
        return;
    }
    Window window;
    std::string error;
    ASSERT_TRUE(window.Open("input", 540, 960, error)) << error;
    const float H = static_cast<float>(window.drawableHeight());
    const float W = static_cast<float>(window.drawableWidth());
    int ww = 0, wh = 0;
    SDL_GetWindowSize(SDL_GL_GetCurrentWindow(), &ww, &wh);
    // Drawable pixels per window unit, which differ from 1 on a high-density display: a drawable
    // width of 1080 for a 540 window gives 2, so a click at x = 100 is expected at 200.
    const float sx = W / ww, sy = H / wh;
    // Let the X server's own events (exposure, focus, pointer entering) pass first.
    InputState drained;
    // Gives those events 200 ms, and collects them in a separate state so that none of their flags
    // show up in the one checked below.
    for (int i = 0; i < 10; ++i) {
        SDL_Delay(20);
        window.PumpEvents(drained);
    }

    InputState s;
    Push(Button(SDL_MOUSEBUTTONDOWN, 100, 200));
    window.PumpEvents(s);
    EXPECT_TRUE(s.pointer_down);
    EXPECT_TRUE(s.pointer_held);
    EXPECT_NEAR(s.pointer.x, 100 * sx, 0.01f);
    EXPECT_NEAR(s.pointer.y, H - 200 * sy, 0.01f);  // y upwards
    s.BeginFrame();
    Push(Button(SDL_MOUSEBUTTONUP, 110, 210));
    window.PumpEvents(s);
    EXPECT_TRUE(s.pointer_up);
    EXPECT_FALSE(s.pointer_held);
    EXPECT_FALSE(s.pointer_down);

    // The first finger is the pointer; a second finger changes nothing.
    s.BeginFrame();
    // Both fingers land within one pump, so the second could overwrite the first. At a height of
    // 960 the first gives y = 240, the second would give 96.
    Push(Finger(SDL_FINGERDOWN, 7, 0.25f, 0.75f));
    Push(Finger(SDL_FINGERDOWN, 8, 0.9f, 0.9f));
    window.PumpEvents(s);
    EXPECT_TRUE(s.pointer_down);
    EXPECT_NEAR(s.pointer.x, 0.25f * W, 0.01f);
    EXPECT_NEAR(s.pointer.y, 0.25f * H, 0.01f);
    s.BeginFrame();
    Push(Finger(SDL_FINGERUP, 8, 0.9f, 0.9f));
    window.PumpEvents(s);
    EXPECT_FALSE(s.pointer_up);
    // No BeginFrame since the other finger lifted: both lifts belong to one frame, and only the
    // one with the id of the first finger releases the pointer.
    Push(Finger(SDL_FINGERUP, 7, 0.5f, 0.5f));
    window.PumpEvents(s);
    EXPECT_TRUE(s.pointer_up);
    EXPECT_FALSE(s.pointer_held);

    // Escape closes a menu on the desktop (the menu key); Backspace is the phone's back key,
    // except while a text field has the keyboard, where it and M only edit.
    struct KeyCase {
        SDL_Keycode key;
        bool repeat;
        bool text_focus;
        // Each row checks a single flag, so a key that must set one flag and leave another alone
        // takes two rows.
        bool InputState::*flag;
        bool expected;
    };
    const KeyCase keys[] = {
        {SDLK_ESCAPE, false, false, &InputState::key_menu, true},
        {SDLK_ESCAPE, false, false, &InputState::key_back, false},
        {SDLK_ESCAPE, false, true, &InputState::key_menu, true},
        {SDLK_BACKSPACE, false, false, &InputState::key_back, true},
        {SDLK_BACKSPACE, false, true, &InputState::key_back, false},
        {SDLK_BACKSPACE, false, true, &InputState::key_backspace, true},
        {SDLK_AC_BACK, false, false, &InputState::key_back, true},
        {SDLK_F1, false, false, &InputState::key_menu, true},
        {SDLK_m, false, false, &InputState::key_menu, true},
        {SDLK_m, false, true, &InputState::key_menu, false},
        {SDLK_MENU, false, false, &InputState::key_menu, true},
        {SDLK_SPACE, false, false, &InputState::key_space, true},
        {SDLK_SPACE, true, false, &InputState::key_space, false},  // a held key is one tap
        {SDLK_ESCAPE, true, false, &InputState::key_menu, false},
        {SDLK_BACKSPACE, true, false, &InputState::key_back, false},
        {SDLK_BACKSPACE, true, false, &InputState::key_backspace, true},  // deleting repeats
        {SDLK_RETURN, false, false, &InputState::key_return, true},
    };
    for (const auto& k : keys) {
        s.BeginFrame();
        // Set before the pump, which gets the text field's state only through this struct.
        s.text_focus = k.text_focus;
        Push(KeyEvent(k.key, k.repeat));
        window.PumpEvents(s);
        EXPECT_EQ(s.*k.flag, k.expected) << SDL_GetKeyName(k.key) << (k.repeat ? " (repeat)" : "")
                                         << (k.text_focus ? " (text field)" : "");
    }
    // Keeps the steps below independent of which row the table ends with.
    s.text_focus = false;

    // Focus keys step; Space and Return coming up are released presses.
    struct StepCase {
        SDL_Keycode key;
        Uint16 mod;
        int step;
    };
    for (const StepCase& c :
         {StepCase{SDLK_TAB, KMOD_NONE, 1}, StepCase{SDLK_TAB, KMOD_LSHIFT, -1}, StepCase{SDLK_DOWN, KMOD_NONE, 1},
          StepCase{SDLK_RIGHT, KMOD_NONE, 1}, StepCase{SDLK_UP, KMOD_NONE, -1}, StepCase{SDLK_LEFT, KMOD_NONE, -1}}) {
        s.BeginFrame();
        Push(KeyEvent(c.key, false, false, c.mod));
        window.PumpEvents(s);
        EXPECT_EQ(s.focus_step, c.step) << SDL_GetKeyName(c.key);
    }
    s.BeginFrame();
    // Both releases go through one pump, and neither may count as a fresh press.
    Push(KeyEvent(SDLK_SPACE, false, true));
    Push(KeyEvent(SDLK_RETURN, false, true));
    window.PumpEvents(s);
    EXPECT_TRUE(s.key_space_up && s.key_return_up);
    EXPECT_FALSE(s.key_space || s.key_return);

    s.BeginFrame();
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    SDL_strlcpy(text.text.text, "\xc3\xa9", sizeof text.text.text);  // é
    // Sent twice to show that text within a frame is appended: two characters, four UTF-8 bytes.
    Push(text);
    Push(text);
    SDL_Event focus{};
    focus.type = SDL_WINDOWEVENT;
    focus.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    Push(focus);
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    // Quitting only raises a flag, and the text and the focus loss queued before it still arrive
    // in the same frame.
    Push(quit);
    window.PumpEvents(s);
    EXPECT_EQ(s.text, "\xc3\xa9\xc3\xa9");
    EXPECT_TRUE(s.focus_lost);
    EXPECT_TRUE(s.quit);
}

}  // namespace
}  // namespace engine
