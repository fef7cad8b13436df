/*
 * Joins the engine's C++ side to the page through small JavaScript functions, with the Browser
 * methods as thin wrappers over them. State that must outlast a call lives on the Module object
 * for the JavaScript half and in function-local statics for the C++ half. Control comes in from
 * the browser for frames, visibility changes and unloading, while typed text and key flags wait on
 * the page until TakeEvents collects them. Strings from JavaScript arrive as heap copies that
 * TakeString turns into std::string and frees.
 */
#include "platform/web/browser.h"

#include <emscripten.h>
#include <emscripten/html5.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace engine {
namespace {

// clang-format off
// Every function also runs outside a page (the test programs under node): there it does nothing
// or answers as a page without the value would.
EM_JS(void, driftace_js_persist, (), {
    // Only the page mounts the data folder on IndexedDB.
    if (!Module.driftacePage) return;
    const s = Module.driftaceSync || (Module.driftaceSync = { running: false, again: false });
    if (s.running) { s.again = true; return; }
    s.running = true;
    const run = () => FS.syncfs(false, (err) => {
        if (err) console.error("DriftAce: saving to IndexedDB failed: " + err);
        if (s.again) { s.again = false; run(); } else { s.running = false; }
    });
    run();
});

// The sync record does not exist before the first persist call, which counts as idle. While a
// queued copy follows a finished one, running stays true, so the answer does not drop to 0 between
// them.
EM_JS(int, driftace_js_persisting, (), {
    const s = Module.driftaceSync;
    return s && (s.running || s.again) ? 1 : 0;
});

// The page's event queue (shell.js fills it); absent when the program runs on another page.
EM_JS(char*, driftace_js_take_text, (), {
    const q = Module.driftacePage;
    if (!q || !q.text) return 0;
    const text = q.text;
    q.text = "";
    return stringToNewUTF8(text);
});

// Packs the flags into bits and clears them in the same call, so each is reported once: back and
// enter together give 1 | 4 = 5. Several presses between two calls merge into one. The bit values
// must match the tests in TakeEvents.
EM_JS(int, driftace_js_take_flags, (), {
    const q = Module.driftacePage;
    if (!q) return 0;
    const flags = (q.back ? 1 : 0) | (q.backspace ? 2 : 0) | (q.enter ? 4 : 0) | (q.hidden ? 8 : 0);
    q.back = q.backspace = q.enter = q.hidden = 0;
    return flags;
});

EM_JS(void, driftace_js_want_keyboard, (int wanted), {
    if (Module.driftacePage && Module.driftacePage.wantKeyboard) Module.driftacePage.wantKeyboard(!!wanted);
});

// Setting a canvas's width or height clears it even when the value is unchanged, hence the
// comparison first. At a device ratio of 3 the cap gives 2, so an element 400.3 CSS pixels wide
// gets 801 pixels. The minimum of 1 keeps a collapsed element from giving a zero-sized canvas.
EM_JS(void, driftace_js_fit_canvas, (), {
    const canvas = Module.canvas;
    if (!canvas || typeof window === "undefined") return;
    // SDL sizes the element itself when it makes the window; the page's style decides instead.
    if (canvas.style.width || canvas.style.height) { canvas.style.width = ""; canvas.style.height = ""; }
    const ratio = Math.min(window.devicePixelRatio || 1, 2);
    const rect = canvas.getBoundingClientRect();
    const w = Math.max(1, Math.round(rect.width * ratio)), h = Math.max(1, Math.round(rect.height * ratio));
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
});

// Uses the same cap of 2 as driftace_js_fit_canvas; the two must change together, or the reported
// ratio no longer fits the canvas.
EM_JS(double, driftace_js_pixel_ratio, (), {
    return typeof window === "undefined" ? 1 : Math.min(window.devicePixelRatio || 1, 2);
});

EM_JS(void, driftace_js_thanks, (), {
    if (Module.driftacePage && Module.driftacePage.thanks) Module.driftacePage.thanks();
});

EM_JS(void, driftace_js_open, (const char* url), {
    if (typeof window !== "undefined") window.open(UTF8ToString(url), "_blank", "noopener");
});

EM_JS(char*, driftace_js_user_agent, (), {
    return stringToNewUTF8(typeof navigator === "undefined" ? "" : navigator.userAgent || "");
});

EM_JS(char*, driftace_js_language, (), {
    if (typeof navigator === "undefined") return stringToNewUTF8("");
    return stringToNewUTF8((navigator.languages && navigator.languages[0]) || navigator.language || "");
});

// Counts as offline only when the browser says so explicitly; a missing value means online.
EM_JS(int, driftace_js_online, (), {
    return typeof navigator !== "undefined" && navigator.onLine === false ? 0 : 1;
});
// The frame clock of FrameInterval: an animation-frame callback of its own, started at the first
// call, keeps the last timestamp and interval.
EM_JS(double, driftace_js_frame_interval, (), {
    if (!Module.driftaceFrameClock) {
        const clock = Module.driftaceFrameClock = {last: 0, interval: 0};
        // A last of 0 means no timestamp yet, so the first tick only stores its time. Ticks at
        // 1000 ms and 1016 ms leave an interval of 16, returned as 0.016 seconds.
        const tick = (t) => {
            if (clock.last) clock.interval = t - clock.last;
            clock.last = t;
            requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
    }
    return Module.driftaceFrameClock.interval / 1000;
});
// clang-format on

std::string TakeString(char* text) {
    if (!text) return {};
    std::string out(text);
    // stringToNewUTF8 allocates with malloc, so the copy must be released with free once its text
    // is in the string.
    std::free(text);
    return out;
}

struct Loop {
    std::function<bool(float)> frame;
    // Time of the previous frame in milliseconds; negative until the first frame has run.
    double last_ms = -1;
};

std::unique_ptr<Loop>& RunningLoop() {
    static std::unique_ptr<Loop> loop;
    return loop;
}

void RunOneFrame(void* arg) {
    auto* loop = static_cast<Loop*>(arg);
    const double now = emscripten_get_now();
    // The first frame has no predecessor and is given 1/60 s. Later deltas are not capped here, so
    // a long pause reaches the callback as one large delta.
    const float delta = loop->last_ms < 0 ? 1.0f / 60 : static_cast<float>((now - loop->last_ms) / 1000.0);
    loop->last_ms = now;
    if (!loop->frame(delta)) {
        emscripten_cancel_main_loop();  // the browser calls no more frames after this
        // Destroys the Loop that the local pointer refers to, so nothing may use it after this.
        RunningLoop().reset();
    }
}

std::vector<std::function<void()>>& HiddenHandlers() {
    static std::vector<std::function<void()>> handlers;
    return handlers;
}

void RunHidden() {
    // Runs the handlers in the order they were registered. Hiding and unloading both lead here, so
    // a handler must tolerate being called more than once.
    for (auto& handler : HiddenHandlers()) handler();
}

bool OnVisibility(int, const EmscriptenVisibilityChangeEvent* event, void*) {
    if (event->hidden) RunHidden();
    return false;
}

const char* OnUnload(int, const void*, void*) {
    RunHidden();
    return nullptr;  // no "leave this page?" question
}

}  // namespace

void Browser::RunLoop(std::function<bool(float delta)> frame) {
    // The static owner keeps the Loop alive after RunLoop returns, since the browser holds just a
    // raw pointer to it.
    RunningLoop() = std::make_unique<Loop>(Loop{std::move(frame)});
    // 0 frames a second: the browser's animation frames; false: the caller returns normally.
    emscripten_set_main_loop_arg(&RunOneFrame, RunningLoop().get(), 0, false);
}

double Browser::FrameInterval() { return driftace_js_frame_interval(); }

void Browser::PersistStorage() { driftace_js_persist(); }
bool Browser::persisting() { return driftace_js_persisting() != 0; }

void Browser::OnHidden(std::function<void()> hidden) {
    // An empty list means the browser callbacks are not registered yet; later handlers join the
    // list without registering them again.
    if (HiddenHandlers().empty()) {
        emscripten_set_visibilitychange_callback(nullptr, false, &OnVisibility);
        emscripten_set_beforeunload_callback(nullptr, &OnUnload);
    }
    HiddenHandlers().push_back(std::move(hidden));
}

void Browser::TakeEvents(InputState& state) {
    // Adds to the state without clearing it: text is appended and flags are only ever set to true,
    // so resetting them between frames is up to the caller.
    state.text += TakeString(driftace_js_take_text());
    const int flags = driftace_js_take_flags();
    if (flags & 1) state.key_back = true;
    if (flags & 2) state.key_backspace = true;
    if (flags & 4) state.key_return = true;
    if (flags & 8) state.focus_lost = true;
}

void Browser::WantKeyboard(bool wanted) { driftace_js_want_keyboard(wanted ? 1 : 0); }
void Browser::FitCanvas() { driftace_js_fit_canvas(); }
void Browser::CanvasSize(int& width, int& height) {
    // Zeroed first, so a canvas that cannot be found reads as 0 by 0 instead of leaving the
    // caller's old values.
    width = height = 0;
    emscripten_get_canvas_element_size("#canvas", &width, &height);
}

float Browser::PixelRatio() { return static_cast<float>(driftace_js_pixel_ratio()); }
void Browser::ShowThanks() { driftace_js_thanks(); }
void Browser::OpenUrl(const std::string& url) { driftace_js_open(url.c_str()); }
std::string Browser::UserAgent() { return TakeString(driftace_js_user_agent()); }
std::string Browser::LanguageTag() { return TakeString(driftace_js_language()); }
bool Browser::Online() { return driftace_js_online() != 0; }

}  // namespace engine
