#include "app/demo_scene.h"

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/prefs.h"

namespace driftace {
namespace {

// Counts launches in the preference store and spins its object with a task.
class DemoSpinner : public engine::ComponentOf<DemoSpinner> {
public:
    void Start() override {
        const int launches = engine::PlayerPrefs::GetInt("DemoLaunches", 0) + 1;
        engine::PlayerPrefs::SetInt("DemoLaunches", launches);
        engine::PlayerPrefs::Save();
        engine::Log::Line("Demo launch " + std::to_string(launches));
        StartTask(Spin());
    }

private:
    engine::Task Spin() {
        for (;;) {
            co_await engine::WaitSeconds(0.5);
            transform().Rotate({0, 45, 0});
        }
    }
};

}  // namespace

void BuildDemoScene(engine::Scene& scene) {
    auto& spinner = scene.Create("Spinner");
    spinner.AddComponent<DemoSpinner>();
    spinner.transform().SetPosition({0, 1, 0});
}

}  // namespace driftace
