// Input of one frame: the primary pointer (mouse or touch), the back and menu keys, typed text.
// The pointer position is in screen pixels with y upwards (the GUI converts to y downwards).
// Space counts as the primary pointer going down at its current position for the game only.
#pragma once

#include <string>

#include "platform/math.h"

namespace engine {

struct InputState {
    // Raw pointer, as the GUI sees it.
    bool pointer_down = false;  // went down this frame
    bool pointer_up = false;    // went up this frame
    bool pointer_held = false;  // is down at the end of the frame
    Vec2 pointer{};             // screen pixels, origin bottom-left
    // Keys that went down this frame.
    bool key_back = false;
    bool key_menu = false;
    bool key_space = false;
    bool key_backspace = false;
    bool key_return = false;
    // Space or Return went up this frame (controls that act on release).
    bool key_space_up = false;
    bool key_return_up = false;
    // Keyboard focus steps this frame: +1 next (Tab, Down, Right), -1 previous (Shift+Tab, Up,
    // Left); the sum of the frame's presses.
    int focus_step = 0;
    // Lists: rows stepped by Up (-1) and Down (+1) (also counted in focus_step; a list that
    // takes them takes them out of the focus step, GUI::TakeRowSteps), pages by PageUp (-1) and
    // PageDown (+1), and a jump to the first (Home, -1) or last (End, +1) row.
    int row_step = 0;
    int page_step = 0;
    int list_jump = 0;
    // The mouse wheel this frame, in notches: positive turned towards the user (the content moves
    // up and later rows come into view).
    float wheel = 0;
    // Text typed this frame (UTF-8).
    std::string text;
    // The window lost the input focus this frame.
    bool focus_lost = false;
    // The user asked to close the window or the script said quit.
    bool quit = false;
    // A GUI text field has the keyboard (kept across frames, set by the GUI after each pass):
    // letters typed then are text, so the M key does not count as the menu key.
    bool text_focus = false;

    // Clears the per-frame edges; keeps the held state and the position.
    void BeginFrame() {
        pointer_down = pointer_up = false;
        key_back = key_menu = key_space = key_backspace = key_return = false;
        key_space_up = key_return_up = false;
        focus_step = row_step = page_step = list_jump = 0;
        wheel = 0;
        text.clear();
        focus_lost = quit = false;
    }
};

// The keys the engine reads. A window, a script and a gamepad all press them through PressKey
// and ReleaseKey, so a replayed key does what the real key did (Backspace edits a text field
// that has the keyboard, and is the back key only otherwise).
enum class Key {
    Backspace,  // the desktop's back key
    PhoneBack,  // a phone's back key: always the back key
    Escape,     // the menu key on the desktop
    F1,
    M,
    Menu,
    Space,
    Return,
    Up,
    Down,
    Left,
    Right,
    Tab,
    ShiftTab,
    PageUp,
    PageDown,
    Home,
    End,
};
// `repeat`: the key is held and the system repeats it (only Backspace acts on repeats, deleting).
void PressKey(InputState& state, Key key, bool repeat = false);
void ReleaseKey(InputState& state, Key key);

// Fills the input of each frame: a window's event queue, a script, or a bot.
class InputSource {
public:
    virtual ~InputSource() = default;
    // Called once at the start of `frame` with last frame's state (edges already cleared).
    virtual void Sample(long long frame, InputState& state) = 0;
};

// Game-side view of the current engine's input.
class Input {
public:
    // Primary pointer went down this frame (Space counts, at the pointer's position).
    static bool GetPointerDown();
    static bool GetPointerHeld();
    static bool GetPointerUp();
    // Screen pixels, y upwards.
    static Vec3 pointerPosition();
    static bool GetBackKeyDown();
    static bool GetMenuKeyDown();
    static const InputState& state();
};

}  // namespace engine
