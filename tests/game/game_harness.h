// A whole game in a test: an engine assembled as the program assembles it, the scene "Main"
// loaded, a steerable input, captured log lines, and the class-wide state put back to launch
// values. Shared by the game and scene tests and by the benchmark.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include "app/assembly.h"
#include "app/autopilot.h"
#include "game/app_constants.h"
#include "game/combat_text_manager.h"
#include "game/config_script.h"
#include "game/global_control.h"
#include "game/main_script.h"
#include "game/overlays.h"
#include "game/player_script.h"
#include "game/sound_helper.h"
#include "game/tile_manager.h"
#include "game/tile_script.h"

#include "platform/ads/interstitial.h"
#include "platform/audio/audio.h"
#include "platform/audio/audio_system.h"
#include "platform/canvas/canvas.h"
#include "platform/engine.h"
#include "platform/gui/gui_system.h"
#include "platform/log.h"
#include "platform/physics/physics.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "scene/game_scene.h"
#include "scores/score.h"
#include "screens/help_script.h"
#include "screens/menu_player_select_script.h"
#include "screens/menu_script.h"
#include "screens/splash_screen_script.h"
#include "support/temp_dir.h"
#include "tracking/tools.h"

namespace game_test {

// Input steered by the test: events queued for the coming frames, then an optional bot.
class TestInput : public engine::InputSource {
public:
    // One queued entry is one frame of input. Several fields can be set together, and an entry
    // with none set is a frame without events.
    struct Frame {
        bool tap = false, back = false, menu = false, focus_lost = false, space = false, enter = false;
        engine::Vec2 at{540, 720};  // screen pixels, y up
    };
    void Queue(Frame f) { queued_.push_back(f); }
    // Each call first delivers the releases owed from the previous frame, then takes at most one
    // queued entry, and lets the bot act last. Two taps queued in a row therefore give a second
    // frame with both pointer_up and pointer_down set.
    void Sample(long long frame, engine::InputState& state) override {
        if (release_) {
            state.pointer_up = true;
            state.pointer_held = false;
            release_ = false;
        }
        // Keys come up in the frame after they went down, as on a keyboard.
        state.key_space_up = std::exchange(space_up_, false);
        state.key_return_up = std::exchange(return_up_, false);
        if (!queued_.empty()) {
            const Frame f = queued_.front();
            queued_.pop_front();
            if (f.tap) {
                state.pointer_down = state.pointer_held = true;
                state.pointer = f.at;
                // The release is owed to the next call, so a tap needs a second frame before the
                // pointer is up again.
                release_ = true;
            }
            state.key_back = f.back;
            state.key_menu = f.menu;
            state.key_space = f.space;
            state.key_return = f.enter;
            space_up_ = f.space;
            return_up_ = f.enter;
            state.focus_lost = f.focus_lost;
        }
        // The bot runs after the queue, so it sees the frame's queued events and can add to or
        // overwrite them.
        if (bot) bot->Sample(frame, state);
    }
    std::shared_ptr<engine::InputSource> bot;

private:
    std::deque<Frame> queued_;
    bool release_ = false;
    bool space_up_ = false, return_up_ = false;
};

// The settings a harness game starts from. The constructor overrides the edition and the menu icon
// from HarnessOptions; a test can change others later through `settings`, which the engine reads
// as the current set.
inline std::vector<engine::Settings::Key> TestSchema() {
    using T = engine::Settings::Type;
    const std::string none;
    return {
        {"build", "edition", T::String, std::string("Free")},
        {"build", "include_menu_icon", T::Bool, false},
        {"build", "include_facebook", T::Bool, false},
        {"ads", "unit_id", T::String, std::string("house-unit")},
        {"servers", "message", T::String, none},
        {"servers", "score", T::String, none},
        {"stores", "google", T::String, none},
        {"stores", "amazon", T::String, none},
        {"stores", "apple", T::String, none},
        {"stores", "share_image", T::String, none},
        {"tracking", "api_key", T::String, std::string("test-key")},
        {"tracking", "secret", T::String, std::string("test-secret"), true},
        {"tracking", "app_package_name", T::String, std::string("com.example.driftace")},
        {"tracking", "app_version_name", T::String, std::string("1.5")},
        {"tracking", "use_library_tracking", T::Bool, false},
        {"tracking", "use_engine_tracking", T::Bool, false},
        {"tracking", "detect_application_package_name", T::Bool, false},
        {"graphics", "reduced_motion", T::Bool, false},
    };
}

struct HarnessOptions {
    uint64_t seed = 7;
    std::string edition = "Free";
    bool menu_icon = false;
    int ad_load_frames = 30;
    // A stored character skips the selection popup.
    int stored_character = 0;
    bool skip_intro = true;
    // A window to draw into (the engine gets a renderer).
    std::shared_ptr<engine::Window> window = nullptr;
    // Runs after the modules are added and before the scene loads.
    std::function<void(engine::Engine&)> before_load = nullptr;
};

// Settings and log capture are global and point into this object while it lives, so only one
// harness should exist at a time. Tests that need a second launch build the next one after the
// first has gone out of scope.
class GameHarness {
public:
    // The order matters: settings and log capture are in place before the engine exists, so
    // assembly and loading see the right edition and their log lines are kept. The hook and the
    // stored character come before the scene, which reads them as it starts.
    explicit GameHarness(HarnessOptions o = {}) : options(o), settings(TestSchema()) {
        std::string error;
        settings.SetFromText("build", "edition", o.edition, error);
        settings.SetFromText("build", "include_menu_icon", o.menu_icon ? "true" : "false", error);
        engine::Settings::SetCurrent(&settings);
        engine::Log::SetCapture(&GameHarness::CaptureLine, this);

        engine::Engine::Options eo;
        eo.seed = o.seed;
        e = std::make_unique<engine::Engine>(eo);
        driftace::EngineParts parts;
        auto stand_in_ads = std::make_shared<engine::StandInAdService>(o.ad_load_frames);
        // The raw pointer is taken before the shared one is moved away. It does not own the
        // service, so it must not be used once the engine is gone.
        ads = stand_in_ads.get();
        parts.ads = std::move(stand_in_ads);
        parts.window = o.window;
        modules = driftace::AssembleEngine(*e, parts);
        physics = modules.physics;
        audio = modules.audio;
        // The trace opens before the scene loads, so calls made during loading are counted as
        // well.
        audio->OpenTrace(dir.file("audio.jsonl"));
        input = std::make_shared<TestInput>();
        e->SetInputSource(input);
        // A negative value stores nothing, which leaves the selection popup to appear as on a
        // first launch. This runs before the hook, so the hook can change the value or attach
        // another store.
        if (o.stored_character >= 0) e->prefs().SetInt(driftace::AppConstants::CharacterPrefKey(), o.stored_character);
        if (o.before_load) o.before_load(*e);
        e->LoadSceneNow(driftace::scene_values::kSceneName);
        if (o.skip_intro) SkipIntro();
    }
    ~GameHarness() {
        // The engine goes first, while the settings and the captured lines it may still use are
        // alive. Only then are the two global pointers into this object cleared.
        e.reset();
        engine::Log::SetCapture(nullptr, nullptr);
        engine::Settings::SetCurrent(nullptr);
    }
    // A copy would leave the log capture and the current settings pointing at the first object.
    GameHarness(const GameHarness&) = delete;
    GameHarness& operator=(const GameHarness&) = delete;

    void Frame(int n = 1) {
        // The step is fixed at 1/60 second and does not follow the real clock, so a test gives the
        // same frames on a slow machine as on a fast one.
        for (int i = 0; i < n; ++i) e->RunFrame(1.0f / 60.0f);
    }
    // Runs frames until `done` holds, at most `limit`; returns whether it held.
    bool FrameUntil(const std::function<bool()>& done, int limit = 3600) {
        // The condition is tested before each frame and once more after the last. If it already
        // holds, no frame runs, and a limit of 0 only asks the question.
        for (int i = 0; i < limit; ++i) {
            if (done()) return true;
            Frame();
        }
        return done();
    }
    // Rounds to the nearest whole frame: 1.7 gives 102 and 0.15 gives 9. These are seconds of
    // frames, not of game time, which hardly moves while the menu is up.
    void Seconds(double s) { Frame(static_cast<int>(s * 60 + 0.5)); }

    // Closes the splash, the character selection and the help the quick way.
    void SkipIntro() {
        // The popups come one after another, so each frame closes whichever is up. The limit of
        // 600 frames, ten seconds, ends the loop if the intro never finishes.
        for (int i = 0; i < 600; ++i) {
            Frame();
            if (auto* splash = driftace::Overlays::Get<driftace::SplashScreenScript>(driftace::Overlay::Splash);
                splash && splash->enabled())
                splash->SetEnabled(false);
            if (auto* select =
                    driftace::Overlays::Get<driftace::MenuPlayerSelectScript>(driftace::Overlay::CharacterChoice);
                select && select->enabled())
                select->onUserButtonClick(1);
            if (auto* help = driftace::Overlays::Get<driftace::HelpScript>(driftace::Overlay::Help);
                help && help->enabled())
                help->onPopupBoxClick(driftace::PopupBox::BUTTON_OK);
            auto* global = driftace::GlobalControl::Instance().get();
            // Having no overlay up is not enough, since that can also be true between two of them.
            // helpDisplayed shows that the last step, the help, has been decided.
            if (global && global->helpDisplayed && !driftace::Overlays::AnyUp()) break;
        }
        Frame();
    }

    void Tap() {
        // The tap joins the end of the queue, so it lands in the next frame only if nothing else
        // is waiting there.
        input->Queue({.tap = true});
        Frame();
    }

    // These look the object up on every call because a restart replaces it. A reference kept
    // across a reload would point to the old scene's player.
    driftace::PlayerScript& player() { return *driftace::MainScript::playerScript().get(); }
    driftace::TileManager& tiles() { return *driftace::TileManager::Instance(); }
    driftace::MainScript& controller() { return *driftace::MainScript::Instance(); }
    engine::Scene& scene() { return e->scene(); }
    engine::PrefStore& prefs() { return e->prefs(); }
    driftace::TileScript& tile(engine::GameObject& o) { return *o.GetComponent<driftace::TileScript>(); }

    // The course from the starting tile along the chain.
    std::vector<engine::GameObject*> Chain() {
        std::vector<engine::GameObject*> out;
        for (engine::GameObject* t = scene().Find("StartTile"); t;) {
            out.push_back(t);
            auto* s = t->GetComponent<driftace::TileScript>();
            t = s ? s->nextTile.get() : nullptr;
            // A chain that led back to itself would never end, so the walk gives up after 10001
            // tiles.
            if (out.size() > 10000) break;
        }
        return out;
    }

    // Steers like the autopilot (exactly at the tile centres) until `stop` holds.
    bool SteerUntil(const std::function<bool()>& stop, int limit = 3600) {
        for (int i = 0; i < limit; ++i) {
            if (stop()) return true;
            // The tap is queued before the frame that samples it, so the turn happens in the frame
            // for which the autopilot asked.
            if (driftace::Autopilot::RiderMustTap()) input->Queue({.tap = true});
            Frame();
        }
        return stop();
    }

    bool Logged(std::string_view prefix) const {
        // The lines are never cleared, so this covers everything since the harness was built,
        // including the loading of the scene. rfind from position 0 can match only at the start of
        // a line.
        for (auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::vector<std::string> LinesStartingWith(std::string_view prefix) const {
        std::vector<std::string> out;
        for (auto& l : lines)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    // Audio calls so far, one JSON object each (see audio_system.h).
    std::vector<nlohmann::json> AudioTrace() const {
        std::vector<nlohmann::json> out;
        // The whole file is read again on each call, so the result covers every call written up to
        // now, not just those since the last look.
        std::ifstream in(dir.file("audio.jsonl"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(nlohmann::json::parse(line));
        return out;
    }
    // Audio calls `op` on `source` (with `clip` when given) so far.
    int AudioCalls(const std::string& source, const std::string& op, const std::string& clip = "") const {
        int n = 0;
        // A missing field counts as an empty string, so entries without a source or clip are
        // passed over rather than causing an error. An empty `clip` argument accepts every clip.
        for (auto& j : AudioTrace())
            if (j.value("source", "") == source && j.value("op", "") == op &&
                (clip.empty() || j.value("clip", "") == clip))
                ++n;
        return n;
    }

    // Declared first and so destroyed last: the directory with the audio trace outlives the other
    // members.
    testing_support::TempDir dir;
    HarnessOptions options;
    engine::Settings settings;
    std::unique_ptr<engine::Engine> e;
    driftace::EngineModules modules;
    engine::PhysicsWorld* physics = nullptr;
    engine::AudioSystem* audio = nullptr;
    engine::StandInAdService* ads = nullptr;
    std::shared_ptr<TestInput> input;
    std::vector<std::string> lines;

private:
    // Static because the log takes a plain function and an untyped pointer; the constructor passes
    // `this` as that pointer.
    static void CaptureLine(std::string_view line, void* user) {
        static_cast<GameHarness*>(user)->lines.emplace_back(line);
    }
};

}  // namespace game_test
