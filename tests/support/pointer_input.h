// Input for tests that drive the GUI: a pointer given in GUI pixels (origin top-left, y down) and
// keys, each for the next frame only; the pointer's position and held state stay until changed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/input.h"

namespace testing_support {

class PointerInput : public engine::InputSource {
public:
    explicit PointerInput(int screen_height) : height_(screen_height) {}
    void Sample(long long, engine::InputState& state) override {
        state.pointer = {x_, static_cast<float>(height_) - y_};
        state.pointer_held = held_;
        state.pointer_down = std::exchange(down_, false);
        state.pointer_up = std::exchange(up_, false);
        state.text = std::exchange(text_, {});
        state.key_backspace = std::exchange(backspace_, false);
        // A key comes up in the frame after the one it went down in.
        state.key_return_up = std::exchange(return_up_, false);
        state.key_space_up = std::exchange(space_up_, false);
        return_up_ = std::exchange(return_, false);
        space_up_ = std::exchange(space_, false);
        state.key_return = return_up_;
        state.key_space = space_up_;
        state.key_back = std::exchange(back_, false);
        state.focus_step = std::exchange(step_, 0);
        state.row_step = state.page_step = state.list_jump = 0;
        for (engine::Key k : std::exchange(keys_, {})) engine::PressKey(state, k);
        state.wheel = std::exchange(wheel_, 0.0f);
    }
    void Move(float x, float y) { x_ = x, y_ = y; }
    void Down(float x, float y) { Move(x, y), down_ = true, held_ = true; }
    void Up(float x, float y) { Move(x, y), up_ = true, held_ = false; }
    // Press and release in one frame: a click for the GUI.
    void Tap(float x, float y) { Move(x, y), down_ = up_ = true, held_ = false; }
    void Type(std::string t) { text_ += std::move(t); }
    void Backspace() { backspace_ = true; }
    void Return() { return_ = true; }
    void Space() { space_ = true; }
    void Back() { back_ = true; }
    // Tab (+1) or Shift+Tab (-1).
    void Step(int step) { step_ += step; }
    // A key as the window presses it (arrows, PageUp/PageDown, Home/End), for the next frame.
    void Press(engine::Key key) { keys_.push_back(key); }
    // Mouse wheel notches for the next frame (positive: towards the user).
    void Wheel(float notches) { wheel_ += notches; }

private:
    int height_;
    float x_ = -1, y_ = -1;
    bool held_ = false, down_ = false, up_ = false;
    bool backspace_ = false, return_ = false, space_ = false, back_ = false;
    bool return_up_ = false, space_up_ = false;
    int step_ = 0;
    std::vector<engine::Key> keys_;
    float wheel_ = 0;
    std::string text_;
};

}  // namespace testing_support
