#include "platform/input.h"

#include "platform/engine.h"

namespace engine {

static const InputState& Current() { return Engine::Current().input(); }

bool Input::GetPointerDown() { return Current().pointer_down || Current().key_space; }
bool Input::GetPointerHeld() { return Current().pointer_held; }
bool Input::GetPointerUp() { return Current().pointer_up; }
Vec3 Input::pointerPosition() { return {Current().pointer.x, Current().pointer.y, 0}; }
bool Input::GetBackKeyDown() { return Current().key_back; }
bool Input::GetMenuKeyDown() { return Current().key_menu; }
const InputState& Input::state() { return Current(); }

void PressKey(InputState& state, Key key, bool repeat) {
    if (key == Key::Backspace) state.key_backspace = true;  // deleting repeats while held
    if (repeat) return;
    switch (key) {
        // Backspace and M edit the text while a text field has the keyboard.
        case Key::Backspace:
            if (!state.text_focus) state.key_back = true;
            break;
        case Key::PhoneBack: state.key_back = true; break;
        case Key::M:
            if (!state.text_focus) state.key_menu = true;
            break;
        // Escape closes a menu on the desktop, so it is the menu key, like F1.
        case Key::Escape:
        case Key::F1:
        case Key::Menu: state.key_menu = true; break;
        case Key::Space: state.key_space = true; break;
        case Key::Return: state.key_return = true; break;
        // Left and right move the caret nowhere (a field edits at its end), so they step too.
        case Key::Down:
            ++state.row_step;
            ++state.focus_step;
            break;
        case Key::Up:
            --state.row_step;
            --state.focus_step;
            break;
        case Key::Right:
        case Key::Tab: ++state.focus_step; break;
        case Key::Left:
        case Key::ShiftTab: --state.focus_step; break;
        case Key::PageUp: --state.page_step; break;
        case Key::PageDown: ++state.page_step; break;
        case Key::Home: state.list_jump = -1; break;
        case Key::End: state.list_jump = 1; break;
    }
}

void ReleaseKey(InputState& state, Key key) {
    if (key == Key::Space) state.key_space_up = true;
    if (key == Key::Return) state.key_return_up = true;
}

}  // namespace engine
