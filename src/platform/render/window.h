// The window: an SDL2 window with an OpenGL 3.3 core context (in the browser build: the page's
// canvas with WebGL 2, sized by the page), and the input source that turns its events into the
// engine's per-frame input.
//
// Pointer: the left mouse button and the first finger on a touch screen are the primary
// pointer, reported in pixels of the portrait view (portrait_view.h) with y upwards. Keys: Backspace (and the Android back
// key) -> back; Escape, F1, M and the menu key -> menu; while a text field has the keyboard,
// Backspace and M are only editing. Space, Backspace and Return also as themselves; typed text
// arrives as UTF-8. Losing the focus and closing the window are reported too.
//
// Window habits: F11 and Alt+Enter toggle full screen (the desktop's resolution, the portrait
// view letterboxed); they reach the game as no key. A game controller (SDL's game controller
// API, any number, plugged in at any time) presses the engine's keys: A is Space (a tap in the
// run, a press of the focused control in menus), B and Back the back key, Start the menu key,
// the D-pad and the left stick the focus keys (one step per push).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/input.h"

namespace engine {

class Window : public InputSource {
public:
    struct Options {
        std::string title = "DriftAce";
        int width = 540;  // window size in screen points; portrait by default
        int height = 960;
        // Shrink the size (keeping its shape) to fit the screen's usable area (without panels
        // and docks, with room for a title bar). Either way the window is placed inside that area.
        bool fit_to_screen = true;
        bool resizable = true;
        // 0 turns antialiasing off; it is dropped when unavailable. kAutomatic: 4 samples, but
        // none on a software renderer, where every sample is paid for on the CPU.
        static constexpr int kAutomatic = -1;
        int msaa_samples = kAutomatic;
        bool vsync = true;
        // SDL falls back to an invisible offscreen driver when no display is reachable. That is
        // a failure for the program ("no display"), but tests may accept it to draw anyway.
        bool allow_offscreen = false;
        // Called once SDL's video system is up, before the window is made: start-up work that
        // needs SDL started but not the window begins here and runs beside the window's creation.
        // Open sets every SDL hint it sets before this call and none while making the window.
        std::function<void()> video_ready;
        // Called when making the window fails after video_ready, before the video system stops:
        // the work begun there must be finished or stopped by then.
        std::function<void()> video_failed;
    };

    Window();
    ~Window() override;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Opens the window and makes its GL context current. On failure (no display, no OpenGL 3.3)
    // returns false with a one-line reason; the object stays closed and can be dropped.
    bool Open(const Options& options, std::string& error);
    bool Open(const std::string& title, int width, int height, std::string& error);
    bool isOpen() const;

    // Size of the GL drawable in pixels (larger than the window on high-density screens).
    int drawableWidth() const;
    int drawableHeight() const;
    // Dots per inch (diagonal) of the display the window is on; 0 when the platform does not say.
    float displayDpi() const;
    // Refresh rate of the display the window is on, in Hz; 0 when the platform does not say.
    int refreshRate() const;
    // Multisample count actually granted (0 without antialiasing).
    int msaaSamples() const;
    // "4.5 (Core Profile) Mesa ..." and the like, for the log.
    std::string glDescription() const;
    // True when GL_RENDERER names a software rasteriser (llvmpipe, softpipe).
    bool softwareRenderer() const;
    // True in the browser build: the canvas of a page, on WebGL 2 (OpenGL ES 3.0), on any device
    // from a phone to a desktop, so drawing starts from a phone's budget.
    bool inBrowser() const;

    // Full screen at the desktop's resolution, or back to the window it was.
    void SetFullscreen(bool on);
    bool fullscreen() const;
    // Size in screen points while not full screen: what a next launch may restore.
    int windowedWidth() const;
    int windowedHeight() const;
    // Gives the (not full screen) window this size, fitted to the screen as a new window is, and
    // centres it in the usable area.
    void ResizeWindowed(int width, int height);

    // Reads all pending window events into `state` (edges of this frame, held state, position).
    void PumpEvents(InputState& state);
    // InputSource: PumpEvents once per frame.
    void Sample(long long frame, InputState& state) override;
    // Shows the frame drawn since the last call.
    void Swap();
    // Loads an OpenGL entry point of the current context (nullptr when absent).
    void* GlProc(const char* name) const;

private:
    void Drawable(int& w, int& h) const;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
