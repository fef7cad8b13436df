// Frame cost of the physics module with a landslide-sized load: 300 dynamic spheres tumbling
// down a slope of 200 static boxes. Spheres that fall off the bottom are put back at the top
// with their speed capped, as the game's boulders are, so the load never settles. One frame is
// one 0.02 s step; the figure to read is the median time per frame.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/engine.h"
#include "platform/physics/physics.h"

namespace {

using engine::BoxCollider;
using engine::ComponentOf;
using engine::Engine;
using engine::PhysicsWorld;
using engine::Rigidbody;
using engine::Scene;
using engine::SphereCollider;
using engine::Vec3;

// Sends a sphere that fell below the slope back to the top, keeping at most 16 units/s.
class Recycle : public ComponentOf<Recycle> {
public:
    explicit Recycle(Vec3 top) : top_(top) {}
    void Update() override {
        if (transform().position().y > -8) return;
        transform().SetPosition(top_);
        auto* rb = gameObject().GetComponent<Rigidbody>();
        const Vec3 v = rb->velocity();
        const float speed = engine::Length(v);
        if (speed > 16) rb->SetVelocity(v * (16 / speed));
    }

private:
    Vec3 top_;
};

void BuildSlope(Scene& s) {
    // 20 steps down along -x, 10 boxes across, each tilted downhill.
    for (int row = 0; row < 20; ++row) {
        for (int col = 0; col < 10; ++col) {
            auto& box = s.Create("Ground");
            box.transform().SetPosition({-2.0f * float(row), -0.9f * float(row), 2.0f * float(col)});
            box.transform().SetEulerAngles({0, 0, 25});
            box.AddComponent<BoxCollider>(Vec3{2.2f, 0.5f, 2.0f});
        }
    }
    for (int i = 0; i < 300; ++i) {
        const Vec3 top{1.0f + 0.7f * float(i % 3), 2.0f + 0.8f * float(i / 30), 0.3f + 1.9f * float(i % 10)};
        auto& ball = s.Create("Boulder");
        ball.transform().SetPosition(top);
        ball.AddComponent<Rigidbody>();
        ball.AddComponent<SphereCollider>(0.3f);
        ball.AddComponent<Recycle>(top);
    }
}

void BM_PhysicsFrame300SpheresOver200Boxes(benchmark::State& state) {
    Engine engine;
    auto& world = engine.AddModule(std::make_shared<PhysicsWorld>());
    engine.BuildScene(BuildSlope);
    for (int i = 0; i < 150; ++i) engine.RunFrame(0.02f);  // let the slide get going
    for (auto _ : state) engine.RunFrame(0.02f);
    state.counters["bodies"] = double(world.bodyCount());
    state.counters["colliders"] = double(world.colliderCount());
}
BENCHMARK(BM_PhysicsFrame300SpheresOver200Boxes)
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(500)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
