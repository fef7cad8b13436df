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
#include "support/gui_probe.h"
#include "support/pointer_input.h"

namespace gui_test {

using GuiProbe = testing_support::GuiProbe;

using NextFrameInput = testing_support::PointerInput;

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
