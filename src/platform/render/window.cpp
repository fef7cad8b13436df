#include "platform/render/window.h"

#include "platform/render/x11_density.h"

#include <SDL.h>
#include <SDL_opengl.h>

#include <cstdlib>
#include <cstring>

#include "platform/render/portrait_view.h"

namespace engine {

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

    ~Impl() {
        if (window && SDL_IsTextInputActive()) SDL_StopTextInput();
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        // Only the video part: audio may still be playing through its own subsystem.
        if (video_initialised) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    bool Create(const Options& o, int samples_wanted, bool shown = true) {
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, samples_wanted > 0 ? 1 : 0);
        SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, samples_wanted);
        Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI | (shown ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN);
        if (o.resizable) flags |= SDL_WINDOW_RESIZABLE;
        window =
            SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, o.width, o.height, flags);
        if (!window) return false;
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

    // Window points to the portrait view's pixels, y flipped upwards.
    Vec2 ToPointer(float wx, float wy) const {
        int ww = 1, wh = 1, dw = 1, dh = 1;
        SDL_GetWindowSize(window, &ww, &wh);
        SDL_GL_GetDrawableSize(window, &dw, &dh);
        const float sx = ww > 0 ? static_cast<float>(dw) / ww : 1.0f;
        const float sy = wh > 0 ? static_cast<float>(dh) / wh : 1.0f;
        return PortraitView::Of(dw, dh).FromWindow({wx * sx, dh - wy * sy});
    }
    Vec2 FingerToPointer(float nx, float ny) const {
        int dw = 1, dh = 1;
        SDL_GL_GetDrawableSize(window, &dw, &dh);
        return PortraitView::Of(dw, dh).FromWindow({nx * dw, dh - ny * dh});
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
    if (options.msaa_samples == Options::kAutomatic) {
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
    SDL_GL_SetSwapInterval(options.vsync ? 1 : 0);
    SDL_StartTextInput();
    impl_ = std::move(fresh);
    return true;
}

bool Window::isOpen() const { return impl_->window != nullptr; }

float Window::displayDpi() const {
    if (!impl_->window) return 0;
    const int display = SDL_GetWindowDisplayIndex(impl_->window);
    float diagonal = 0;
    if (display >= 0 && SDL_GetDisplayDPI(display, &diagonal, nullptr, nullptr) == 0 && diagonal > 0) return diagonal;
    // SDL reads the density from the RandR outputs; X servers whose outputs report no physical
    // size (virtual ones, some drivers) still tell the screen's size in millimetres.
    return X11ScreenDpi(impl_->window);
}

int Window::drawableWidth() const {
    int w = 0, h = 0;
    if (impl_->window) SDL_GL_GetDrawableSize(impl_->window, &w, &h);
    return w;
}

int Window::drawableHeight() const {
    int w = 0, h = 0;
    if (impl_->window) SDL_GL_GetDrawableSize(impl_->window, &w, &h);
    return h;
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

void* Window::GlProc(const char* name) const { return impl_->context ? SDL_GL_GetProcAddress(name) : nullptr; }

void Window::Sample(long long /*frame*/, InputState& state) { PumpEvents(state); }

void Window::PumpEvents(InputState& state) {
    if (!impl_->window) return;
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
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                Key key;
                if (!WindowKeyOf(e.key.keysym, key)) break;
                if (e.type == SDL_KEYDOWN)
                    PressKey(state, key, e.key.repeat != 0);
                else
                    ReleaseKey(state, key);
                break;
            }
            case SDL_TEXTINPUT: state.text += e.text.text; break;
            default: break;
        }
    }
}

void Window::Swap() {
    if (impl_->window) SDL_GL_SwapWindow(impl_->window);
}

}  // namespace engine
