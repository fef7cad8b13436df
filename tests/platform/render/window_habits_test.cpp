// The window's desktop habits: placed inside the screen's usable area (fitted to it unless a size
// was asked for), full screen on F11 and Alt+Enter, the program's icon, and a game controller
// that moves the pointer, presses with A and gives the back and menu keys.
#include <SDL.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "display_child.h"
#include "platform/render/window.h"
#include "platform/render/window_icon.h"

namespace engine {
namespace {

// Runs `test` again in a child with a virtual screen of that size (a laptop's 1366x768 here),
// whatever display the caller has.
int RunOnVirtualScreen(const std::string& test, const char* geometry) {
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string cmd = std::string("env DRIFTACE_DISPLAY_CHILD=1 ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" ") +
                            "xvfb-run -a -s '-screen 0 " + geometry + "' '" + self + "' --gtest_filter=" + test;
    return std::system(cmd.c_str());
}

#define IN_VIRTUAL_SCREEN(test, geometry)                                                             \
    if (!::testing_support::InDisplayChild()) {                                                       \
        if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xvfb-run"; \
        EXPECT_EQ(RunOnVirtualScreen(test, geometry), 0);                                             \
        return;                                                                                       \
    }

void Drain(Window& window, int rounds = 10) {
    InputState s;
    for (int i = 0; i < rounds; ++i) {
        SDL_Delay(10);
        window.PumpEvents(s);
    }
}

struct WindowFrame {
    int x = 0, y = 0, w = 0, h = 0;
};

WindowFrame Geometry() {
    WindowFrame f;
    SDL_Window* w = SDL_GL_GetCurrentWindow();
    SDL_GetWindowPosition(w, &f.x, &f.y);
    SDL_GetWindowSize(w, &f.w, &f.h);
    return f;
}

TEST(WindowHabits, TheWindowFitsTheUsableAreaAndTogglesFullScreen) {
    IN_VIRTUAL_SCREEN("WindowHabits.TheWindowFitsTheUsableAreaAndTogglesFullScreen", "1366x768x24");
    // The portrait default on a 768-pixel screen: shrunk to fit with room for a title bar, same
    // shape, and never above the top of the screen (centring alone would put it at y = -96).
    {
        Window window;
        std::string error;
        ASSERT_TRUE(window.Open("fit", 540, 960, error)) << error;
        Drain(window);
        const WindowFrame f = Geometry();
        EXPECT_GE(f.y, 0);
        EXPECT_LE(f.y + f.h, 768);
        EXPECT_LE(f.h, 768 - 48);
        EXPECT_NEAR(static_cast<double>(f.w) / f.h, 540.0 / 960.0, 0.01);
        EXPECT_EQ(window.windowedWidth(), f.w);

        // A remembered size larger than this screen is fitted the same way.
        window.ResizeWindowed(1080, 1920);
        Drain(window);
        const WindowFrame g = Geometry();
        EXPECT_EQ(g.h, f.h);
        EXPECT_GE(g.y, 0);

        // F11 and Alt+Enter toggle full screen and reach the game as no key; Enter alone is Enter.
        struct Toggle {
            SDL_Keycode key;
            Uint16 mod;
            bool fullscreen_after, key_return;
        };
        const Toggle toggles[] = {
            {SDLK_F11, KMOD_NONE, true, false},
            {SDLK_RETURN, KMOD_LALT, false, false},
            {SDLK_RETURN, KMOD_NONE, false, true},
            {SDLK_KP_ENTER, KMOD_RALT, true, false},
            {SDLK_F11, KMOD_NONE, false, false},
        };
        for (const Toggle& t : toggles) {
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.state = SDL_PRESSED;
            e.key.keysym.sym = t.key;
            e.key.keysym.mod = t.mod;
            ASSERT_EQ(SDL_PushEvent(&e), 1);
            InputState s;
            window.PumpEvents(s);
            EXPECT_EQ(window.fullscreen(), t.fullscreen_after) << SDL_GetKeyName(t.key) << " mod " << t.mod;
            EXPECT_EQ(s.key_return, t.key_return) << SDL_GetKeyName(t.key) << " mod " << t.mod;
            // The size a next launch restores is the window's, never the screen's.
            EXPECT_EQ(window.windowedHeight(), g.h);
            Drain(window, 3);
        }
    }
    // A size asked for is kept (a 960-pixel window is taller than this screen), but the window
    // still starts inside the screen.
    {
        Window window;
        Window::Options o;
        o.fit_to_screen = false;
        std::string error;
        ASSERT_TRUE(window.Open(o, error)) << error;
        Drain(window);
        const WindowFrame f = Geometry();
        EXPECT_EQ(f.h, 960);
        EXPECT_GE(f.y, 0);
        EXPECT_GE(f.x, 0);
    }
}

// _NET_WM_ICON holds the width, the height and then one ARGB value a pixel. The child's virtual
// screen has no window manager, so the root's only child with that property is this window.
TEST(WindowHabits, TheWindowCarriesTheProgramsIcon) {
    IN_VIRTUAL_SCREEN("WindowHabits.TheWindowCarriesTheProgramsIcon", "1280x1024x24");
    Window window;
    std::string error;
    ASSERT_TRUE(window.Open("icon", 270, 480, error)) << error;
    Drain(window);
    // SDL loads Xlib itself; the test borrows it rather than linking it (its macros would clash
    // with GoogleTest's names).
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (!xlib) GTEST_SKIP() << "not on X11";
    using OpenDisplayFn = void* (*)(const char*);
    using RootFn = unsigned long (*)(void*);
    using InternAtomFn = unsigned long (*)(void*, const char*, int);
    using QueryTreeFn = int (*)(void*, unsigned long, unsigned long*, unsigned long*, unsigned long**, unsigned*);
    using GetPropertyFn = int (*)(void*, unsigned long, unsigned long, long, long, int, unsigned long,
                                  unsigned long*, int*, unsigned long*, unsigned long*, unsigned char**);
    using FreeFn = int (*)(void*);
    auto open_display = reinterpret_cast<OpenDisplayFn>(dlsym(xlib, "XOpenDisplay"));
    auto root_of = reinterpret_cast<RootFn>(dlsym(xlib, "XDefaultRootWindow"));
    auto intern = reinterpret_cast<InternAtomFn>(dlsym(xlib, "XInternAtom"));
    auto query_tree = reinterpret_cast<QueryTreeFn>(dlsym(xlib, "XQueryTree"));
    auto get_property = reinterpret_cast<GetPropertyFn>(dlsym(xlib, "XGetWindowProperty"));
    auto x_free = reinterpret_cast<FreeFn>(dlsym(xlib, "XFree"));
    auto close_display = reinterpret_cast<FreeFn>(dlsym(xlib, "XCloseDisplay"));
    ASSERT_TRUE(open_display && root_of && intern && query_tree && get_property && x_free && close_display);
    void* display = open_display(nullptr);
    ASSERT_NE(display, nullptr);
    const unsigned long atom = intern(display, "_NET_WM_ICON", 0);
    unsigned long root = 0, parent = 0, *children = nullptr;
    unsigned child_count = 0;
    ASSERT_NE(query_tree(display, root_of(display), &root, &parent, &children, &child_count), 0);
    unsigned long count = 0;
    unsigned char* data = nullptr;
    for (unsigned i = 0; i < child_count && !data; ++i) {
        unsigned long type = 0, after = 0;
        int format = 0;
        get_property(display, children[i], atom, 0, 1 << 20, 0, 0 /* any type */, &type, &format, &count, &after,
                     &data);
        if (data && count == 0) {
            x_free(data);
            data = nullptr;
        }
    }
    if (children) x_free(children);
    ASSERT_NE(data, nullptr) << "no window carries _NET_WM_ICON";
    const auto* values = reinterpret_cast<const unsigned long*>(data);  // 32-bit items come as longs
    ASSERT_GE(count, 2u);
    EXPECT_EQ(values[0], static_cast<unsigned long>(kWindowIconWidth));
    EXPECT_EQ(values[1], static_cast<unsigned long>(kWindowIconHeight));
    const size_t pixels = static_cast<size_t>(kWindowIconWidth) * kWindowIconHeight;
    ASSERT_EQ(count, 2 + pixels);
    // Pixels as the icon has them, R, G, B, A turned into ARGB.
    for (size_t i : {pixels / 2 + kWindowIconWidth / 2, pixels / 3, size_t{0}}) {
        const unsigned char* px = kWindowIconRgba + i * 4;
        const unsigned long argb = (static_cast<unsigned long>(px[3]) << 24) | (static_cast<unsigned long>(px[0]) << 16) |
                                   (static_cast<unsigned long>(px[1]) << 8) | px[2];
        EXPECT_EQ(values[2 + i] & 0xFFFFFFFFul, argb) << "pixel " << i;
    }
    x_free(data);
    close_display(display);
}

// A virtual controller (SDL's own, as a real pad arrives): plugged in while the window is open.
TEST(WindowHabits, AGameControllerPressesTheKeysOfTapBackMenuAndFocus) {
    IN_VIRTUAL_SCREEN("WindowHabits.AGameControllerPressesTheKeysOfTapBackMenuAndFocus", "1280x1024x24");
    Window window;
    std::string error;
    ASSERT_TRUE(window.Open("pad", 540, 960, error)) << error;
    Drain(window);

    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
    desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
    desc.name = "DriftAce test pad";
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(index, 0) << SDL_GetError();
    SDL_Joystick* stick = SDL_JoystickOpen(index);
    ASSERT_NE(stick, nullptr) << SDL_GetError();
    Drain(window);

    auto press = [&](SDL_GameControllerButton button, bool down) {
        SDL_JoystickSetVirtualButton(stick, button, down ? 1 : 0);
        InputState s;
        window.PumpEvents(s);
        return s;
    };
    // A is Space: down taps (the run) and up presses the focused control (menus act on release).
    InputState s = press(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_TRUE(s.key_space);
    EXPECT_FALSE(s.key_space_up);
    s = press(SDL_CONTROLLER_BUTTON_A, false);
    EXPECT_TRUE(s.key_space_up);
    EXPECT_FALSE(s.key_space);

    struct PadCase {
        SDL_GameControllerButton button;
        bool InputState::*flag;  // or the focus step
        int step;
    };
    for (const PadCase& k : {PadCase{SDL_CONTROLLER_BUTTON_B, &InputState::key_back, 0},
                             PadCase{SDL_CONTROLLER_BUTTON_BACK, &InputState::key_back, 0},
                             PadCase{SDL_CONTROLLER_BUTTON_START, &InputState::key_menu, 0},
                             PadCase{SDL_CONTROLLER_BUTTON_DPAD_DOWN, nullptr, 1},
                             PadCase{SDL_CONTROLLER_BUTTON_DPAD_RIGHT, nullptr, 1},
                             PadCase{SDL_CONTROLLER_BUTTON_DPAD_UP, nullptr, -1}}) {
        SCOPED_TRACE(SDL_GameControllerGetStringForButton(k.button));
        const InputState down = press(k.button, true);
        if (k.flag) {
            EXPECT_TRUE(down.*k.flag);
        }
        EXPECT_EQ(down.focus_step, k.step);
        const InputState up = press(k.button, false);
        if (k.flag) {
            EXPECT_FALSE(up.*k.flag);
        }
        EXPECT_EQ(up.focus_step, 0);
    }

    // The left stick steps once per push: held down it is one step, not one per frame.
    auto tilt = [&](SDL_GameControllerAxis axis, Sint16 value) {
        SDL_JoystickSetVirtualAxis(stick, axis, value);
        InputState t;
        for (int i = 0; i < 3; ++i) {
            SDL_Delay(5);
            window.PumpEvents(t);
        }
        return t.focus_step;
    };
    EXPECT_EQ(tilt(SDL_CONTROLLER_AXIS_LEFTY, 32767), 1);
    EXPECT_EQ(tilt(SDL_CONTROLLER_AXIS_LEFTY, 30000), 0);  // still pushed
    EXPECT_EQ(tilt(SDL_CONTROLLER_AXIS_LEFTY, 0), 0);
    EXPECT_EQ(tilt(SDL_CONTROLLER_AXIS_LEFTY, -32768), -1);
    EXPECT_EQ(tilt(SDL_CONTROLLER_AXIS_LEFTY, 0), 0);
    EXPECT_EQ(tilt(SDL_CONTROLLER_AXIS_LEFTX, -20000), -1);
    EXPECT_EQ(tilt(SDL_CONTROLLER_AXIS_LEFTX, 4000), 0);  // at rest again

    // Unplugged: its buttons are gone, and the window keeps working.
    SDL_JoystickClose(stick);
    SDL_JoystickDetachVirtual(index);
    Drain(window);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = SDLK_ESCAPE;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    InputState after;
    window.PumpEvents(after);
    EXPECT_TRUE(after.key_menu);
}

}  // namespace
}  // namespace engine
