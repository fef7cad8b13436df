#include "scores/run_seeds.h"

#include <algorithm>
#include <utility>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/net/http.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "scores/score.h"
#include "tracking/data/user.h"
#include "wire/data_helper_base.h"
#include "wire/seed_grant.h"
#include "wire/strings.h"

namespace driftace {
// A namespace of its own: unity builds merge this file with the score client's.
namespace run_seeds_state {
namespace {

struct SeedState {
    bool loaded = false;
    bool wanted = false;  // a refill found no host: the next host to come starts it
    bool inFlight = false;
    double lastFailure = -1e300;
    std::vector<HeldSeed> held;
};

// The current game's: one per engine, gone with it.
SeedState& State() { return engine::Engine::Current().state<SeedState>(); }

// Stored as grant lines whose "v" is the absolute expiry time.
void Store() {
    std::vector<SeedGrant> lines;
    for (const auto& h : State().held) lines.push_back({h.issued.seed, h.issued.ticket, h.expiresAt});
    engine::PlayerPrefs::SetString(RunSeeds::PrefRunSeeds, SeedGrantText::Write(lines));
    engine::PlayerPrefs::Save();
}

void LoadOnce() {
    auto& st = State();
    if (st.loaded) return;
    st.loaded = true;
    for (auto& g : SeedGrantText::Read(engine::PlayerPrefs::GetString(RunSeeds::PrefRunSeeds, ""), RunSeeds::kKeep * 4))
        st.held.push_back({{g.seed, std::move(g.ticket)}, g.validSeconds});
}

// Drops the seeds too close to expiry to be used; true when any went.
bool DropExpired() {
    auto& held = State().held;
    const double now = Score::Now();
    const size_t before = held.size();
    std::erase_if(held, [now](const HeldSeed& h) { return h.expiresAt - RunSeeds::kSpareSeconds <= now; });
    return held.size() != before;
}

engine::Task Fetch() {
    struct InFlight {
        ~InFlight() { State().inFlight = false; }
    } guard;
    // From the next frame on: a fetch started while the game sets up waits for its first frame.
    co_await engine::NextFrame{};
    const size_t wanted = State().held.size() < RunSeeds::kKeep ? RunSeeds::kKeep - State().held.size() : 0;
    if (wanted == 0) co_return;
    const std::string url = RunSeeds::SeedUrl(wanted);
    auto request = engine::Http::Get(url, engine::ReplyLimit::FailPast(RunSeeds::kMaxReplyBytes));
    co_await engine::WaitForRequest(request);
    if (request->isNetworkError() || request->isHttpError()) {
        State().lastFailure = Score::Now();
        engine::Log::Line("Seeds could not be fetched: " +
                          engine::Log::Outside(request->error(), engine::Log::kServerTextChars));
        co_return;
    }
    auto grants = SeedGrantText::Read(request->text(), RunSeeds::kKeep);
    if (grants.empty()) {
        State().lastFailure = Score::Now();
        co_return;
    }
    const double now = Score::Now();
    auto& held = State().held;
    for (auto& g : grants) {
        const bool known = std::any_of(held.begin(), held.end(),
                                       [&](const HeldSeed& h) { return h.issued.ticket == g.ticket; });
        if (!known && held.size() < RunSeeds::kKeep) held.push_back({{g.seed, std::move(g.ticket)}, now + g.validSeconds});
    }
    Store();
}

}  // namespace
}  // namespace run_seeds_state

namespace rs = run_seeds_state;

std::string RunSeeds::SeedUrl(size_t count) {
    std::string base = engine::Settings::Current().values().servers.score;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/s.get?k=" + User::getApiKey() + "&iu=" + User::getInstallUid() + "&c=" + std::to_string(count);
}

void RunSeeds::Refill() {
    rs::LoadOnce();
    auto& st = rs::State();
    if (rs::DropExpired()) rs::Store();
    if (st.inFlight || st.held.size() >= kKeep) return;
    if (Score::Now() - st.lastFailure < kRetrySeconds) return;
    if (engine::Settings::Current().values().servers.score.empty()) return;
    engine::Component* host = Score::LiveHost();
    st.wanted = !host;
    if (!host) return;
    st.inFlight = true;
    host->StartTask(rs::Fetch());
}

std::vector<HeldSeed> RunSeeds::Held() {
    rs::LoadOnce();
    rs::DropExpired();
    return rs::State().held;
}

bool RunSeeds::FetchInFlight() { return rs::State().inFlight; }

void RunSeeds::HostReady() {
    if (rs::State().wanted) Refill();
}

void RunSeeds::ResetForTests() {
    if (engine::Engine::HasCurrent()) rs::State() = rs::SeedState{};
}

std::optional<IssuedSeed> Score::TakeRunSeed() {
    rs::LoadOnce();
    bool changed = rs::DropExpired();
    auto& held = rs::State().held;
    std::optional<IssuedSeed> out;
    if (!held.empty()) {
        out = std::move(held.front().issued);
        held.erase(held.begin());
        changed = true;  // a ticket is used once: it must not come back after a crash
    }
    if (changed) rs::Store();
    RunSeeds::Refill();
    return out;
}

}  // namespace driftace
