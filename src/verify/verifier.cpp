#include "verify/verifier.h"

#include "platform/class_state.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "platform/physics/physics.h"
#include "scene/game_scene.h"

namespace driftace {

namespace {

constexpr const char* kSimulationScene = "Simulation";

}  // namespace

Verifier::Verifier() {
    // The verdicts are the output; the game's log lines would only be noise beside them.
    engine::Log::SetStderr(false);
}

std::optional<RunRecord> Verifier::Replay(const RunRecord& claimed) {
    engine::ClassState::ResetAll();
    RunTape::Setup setup;
    setup.replay = claimed;
    setup.simulationOnly = true;
    RunTape::Configure(std::move(setup));
    std::optional<RunRecord> replayed;
    {
        engine::Engine::Options options;
        options.seed = claimed.seed;
        engine::Engine engine(options);
        engine.AddModule(std::make_shared<engine::PhysicsWorld>());
        engine.RegisterScene(kSimulationScene, BuildSimulationScene);
        engine.LoadSceneNow(kSimulationScene);
        const uint32_t limit = ReplayTickLimit(claimed);
        constexpr float kTick = 1.0f / 60;
        while (!RunTape::Finished()) {
            engine.RunFrame(kTick, /*draw=*/false);
            if (RunTape::Tick() > limit) break;
        }
        replayed = RunTape::Finished();
    }
    engine::ClassState::ResetAll();
    return replayed;
}

ReplayVerdict Verifier::Judge(const RunRecord& claimed) {
    if (claimed.simVersion != kSimulationVersion) return JudgeReplay(claimed, std::nullopt);
    return JudgeReplay(claimed, Replay(claimed));
}

std::string Verifier::Check(std::string_view text) {
    const auto record = DecodeRunRecord(text);
    if (!record) {
        ReplayVerdict malformed;
        malformed.reason = "malformed";
        return VerdictJson(nullptr, malformed);
    }
    return VerdictJson(&*record, Judge(*record));
}

}  // namespace driftace
