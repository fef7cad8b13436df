// Frame cost of the engine core alone: scene walks for hooks, starts, searches and tasks.
#include <benchmark/benchmark.h>

#include "platform/engine.h"

namespace {

class Spinner : public engine::ComponentOf<Spinner> {
public:
    void Update() override { transform().Rotate({0, 1, 0}); }
};

class Waiter : public engine::ComponentOf<Waiter> {
public:
    void Start() override { StartTask(Loop()); }
    engine::Task Loop() {
        for (;;) co_await engine::WaitSeconds(0.05);
    }
};

// A course-sized scene: 200 roots of 6 objects each, a spinner on every root, 100 tasks.
void BuildScene(engine::Scene& s) {
    for (int i = 0; i < 200; ++i) {
        auto& tile = s.Create("Tile");
        tile.AddComponent<Spinner>();
        if (i % 2 == 0) tile.AddComponent<Waiter>();
        for (int c = 0; c < 5; ++c) tile.AddChild("Part" + std::to_string(c));
    }
}

void BM_FrameOfCourseSizedScene(benchmark::State& state) {
    engine::Engine eng;
    eng.BuildScene(BuildScene);
    for (auto _ : state) eng.RunFrame(1.0f / 60);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FrameOfCourseSizedScene)->Unit(benchmark::kMicrosecond);

void BM_FindByNameAtEndOfScene(benchmark::State& state) {
    engine::Engine eng;
    eng.BuildScene([](engine::Scene& s) {
        BuildScene(s);
        s.Create("Player");
    });
    for (auto _ : state) benchmark::DoNotOptimize(eng.scene().Find("Player"));
}
BENCHMARK(BM_FindByNameAtEndOfScene)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
