// Frame cost of the whole game, headless: a 60 s autopilot run (from its first tap, after the
// splash and the popups) followed by 30 s of the collapse, at the fixed 1/60 s frame delta.
// Reports the median and the 99th percentile of the wall time per frame in microseconds, the
// frames of each phase and the peak resident memory of the process.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "app/assembly.h"
#include "app/autopilot.h"
#include "app/settings_schema.h"
#include "game/main_script.h"
#include "game/player_script.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "scene/game_scene.h"

namespace {

double Percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5));
    return v[i];
}

void BM_AutopilotRunAndCollapse(benchmark::State& state) {
    engine::Log::SetStderr(false);
    const engine::Settings settings = driftace::MakeSettings();
    engine::Settings::SetCurrent(&settings);
    std::vector<double> run_us, collapse_us;
    long long run_frames = 0, collapse_frames = 0;
    for (auto _ : state) {
        engine::Engine::Options eo;
        eo.seed = 1;
        engine::Engine e(eo);
        driftace::AssembleEngine(e, {});
        auto bot = std::make_shared<driftace::Autopilot>(60.0, nullptr);
        e.SetInputSource(bot);
        e.LoadSceneNow(driftace::scene_values::kSceneName);

        auto frame = [&](std::vector<double>& out) {
            const auto t0 = std::chrono::steady_clock::now();
            e.RunFrame(1.0f / 60.0f);
            out.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        };
        // The run: until the bot has let go and the rider is down (at most 90 s of frames).
        for (int i = 0; i < 90 * 60; ++i) {
            frame(run_us);
            ++run_frames;
            const auto* p = driftace::MainScript::playerScript().get();
            if (bot->stats().stopped && p && p->isDead) break;
        }
        for (int i = 0; i < 30 * 60; ++i, ++collapse_frames) frame(collapse_us);
    }
    std::vector<double> all = run_us;
    all.insert(all.end(), collapse_us.begin(), collapse_us.end());
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["median_us"] = Percentile(all, 0.5);
    state.counters["p99_us"] = Percentile(all, 0.99);
    state.counters["run_median_us"] = Percentile(run_us, 0.5);
    state.counters["run_p99_us"] = Percentile(run_us, 0.99);
    state.counters["collapse_median_us"] = Percentile(collapse_us, 0.5);
    state.counters["collapse_p99_us"] = Percentile(collapse_us, 0.99);
    state.counters["run_frames"] = static_cast<double>(run_frames);
    state.counters["collapse_frames"] = static_cast<double>(collapse_frames);
    state.counters["peak_rss_MiB"] = usage.ru_maxrss / 1024.0;
    engine::Settings::SetCurrent(nullptr);
}
BENCHMARK(BM_AutopilotRunAndCollapse)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
