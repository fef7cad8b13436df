// A real engine (1080 x 1920 unless asked otherwise) with the GUI module and its trace, a scripted
// pointer given in GUI pixels, and a stand-in controller that implements the menu's callback.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "game/menu_callback.h"
#include "platform/engine.h"
#include "platform/gui/gui.h"
#include "support/gui_probe.h"
#include "support/pointer_input.h"
#include "support/temp_dir.h"

namespace screens_test {

using PointerInput = testing_support::PointerInput;

// The menu's view of the controller, counting what the menu asked of it.
class FakeController : public engine::ComponentOf<FakeController>, public driftace::IMenuCallback {
public:
    void StartContinueGame() override { ++continued; }
    void EndGame() override {}
    bool IsInGame() override { return inGame; }
    void DifficultyToggle() override {}
    void ModeToggle() override {}
    bool IsAllowedToShare() override { return allowShare; }

    int continued = 0;
    bool inGame = true;
    bool allowShare = false;
};

using GuiProbe = testing_support::GuiProbe;

using Json = nlohmann::json;

class Harness {
public:
    explicit Harness(int width = 1080, int height = 1920)
        : engine_(Options(width, height)),
          gui(engine_.AddModule(std::make_shared<engine::GuiSystem>())),
          input(std::make_shared<PointerInput>(height)) {
        engine_.SetInputSource(input);
        gui.OpenTrace(dir.file("gui.jsonl"));
    }

    void Build(const std::function<void(engine::Scene&)>& builder) { engine_.BuildScene(builder); }
    // A scene with one probe whose GUI pass runs `body` in every frame.
    void BuildProbe(std::function<void()> body) {
        engine_.BuildScene([&](engine::Scene& scene) {
            probe_ = &scene.Create("Probe").AddComponent<GuiProbe>();
            probe_->body = std::move(body);
        });
    }

    // Runs one frame (1/60 s) and returns the trace lines it wrote.
    std::vector<Json> Frame(float dt = 1.0f / 60) {
        engine_.RunFrame(dt);
        std::ifstream in(dir.file("gui.jsonl"));
        std::vector<Json> out;
        size_t n = 0;
        for (std::string line; std::getline(in, line); ++n)
            if (n >= lines_read_) out.push_back(Json::parse(line));
        lines_read_ = n;
        return out;
    }
    void Frames(int n) {
        for (int i = 0; i < n; ++i) Frame();
    }

    engine::Engine& engine() { return engine_; }

private:
    static engine::Engine::Options Options(int w, int h) {
        engine::Engine::Options o;
        o.screen_width = w;
        o.screen_height = h;
        return o;
    }
    testing_support::TempDir dir;  // before the engine: the trace file outlives it
    engine::Engine engine_;
    GuiProbe* probe_ = nullptr;
    size_t lines_read_ = 0;

public:
    engine::GuiSystem& gui;
    std::shared_ptr<PointerInput> input;
};

// Trace helpers.
inline engine::Rect RectOf(const Json& line) {
    const auto& r = line["rect"];
    return {r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
}
inline engine::Rect ClipOf(const Json& line) {
    const auto& r = line["clip"];
    return {r[0].get<float>(), r[1].get<float>(), r[2].get<float>(), r[3].get<float>()};
}
// Lines of one kind (and text, when given), in trace order.
inline std::vector<Json> Widgets(const std::vector<Json>& lines, const std::string& kind) {
    std::vector<Json> out;
    for (const auto& l : lines)
        if (l["kind"] == kind) out.push_back(l);
    return out;
}
inline const Json* Find(const std::vector<Json>& lines, const std::string& kind, const std::string& text) {
    for (const auto& l : lines)
        if (l["kind"] == kind && l["text"] == text) return &l;
    return nullptr;
}
// Centre of a traced widget, for taps.
inline engine::Vec2 Centre(const Json& line) {
    const engine::Rect r = RectOf(line);
    return {r.x + r.width / 2, r.y + r.height / 2};
}

}  // namespace screens_test
