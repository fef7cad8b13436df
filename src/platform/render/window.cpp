#include "platform/render/window.h"

#ifdef __EMSCRIPTEN__
#include "platform/web/browser.h"
#else
#include "platform/render/x11_density.h"
#endif

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/render/portrait_view.h"
#include "platform/render/window_icon.h"

namespace engine {
namespace {

// Room kept free around a fitted window inside the usable area for the frame and title bar that
// the window manager adds, which SDL can only tell once the window exists.
constexpr int kFrameRoomX = 16;
constexpr int kFrameRoomY = 64;
// A stick pushed past this share of its range steps the focus once, like a D-pad press; it
// steps again only after coming back under kStickRest.
constexpr int kStickPush = 16384;
constexpr int kStickRest = 8192;

struct Placement {
    int x = SDL_WINDOWPOS_CENTERED, y = SDL_WINDOWPOS_CENTERED;
    int width = 0, height = 0;
    SDL_Rect area{};  // the usable area; empty when the platform does not tell
};

// Where a window of that size goes: inside the usable area of the primary display, centred, and
// with `fit` shrunk (keeping its shape) so that it and its frame fit.
Placement PlaceWindow(int width, int height, bool fit) {
    Placement p;
    p.width = width;
    p.height = height;
    SDL_Rect area{};
    if (SDL_GetDisplayUsableBounds(0, &area) != 0 || area.w <= 0 || area.h <= 0) return p;
    p.area = area;
    if (fit) {
        const double room_w = std::max(64, area.w - kFrameRoomX), room_h = std::max(64, area.h - kFrameRoomY);
        const double scale = std::min({1.0, room_w / width, room_h / height});
        p.width = std::max(1, static_cast<int>(std::floor(width * scale)));
        p.height = std::max(1, static_cast<int>(std::floor(height * scale)));
    }
    p.x = area.x + std::max(0, (area.w - p.width) / 2);
    p.y = area.y + std::max(0, (area.h - p.height) / 2);
    return p;
}

// Moves the window down or right when its frame would start above or left of the usable area
// (a window taller than the screen keeps its title bar, so it can still be moved).
void KeepFrameOnScreen(SDL_Window* window, const SDL_Rect& area) {
    if (area.w <= 0) return;
    int top = 0, left = 0;
    if (SDL_GetWindowBordersSize(window, &top, &left, nullptr, nullptr) != 0) top = left = 0;
    int x = 0, y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    const int nx = std::max(x, area.x + left), ny = std::max(y, area.y + top);
    if (nx != x || ny != y) SDL_SetWindowPosition(window, nx, ny);
}

// The engine's key of a pad's button: A is Space (a tap in the run, a press of the focused control
// in menus), B and Back the phone's back key, Start the menu key, the D-pad the focus keys.
bool PadKeyOf(Uint8 button, Key& key) {
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A: key = Key::Space; return true;
        case SDL_CONTROLLER_BUTTON_B:
        case SDL_CONTROLLER_BUTTON_BACK: key = Key::PhoneBack; return true;
        case SDL_CONTROLLER_BUTTON_START: key = Key::Menu; return true;
        case SDL_CONTROLLER_BUTTON_DPAD_UP: key = Key::Up; return true;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN: key = Key::Down; return true;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT: key = Key::Left; return true;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: key = Key::Right; return true;
        // The shoulders page through a list.
        case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: key = Key::PageUp; return true;
        case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: key = Key::PageDown; return true;
        default: return false;
    }
}

}  // namespace

namespace {

// The engine key of a desktop key; false for keys the engine does not read.
bool WindowKeyOf(const SDL_Keysym& sym, Key& key) {
    switch (sym.sym) {
        case SDLK_BACKSPACE: key = Key::Backspace; return true;
        case SDLK_AC_BACK: key = Key::PhoneBack; return true;
        case SDLK_ESCAPE: key = Key::Escape; return true;
        case SDLK_F1: key = Key::F1; return true;
        case SDLK_m: key = Key::M; return true;
        case SDLK_MENU:
        case SDLK_APPLICATION: key = Key::Menu; return true;
        case SDLK_SPACE: key = Key::Space; return true;
        case SDLK_RETURN:
        case SDLK_KP_ENTER: key = Key::Return; return true;
        case SDLK_UP: key = Key::Up; return true;
        case SDLK_DOWN: key = Key::Down; return true;
        case SDLK_LEFT: key = Key::Left; return true;
        case SDLK_RIGHT: key = Key::Right; return true;
        case SDLK_PAGEUP: key = Key::PageUp; return true;
        case SDLK_PAGEDOWN: key = Key::PageDown; return true;
        case SDLK_HOME: key = Key::Home; return true;
        case SDLK_END: key = Key::End; return true;
        case SDLK_TAB: key = (sym.mod & KMOD_SHIFT) ? Key::ShiftTab : Key::Tab; return true;
        default: return false;
    }
}

}  // namespace

struct Window::Impl {
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool video_initialised = false;
    int samples = 0;
    SDL_FingerID finger = 0;
    bool finger_down = false;
    bool keyboard_wanted = false;  // the page's soft keyboard was asked for
    SDL_Rect usable{};  // the usable area the window was placed in
    int windowed_width = 0, windowed_height = 0;  // the size before going full screen
    // Game controllers: the open ones, and where the left stick points (-1, 0, +1 on each axis).
    bool controllers_initialised = false;
    std::vector<SDL_GameController*> pads;
    int stick_x = 0, stick_y = 0;
    // Alt+Enter was the full-screen toggle: its Enter's release is no Return either.
    bool swallow_return_up = false;

    ~Impl() {
        for (SDL_GameController* pad : pads) SDL_GameControllerClose(pad);
        if (controllers_initialised) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        if (window && SDL_IsTextInputActive()) SDL_StopTextInput();
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        // Only the video part: audio may still be playing through its own subsystem.
        if (video_initialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool Create(const Options& o, int samples_wanted, bool shown = true) {
        SDL_GL_ResetAttributes();
#ifdef __EMSCRIPTEN__
        // WebGL 2, which is OpenGL ES 3.0; the renderer's shaders are rewritten for it.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
#else
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
#endif
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples_wanted > 0 ? 1 : 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples_wanted);
#ifdef __EMSCRIPTEN__
        // The page sizes the canvas (Browser::FitCanvas: its CSS size, at most two pixels per CSS
        // pixel); SDL's own high-density and resizing code would use the full device pixel ratio.
        Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN;
        (void)shown;
#else
        Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | (shown ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
        if (o.resizable) flags |= SDL_WINDOW_RESIZABLE;
#endif
        const Placement place = PlaceWindow(o.width, o.height, o.fit_to_screen);
        window = SDL_CreateWindow(o.title.c_str(), place.x, place.y, place.width, place.height, flags);
        if (!window) return false;
        usable = place.area;
        windowed_width = place.width;
        windowed_height = place.height;
        context = SDL_GL_CreateContext(window);
        if (!context) {
            SDL_DestroyWindow(window);
            window = nullptr;
            return false;
        }
        int buffers = 0;
        SDL_GL_GetAttribute(SDL_GL_MULTISAMPLEBUFFERS, &buffers);
        SDL_GL_GetAttribute(SDL_GL_MULTISAMPLESAMPLES, &samples);
        if (!buffers) samples = 0;
        return true;
    }

    void Close() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        context = nullptr;
        window = nullptr;
    }

    bool Software() const {
        auto get = reinterpret_cast<const GLubyte* (*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
        const auto* name = get ? reinterpret_cast<const char*>(get(GL_RENDERER)) : nullptr;
        return name && (std::strstr(name, "llvmpipe") || std::strstr(name, "softpipe"));
    }

    // Phones and browsers: a budget like a software rasteriser's (fewer shadow taps, a smaller
    // map, no multisampling) until frame times show more is affordable.
    bool InPage() const {
#ifdef __EMSCRIPTEN__
        return true;
#else
        return false;
#endif
    }

    // Window points to the portrait view's pixels, y flipped upwards.
    void DrawableSize(int& dw, int& dh) const {
#ifdef __EMSCRIPTEN__
        Browser::CanvasSize(dw, dh);
#else
        SDL_GL_GetDrawableSize(window, &dw, &dh);
#endif
    }

    Vec2 ToPointer(float wx, float wy) const {
        int ww = 1, wh = 1, dw = 1, dh = 1;
        SDL_GetWindowSize(window, &ww, &wh);
        DrawableSize(dw, dh);
        const float sx = ww > 0 ? static_cast<float>(dw) / ww : 1.0f;
        const float sy = wh > 0 ? static_cast<float>(dh) / wh : 1.0f;
        return PortraitView::Of(dw, dh).FromWindow({wx * sx, dh - wy * sy});
    }
    Vec2 FingerToPointer(float nx, float ny) const {
        int dw = 1, dh = 1;
        DrawableSize(dw, dh);
        return PortraitView::Of(dw, dh).FromWindow({nx * dw, dh - ny * dh});
    }

    void SetIcon() {
        SDL_Surface* icon = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<unsigned char*>(kWindowIconRgba),
                                                               kWindowIconWidth, kWindowIconHeight, 32,
                                                               kWindowIconWidth * 4, SDL_PIXELFORMAT_RGBA32);
        if (!icon) return;  // the window manager's default icon then
        SDL_SetWindowIcon(window, icon);
        SDL_FreeSurface(icon);
    }

    // The left stick steps the focus as the D-pad does: once per push past kStickPush.
    void PadStick(const SDL_ControllerAxisEvent& a, InputState& state) {
        int& direction = a.axis == SDL_CONTROLLER_AXIS_LEFTX ? stick_x : stick_y;
        if (a.axis != SDL_CONTROLLER_AXIS_LEFTX && a.axis != SDL_CONTROLLER_AXIS_LEFTY) return;
        const int value = a.value;
        if (std::abs(value) < kStickRest) {
            direction = 0;
            return;
        }
        const int pushed = value >= kStickPush ? 1 : value <= -kStickPush ? -1 : 0;
        if (pushed == 0 || pushed == direction) return;
        direction = pushed;
        if (a.axis == SDL_CONTROLLER_AXIS_LEFTX)
            PressKey(state, pushed > 0 ? Key::Right : Key::Left);
        else
            PressKey(state, pushed > 0 ? Key::Down : Key::Up);
    }
};

Window::Window() : impl_(std::make_unique<Impl>()) {}
Window::~Window() = default;

bool Window::Open(const std::string& title, int width, int height, std::string& error) {
    Options o;
    o.title = title;
    o.width = width;
    o.height = height;
    return Open(o, error);
}

bool Window::Open(const Options& options, std::string& error) {
    if (isOpen()) return true;
    auto fresh = std::make_unique<Impl>();
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot start the video system: ") + SDL_GetError();
        return false;
    }
    fresh->video_initialised = true;
    const char* driver = SDL_GetCurrentVideoDriver();
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    const bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
    const bool asked_for_it = asked && driver && std::strcmp(asked, driver) == 0;
    if (invisible && !options.allow_offscreen && !asked_for_it) {
        error = "no display found (set DISPLAY, run under xvfb-run, or use --headless)";
        return false;
    }
    // Touch also arrives as synthetic mouse events; the fingers are read directly instead. Set
    // before video_ready: work started there may read hints while the window is being made.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    if (options.video_ready) options.video_ready();
    bool created = false;
    if (options.msaa_samples == Options::kAutomatic && fresh->InPage()) {
        created = fresh->Create(options, 0);
    } else if (options.msaa_samples == Options::kAutomatic) {
        // Ask the driver first, from a hidden window without samples: on a software renderer it
        // is the one to keep.
        created = fresh->Create(options, 0, /*shown=*/false);
        if (created && fresh->Software()) {
            SDL_ShowWindow(fresh->window);
        } else {
            fresh->Close();
            created = fresh->Create(options, 4) || fresh->Create(options, 0);
        }
    } else {
        created =
            fresh->Create(options, options.msaa_samples) || (options.msaa_samples > 0 && fresh->Create(options, 0));
    }
    if (!created) {
        error = std::string("cannot open an OpenGL 3.3 window: ") + SDL_GetError();
        if (options.video_failed) options.video_failed();
        return false;
    }
#ifdef __EMSCRIPTEN__
    // The browser paces frames itself; typed text comes from the page's hidden input.
    Browser::FitCanvas();
#else
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    SDL_StartTextInput();
    fresh->SetIcon();
    KeepFrameOnScreen(fresh->window, fresh->usable);
    // Pads are a bonus: without the subsystem the window works as before. Pads already plugged
    // in arrive as "added" events like later ones.
    fresh->controllers_initialised = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
#endif
    impl_ = std::move(fresh);
    return true;
}

void Window::SetFullscreen(bool on) {
    if (!impl_->window || on == fullscreen()) return;
    if (on) SDL_GetWindowSize(impl_->window, &impl_->windowed_width, &impl_->windowed_height);
    SDL_SetWindowFullscreen(impl_->window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    // Back to the window's own size, also where no window manager restores it.
    if (!on && impl_->windowed_width > 0)
        SDL_SetWindowSize(impl_->window, impl_->windowed_width, impl_->windowed_height);
}

bool Window::fullscreen() const {
    return impl_->window && (SDL_GetWindowFlags(impl_->window) & SDL_WINDOW_FULLSCREEN) != 0;
}

int Window::windowedWidth() const {
    if (!impl_->window || fullscreen()) return impl_->windowed_width;
    int w = 0, h = 0;
    SDL_GetWindowSize(impl_->window, &w, &h);
    return w;
}

int Window::windowedHeight() const {
    if (!impl_->window || fullscreen()) return impl_->windowed_height;
    int w = 0, h = 0;
    SDL_GetWindowSize(impl_->window, &w, &h);
    return h;
}

void Window::ResizeWindowed(int width, int height) {
    if (!impl_->window || width <= 0 || height <= 0) return;
    const Placement place = PlaceWindow(width, height, true);
    impl_->windowed_width = place.width;
    impl_->windowed_height = place.height;
    if (fullscreen()) return;  // SDL restores this size when the window leaves full screen
    SDL_SetWindowSize(impl_->window, place.width, place.height);
    SDL_SetWindowPosition(impl_->window, place.x, place.y);
    KeepFrameOnScreen(impl_->window, place.area);
}

bool Window::isOpen() const { return impl_->window != nullptr; }

float Window::displayDpi() const {
    if (!impl_->window) return 0;
#ifdef __EMSCRIPTEN__
    // CSS pixels are 1/96 inch by definition; the canvas has PixelRatio() pixels to each.
    return 96.0f * Browser::PixelRatio();
#else
    const int display = SDL_GetWindowDisplayIndex(impl_->window);
    float diagonal = 0;
    if (display >= 0 && SDL_GetDisplayDPI(display, &diagonal, nullptr, nullptr) == 0 && diagonal > 0) return diagonal;
    // SDL reads the density from the RandR outputs; X servers whose outputs report no physical
    // size (virtual ones, some drivers) still tell the screen's size in millimetres.
    return X11ScreenDpi(impl_->window);
#endif
}

int Window::refreshRate() const {
    if (!impl_->window) return 0;
    SDL_DisplayMode mode{};
    if (SDL_GetWindowDisplayMode(impl_->window, &mode) != 0) return 0;
    return mode.refresh_rate > 0 ? mode.refresh_rate : 0;
}

int Window::drawableWidth() const {
    int w = 0, h = 0;
    Drawable(w, h);
    return w;
}

int Window::drawableHeight() const {
    int w = 0, h = 0;
    Drawable(w, h);
    return h;
}

void Window::Drawable(int& w, int& h) const {
    w = h = 0;
    if (!impl_->window) return;
#ifdef __EMSCRIPTEN__
    // The page sizes the canvas behind SDL's back (Browser::FitCanvas): its size is the truth.
    Browser::CanvasSize(w, h);
#else
    SDL_GL_GetDrawableSize(impl_->window, &w, &h);
#endif
}

int Window::msaaSamples() const { return impl_->samples; }

std::string Window::glDescription() const {
    if (!impl_->context) return {};
    auto get = reinterpret_cast<const GLubyte* (*)(GLenum)>(GlProc("glGetString"));
    if (!get) return {};
    const auto* version = reinterpret_cast<const char*>(get(GL_VERSION));
    const auto* renderer = reinterpret_cast<const char*>(get(GL_RENDERER));
    return std::string(version ? version : "?") + " on " + (renderer ? renderer : "?");
}

bool Window::softwareRenderer() const { return impl_->context && impl_->Software(); }

bool Window::inBrowser() const { return impl_->InPage(); }

void* Window::GlProc(const char* name) const { return impl_->context ? SDL_GL_GetProcAddress(name) : nullptr; }

void Window::Sample(long long /*frame*/, InputState& state) { PumpEvents(state); }

void Window::PumpEvents(InputState& state) {
    if (!impl_->window) return;
#ifdef __EMSCRIPTEN__
    Browser::FitCanvas();
    Browser::TakeEvents(state);
    if (state.text_focus != impl_->keyboard_wanted) {
        impl_->keyboard_wanted = state.text_focus;
        Browser::WantKeyboard(state.text_focus);
    }
#endif
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT: state.quit = true; break;
            case SDL_WINDOWEVENT:
                if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) state.focus_lost = true;
                if (e.window.event == SDL_WINDOWEVENT_CLOSE) state.quit = true;
                break;
            case SDL_MOUSEMOTION:
                if (e.motion.which != SDL_TOUCH_MOUSEID)
                    state.pointer = impl_->ToPointer(static_cast<float>(e.motion.x), static_cast<float>(e.motion.y));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (e.button.which == SDL_TOUCH_MOUSEID || e.button.button != SDL_BUTTON_LEFT) break;
                state.pointer = impl_->ToPointer(static_cast<float>(e.button.x), static_cast<float>(e.button.y));
                if (e.type == SDL_MOUSEBUTTONDOWN) {
                    state.pointer_down = state.pointer_held = true;
                } else {
                    state.pointer_up = true;
                    state.pointer_held = false;
                }
                break;
            case SDL_FINGERDOWN:
                if (impl_->finger_down) break;  // only the first finger is the pointer
                impl_->finger_down = true;
                impl_->finger = e.tfinger.fingerId;
                state.pointer = impl_->FingerToPointer(e.tfinger.x, e.tfinger.y);
                state.pointer_down = state.pointer_held = true;
                break;
            case SDL_FINGERMOTION:
                if (impl_->finger_down && e.tfinger.fingerId == impl_->finger)
                    state.pointer = impl_->FingerToPointer(e.tfinger.x, e.tfinger.y);
                break;
            case SDL_FINGERUP:
                if (!impl_->finger_down || e.tfinger.fingerId != impl_->finger) break;
                impl_->finger_down = false;
                state.pointer = impl_->FingerToPointer(e.tfinger.x, e.tfinger.y);
                state.pointer_up = true;
                state.pointer_held = false;
                break;
            case SDL_CONTROLLERDEVICEADDED:
                if (SDL_GameController* pad = SDL_GameControllerOpen(e.cdevice.which)) impl_->pads.push_back(pad);
                break;
            case SDL_CONTROLLERDEVICEREMOVED: {
                SDL_GameController* gone = SDL_GameControllerFromInstanceID(e.cdevice.which);
                auto& pads = impl_->pads;
                if (const auto it = std::find(pads.begin(), pads.end(), gone); gone && it != pads.end()) {
                    SDL_GameControllerClose(gone);
                    pads.erase(it);
                }
                break;
            }
            case SDL_CONTROLLERBUTTONDOWN:
            case SDL_CONTROLLERBUTTONUP: {
                Key key;
                if (!PadKeyOf(e.cbutton.button, key)) break;
                if (e.type == SDL_CONTROLLERBUTTONDOWN)
                    PressKey(state, key);
                else
                    ReleaseKey(state, key);
                break;
            }
            case SDL_CONTROLLERAXISMOTION: impl_->PadStick(e.caxis, state); break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // F11 and Alt+Enter toggle full screen; neither reaches the game.
                const SDL_Keycode sym = e.key.keysym.sym;
                const bool enter = sym == SDLK_RETURN || sym == SDLK_KP_ENTER;
                if (sym == SDLK_F11 || (e.type == SDL_KEYDOWN && enter && (e.key.keysym.mod & KMOD_ALT))) {
                    if (e.type == SDL_KEYDOWN && !e.key.repeat) SetFullscreen(!fullscreen());
                    if (enter) impl_->swallow_return_up = true;
                    break;
                }
                if (e.type == SDL_KEYUP && enter && impl_->swallow_return_up) {
                    impl_->swallow_return_up = false;
                    break;
                }
                Key key;
                if (!WindowKeyOf(e.key.keysym, key)) break;
                if (e.type == SDL_KEYDOWN)
                    PressKey(state, key, e.key.repeat != 0);
                else
                    ReleaseKey(state, key);
                break;
            }
            case SDL_TEXTINPUT: state.text += e.text.text; break;
            case SDL_MOUSEWHEEL: {
                // Wheel up (away from the user) scrolls back up; "flipped" devices report the other way.
                const float notches = static_cast<float>(e.wheel.y);
                state.wheel -= e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -notches : notches;
                break;
            }
            default: break;
        }
    }
}

void Window::Swap() {
    if (impl_->window) SDL_GL_SwapWindow(impl_->window);
}

}  // namespace engine
