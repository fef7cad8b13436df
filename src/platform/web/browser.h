// The page around the browser build: its frame loop, storage, device values, the soft keyboard,
// the back button, sharing and the end of a run. Only the browser build has it (src/platform/web/
// is compiled for that build alone); the rest of the engine reaches it behind its own interfaces
// (Window, PrefStore, HttpClient, Device, the social stand-in).
//
// The page (web/index.html, web/shell.js) mounts the data folder on IndexedDB before the program
// starts, holds a Web Lock so that only one tab runs a store, and keeps a queue of the events its
// hidden text input and the history's back button produce; these functions read and steer it.
#pragma once

#include <functional>
#include <string>

#include "platform/input.h"

namespace engine {

class Browser {
public:
    // Runs `frame` once per animation frame until it returns false; returns at once (the browser
    // owns the loop). `frame` gets the frame's real delta in seconds.
    static void RunLoop(std::function<bool(float delta)> frame);

    // The interval between the page's last two animation frames in seconds, by the browser's
    // own frame timestamps (0 until there were two): what a frame costs the player where the
    // drawing runs asynchronously (the picture quality controller reads it).
    static double FrameInterval();

    // Copies the data folder to IndexedDB now (after every committed save). Copies overlap
    // safely: one asked for while another runs follows it.
    static void PersistStorage();
    // Whether a copy to IndexedDB is running or waiting.
    static bool persisting();

    // Called when the page is hidden (another tab, the phone's home button) or about to unload;
    // the run pauses and saves there, because hidden pages get no frames.
    static void OnHidden(std::function<void()> hidden);

    // The events of the page since the last call: text typed into the hidden input, Backspace
    // and Enter in it, the history's back button (as the back key), the page hidden (as lost focus).
    static void TakeEvents(InputState& state);
    // Shows or hides the soft keyboard for a text field (focuses the hidden input on the next tap).
    static void WantKeyboard(bool wanted);
    // Fits the canvas's pixel size to its size on the page, at most two pixels per CSS pixel.
    static void FitCanvas();
    // Device pixels to a CSS pixel on the canvas (the device's ratio, capped at 2).
    static float PixelRatio();
    // The canvas's size in pixels (what GL draws into), as FitCanvas last set it.
    static void CanvasSize(int& width, int& height);

    // The page's "thanks for playing" state after the game quit.
    static void ShowThanks();
    // Opens `url` in a new tab or window (no access back to this page).
    static void OpenUrl(const std::string& url);

    static std::string UserAgent();
    // The browser's preferred language tag ("en-GB"), "" when it says none.
    static std::string LanguageTag();
    // navigator.onLine.
    static bool Online();
};

}  // namespace engine
