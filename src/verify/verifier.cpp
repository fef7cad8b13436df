#include "verify/verifier.h"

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

// Each record plays in a fresh game of its own: nothing an earlier record did reaches it, and
// its game's state goes with its engine.
std::optional<RunRecord> Verifier::Replay(const RunRecord& claimed) {
    std::optional<RunRecord> replayed;
    {
        engine::Engine::Options options;
        options.seed = claimed.seed;
        engine::Engine engine(options);
        RunTape::Setup setup;
        setup.replay = claimed;
        setup.simulationOnly = true;
        RunTape::Configure(std::move(setup));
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
