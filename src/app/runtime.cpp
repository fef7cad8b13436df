#include "app/runtime.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "app/demo_scene.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/script_input.h"

namespace driftace {

const char* const kFirstScene = "Demo";

bool SetUpEngine(engine::Engine& engine, const RuntimeConfig& config, bool /*windowed*/, std::string& /*error*/) {
    engine.AttachPrefs(std::make_unique<engine::PrefStore>(config.data_dir + "/prefs.sqlite3"));
    if (config.script) engine.SetInputSource(config.script);
    engine.RegisterScene("Demo", BuildDemoScene);
    engine.LoadSceneNow(kFirstScene);
    return true;
}

int RunHeadless(const RuntimeConfig& config, std::string& error) {
    engine::Engine::Options eo;
    eo.screen_width = config.options.screen ? config.options.screen->first : 1080;
    eo.screen_height = config.options.screen ? config.options.screen->second : 1920;
    eo.seed = config.options.seed;
    engine::Engine engine(eo);
    if (!SetUpEngine(engine, config, false, error)) return 2;

    const float dt = static_cast<float>(config.options.dt);
    const auto started = std::chrono::steady_clock::now();
    for (long long frame = 0; !config.options.frames || frame < *config.options.frames; ++frame) {
        engine.RunFrame(dt);
        if (engine.quitRequested()) break;
        if (config.options.realtime) {
            std::this_thread::sleep_until(started + std::chrono::duration<double>((frame + 1) * config.options.dt));
        }
    }
    engine.prefs().Save();  // a clean quit keeps what was set
    return 0;
}

int RunWindowed(const RuntimeConfig& /*config*/, std::string& error) {
    error = "the window backend is not available in this build; run with --headless";
    return 2;
}

}  // namespace driftace
