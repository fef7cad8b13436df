#include "game/run_tape.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "game/overlays.h"
#include "platform/engine.h"
#include "platform/random.h"
#include "scores/score.h"
#include "tracking/data/user.h"

namespace driftace {

namespace {

struct TapeState {
    RunTape::Setup setup;
    uint32_t runs = 0;  // runs begun in this launch
    // The run in play.
    bool begun = false;
    long long startFrame = 0;
    RunRecord run;
    bool dead = false;
    bool inPause = false;
    long long heldFrame = -1;  // the frame whose start `held` describes
    bool held = false;
    size_t nextReplayTap = 0;
    size_t nextReplayPause = 0;
    std::optional<RunRecord> finished;
};

// The current game's: one per engine, gone with it.
TapeState& Tape() { return engine::Engine::Current().state<TapeState>(); }

long long CurrentFrame() { return engine::Engine::HasCurrent() ? engine::Time::frameCount() : 0; }

// Whether `tick` lies in one of the ordered spans; `at` is the first span not yet over, moved on
// as the ticks of a replay go up (a record's thousands of spans cost nothing a tick).
bool InSpan(const std::vector<RunPause>& pauses, size_t& at, uint32_t tick) {
    while (at < pauses.size() && pauses[at].endTick <= tick) ++at;
    return at < pauses.size() && tick >= pauses[at].beginTick;
}

uint64_t SplitMix(uint64_t x) {
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

}  // namespace

void RunTape::Configure(Setup setup) { Tape().setup = std::move(setup); }

void RunTape::BeginRun() {
    TapeState& s = Tape();
    const uint32_t index = s.runs++;
    RunRecord run;
    run.simVersion = kSimulationVersion;
    if (s.setup.replay) {
        run.seed = s.setup.replay->seed;
        run.seedTicket = s.setup.replay->seedTicket;
        run.installUid = s.setup.replay->installUid;
    } else if (auto issued = !s.setup.fixedSeed && !s.setup.simulationOnly ? Score::TakeRunSeed() : std::nullopt;
               issued && issued->seed <= kRunRecordMaxSeed) {
        run.seed = issued->seed;
        run.seedTicket = std::move(issued->ticket);
    } else {
        // The launch's seed: the one fixed for it, else the engine's (a secure one in an unseeded
        // program).
        const uint64_t base = s.setup.fixedSeed                 ? *s.setup.fixedSeed
                              : engine::Engine::HasCurrent() ? engine::Engine::Current().seed()
                                                             : LocalSeed();
        run.seed = index == 0 ? base & kRunRecordMaxSeed : DerivedSeed(base, index);
    }
    s.run = std::move(run);
    s.begun = true;
    s.dead = false;
    s.inPause = false;
    s.heldFrame = -1;
    s.nextReplayTap = 0;
    s.nextReplayPause = 0;
    s.finished.reset();
    s.startFrame = CurrentFrame();
    if (engine::Engine::HasCurrent()) engine::Random::Game().Seed(s.run.seed);
}

void RunTape::BeginTick() {
    TapeState& s = Tape();
    if (!s.begun) return;
    const uint32_t tick = Tick();
    s.heldFrame = CurrentFrame();
    // A pause is a tick whose game time runs at the pause scale (set in the tick before).
    const bool paused = engine::Time::timeScale() != 1.0f;
    if (s.setup.replay) {
        const auto& pauses = s.setup.replay->pauses;
        s.held = InSpan(pauses, s.nextReplayPause, tick);
        // The scale of a tick is read at its start, so the next tick's is set now.
        size_t next = s.nextReplayPause;
        engine::Time::SetTimeScale(InSpan(pauses, next, tick + 1) ? Overlays::kPauseScale : 1.0f);
    } else {
        s.held = Overlays::AnyUp();
    }
    if (s.dead) return;
    if (paused && !s.inPause) {
        s.run.pauses.push_back({tick, tick});
        s.inPause = true;
    } else if (!paused && s.inPause) {
        s.run.pauses.back().endTick = tick;
        s.inPause = false;
    }
}

uint32_t RunTape::Tick() {
    const long long ticks = CurrentFrame() - Tape().startFrame;
    return static_cast<uint32_t>(std::clamp<long long>(ticks, 0, UINT32_MAX));
}

bool RunTape::RunHeld() {
    const TapeState& s = Tape();
    // A scene without the tape's clock (a test's partial scene) sees the overlays as they are.
    if (s.heldFrame != CurrentFrame()) return s.setup.replay ? false : Overlays::AnyUp();
    return s.held;
}

bool RunTape::TapThisTick(bool pointerDown) {
    TapeState& s = Tape();
    if (!s.setup.replay) return pointerDown;
    const auto& taps = s.setup.replay->tapTicks;
    const uint32_t tick = Tick();
    while (s.nextReplayTap < taps.size() && taps[s.nextReplayTap] < tick) ++s.nextReplayTap;
    return s.nextReplayTap < taps.size() && taps[s.nextReplayTap] == tick;
}

void RunTape::NoteTap() {
    TapeState& s = Tape();
    if (!s.begun || s.dead) return;
    const uint32_t tick = Tick();
    if (s.run.tapTicks.empty() || s.run.tapTicks.back() < tick) s.run.tapTicks.push_back(tick);
}

void RunTape::NoteDeath(int64_t score) {
    TapeState& s = Tape();
    if (!s.begun || s.dead) return;
    s.dead = true;
    const uint32_t tick = Tick();
    if (s.inPause) {
        s.run.pauses.back().endTick = tick + 1;
        s.inPause = false;
    }
    s.run.score = score;
    s.run.deathTick = tick;
    if (!s.setup.replay && !s.setup.simulationOnly) s.run.installUid = User::getInstallUid();
    s.finished = s.run;
    if (s.setup.finished) s.setup.finished(*s.finished);
}

bool RunTape::Replaying() { return Tape().setup.replay.has_value(); }
bool RunTape::SimulationOnly() { return Tape().setup.simulationOnly; }
uint64_t RunTape::Seed() { return Tape().run.seed; }
const std::optional<RunRecord>& RunTape::Finished() { return Tape().finished; }

uint64_t RunTape::LocalSeed() { return engine::Random::SecureSeed() & kRunRecordMaxSeed; }

uint64_t RunTape::DerivedSeed(uint64_t seed, uint32_t index) { return SplitMix(seed ^ SplitMix(index)) & kRunRecordMaxSeed; }

void RunTape::Reset() {
    if (engine::Engine::HasCurrent()) Tape() = TapeState{};
}

ReplayVerdict JudgeReplay(const RunRecord& claimed, const std::optional<RunRecord>& replayed) {
    ReplayVerdict v;
    if (claimed.simVersion != kSimulationVersion) {
        v.reason = "sim_version";
        return v;
    }
    if (!replayed) {
        v.reason = "no_death";
        return v;
    }
    v.score = replayed->score;
    v.deathTick = replayed->deathTick;
    if (!claimed.tapTicks.empty() && claimed.tapTicks.back() > claimed.deathTick)
        v.reason = "taps_after_death";
    else if (replayed->deathTick != claimed.deathTick)
        v.reason = "death_tick_mismatch";
    else if (replayed->score != claimed.score)
        v.reason = "score_mismatch";
    else
        v.reason = "ok";
    v.accepted = v.reason == "ok";
    return v;
}

std::string VerdictJson(const RunRecord* claimed, const ReplayVerdict& verdict) {
    nlohmann::ordered_json j;
    j["accepted"] = verdict.accepted;
    if (claimed) {
        j["score"] = verdict.score;
        j["death_tick"] = verdict.deathTick;
        j["sim_version"] = claimed->simVersion;
        j["seed"] = claimed->seed;
        j["install_uid"] = claimed->installUid;
        j["seed_ticket"] = claimed->seedTicket;
    }
    j["reason"] = verdict.reason;
    // Texts from a record may hold any bytes: replaced, never thrown on.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace driftace
