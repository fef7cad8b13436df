// A real engine with the GUI module and one component whose GUI pass runs a test's widgets.
// Input is given in GUI pixels (origin top-left, y down) for the next frame only, except the
// pointer position and held state, which stay until changed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/engine.h"
#include "platform/gui/gui.h"

namespace gui_test {

class GuiProbe : public engine::ComponentOf<GuiProbe> {
public:
    std::function<void()> body;
    void OnGui() override {
        if (body) body();
    }
};

class NextFrameInput : public engine::InputSource {
public:
    explicit NextFrameInput(int screen_height) : height_(screen_height) {}
    void Sample(long long, engine::InputState& state) override {
        state.pointer = {x_, static_cast<float>(height_) - y_};
        state.pointer_held = held_;
        state.pointer_down = std::exchange(down_, false);
        state.pointer_up = std::exchange(up_, false);
        state.text = std::exchange(text_, {});
        state.key_backspace = std::exchange(backspace_, false);
        state.key_return = std::exchange(return_, false);
        state.key_space = std::exchange(space_, false);
    }
    void Move(float x, float y) { x_ = x, y_ = y; }
    void Down(float x, float y) { Move(x, y), down_ = true, held_ = true; }
    void Up(float x, float y) { Move(x, y), up_ = true, held_ = false; }
    void Type(std::string t) { text_ += t; }
    void Backspace() { backspace_ = true; }
    void Return() { return_ = true; }
    void Space() { space_ = true; }

private:
    int height_;
    float x_ = -1, y_ = -1;
    bool held_ = false, down_ = false, up_ = false, backspace_ = false, return_ = false, space_ = false;
    std::string text_;
};

class GuiHarness {
public:
    explicit GuiHarness(int width = 1080, int height = 1920)
        : engine_(Options(width, height)),
          gui(engine_.AddModule(std::make_shared<engine::GuiSystem>())),
          input(std::make_shared<NextFrameInput>(height)) {
        engine_.SetInputSource(input);
        engine_.BuildScene([this](engine::Scene& scene) { probe_ = &scene.Create("Probe").AddComponent<GuiProbe>(); });
    }

    // One frame whose GUI pass runs `body`.
    void Frame(std::function<void()> body) {
        probe_->body = std::move(body);
        engine_.RunFrame(1.0f / 60);
    }
    const std::vector<engine::DrawCommand>& commands() { return engine_.guiLayer().commands(); }
    engine::Engine& engine() { return engine_; }

private:
    static engine::Engine::Options Options(int w, int h) {
        engine::Engine::Options o;
        o.screen_width = w;
        o.screen_height = h;
        return o;
    }
    engine::Engine engine_;
    GuiProbe* probe_ = nullptr;  // owned by the scene, which lives as long as the engine

public:
    engine::GuiSystem& gui;
    std::shared_ptr<NextFrameInput> input;
};

}  // namespace gui_test
