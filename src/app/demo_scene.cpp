/*
 * Fills a scene with the engine's demo shapes and one object that carries DemoSpinner. The
 * component reads its launch count once in Start, which also begins the Spin task; OnGui shows
 * that count. The button and the rotation share only turns_: a click raises it and the task reads
 * it at its next step.
 */
#include "app/demo_scene.h"

#include "platform/engine.h"
#include "platform/gui/gui.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/prefs.h"
#include "platform/render/demo_shapes.h"

namespace driftace {
namespace {

// Counts launches in the preference store, spins its object with a task and draws a small
// immediate-mode window.
class DemoSpinner : public engine::ComponentOf<DemoSpinner> {
public:
    void Start() override {
        launches_ = engine::SaturatingAdd(engine::PlayerPrefs::GetInt("DemoLaunches", 0), 1);
        engine::PlayerPrefs::SetInt("DemoLaunches", launches_);
        engine::PlayerPrefs::Save();
        engine::Log::Line("Demo launch " + std::to_string(launches_));
        StartTask(Spin());
    }
    void OnGui() override {
        const float w = static_cast<float>(engine().screenWidth());
        const float h = static_cast<float>(engine().screenHeight());
        const engine::Rect area{w * 0.1f, h * 0.62f, w * 0.8f, h * 0.2f};
        engine::GUI::Window(
            1, area,
            [&](int) {
                engine::GUI::Label({w * 0.05f, h * 0.05f, w * 0.7f, h * 0.05f},
                                   "Launches: " + std::to_string(launches_) + "   Turns: " + std::to_string(turns_));
                // The click only changes the step size; the object itself moves in Spin, so the
                // effect can lag by up to half a second.
                if (engine::GUI::Button({w * 0.05f, h * 0.11f, w * 0.7f, h * 0.07f}, "Spin faster")) ++turns_;
            },
            "Engine demo");
    }

private:
    engine::Task Spin() {
        for (;;) {
            co_await engine::WaitSeconds(0.5);
            // turns_ is read afresh at each step: 15 about the y axis with no clicks, 45 after
            // two.
            transform().Rotate({0, 15.0f * (1 + turns_), 0});
        }
    }
    int launches_ = 0;
    int turns_ = 0;
};

}  // namespace

void BuildDemoScene(engine::Scene& scene) {
    engine::demo::BuildShapes(scene);
    scene.Create("Spinner").AddComponent<DemoSpinner>();
}

}  // namespace driftace
