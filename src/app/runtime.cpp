#include "app/runtime.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/assembly.h"
#include "app/autopilot.h"
#include "app/demo_scene.h"
#include "app/quit_signals.h"
#include "app/window_prefs.h"
#include "game/run_tape.h"
#include "platform/ads/interstitial.h"
#include "platform/audio/audio_system.h"
#include "platform/canvas/canvas.h"
#include "platform/device.h"
#include "platform/engine.h"
#include "platform/fixed_ticks.h"
#include "platform/frame_pacer.h"
#include "platform/gui/gui_system.h"
#include "platform/log.h"
#include "platform/net/http.h"
#include "platform/physics/physics.h"
#include "platform/prefs.h"
#include "platform/random.h"
#include "platform/render/portrait_view.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"
#include "platform/run_loop.h"
#include "platform/script_input.h"
#include "scene/game_scene.h"
#include "tracking/utils/uids.h"
#include "wire/uuid.h"

namespace driftace {

const char* const kFirstScene = scene_values::kSceneName;

namespace {

// The window's events and a script together (a script may drive a windowed run).
class MergedInput : public engine::InputSource {
public:
    MergedInput(std::shared_ptr<engine::InputSource> first, std::shared_ptr<engine::InputSource> second)
        : first_(std::move(first)), second_(std::move(second)) {}
    void Sample(long long frame, engine::InputState& state) override {
        if (first_) first_->Sample(frame, state);
        if (second_) second_->Sample(frame, state);
    }

private:
    std::shared_ptr<engine::InputSource> first_, second_;
};

// The screen is the portrait view of a window of that size, headless too, so that a headless
// run and a window of the same size lay out alike.
engine::Engine::Options EngineOptions(const RuntimeConfig& config, int width, int height) {
    engine::Engine::Options eo;
    const engine::PortraitView view = engine::PortraitView::Of(width, height);
    eo.screen_width = view.width;
    eo.screen_height = view.height;
    // Without --seed every launch lays a course of its own.
    eo.seed = config.options.seed ? *config.options.seed : engine::Random::SecureSeed();
    return eo;
}

std::string StorePath(const RuntimeConfig& config) { return config.data_dir + "/prefs.sqlite3"; }

engine::PrefStore::OpenOptions StoreOptions() {
    engine::PrefStore::OpenOptions options;
    options.single_instance = true;  // two programs on one folder would lose each other's updates
    return options;
}

// A SIGINT or SIGTERM ends the loop like a quit of the game (the program holds the handlers).
bool QuitRequestedBySignal() {
    const int number = QuitSignals::received();
    if (number)
        engine::Log::Line(std::string("Quitting on ") + (number == SIGINT   ? "SIGINT"
                                                         : number == SIGHUP ? "SIGHUP"
                                                                            : "SIGTERM"));
    return number != 0;
}

// The clean quit keeps what was set. What the disk refused (another program's lock, a full disk)
// is kept beside the store for the next start, and the exit code tells the caller.
int CloseStore(engine::Engine& engine, std::string& error) {
    std::string kept;
    if (engine.prefs().Close(std::chrono::seconds(5), kept)) return 0;
    error = kept.empty() ? "preferences could not be saved and are lost (see the log)"
                         : "preferences could not be saved; kept in " + kept + " for the next start";
    return kExitUnsaved;
}

// The runs' seeds, the replay, and the record file (one line a run that dies, each written and
// flushed as the run ends). A replay's outcome goes to stdout as one line of JSON.
bool ConfigureRuns(const RuntimeConfig& config, std::string& error) {
    RunTape::Setup setup;
    if (config.options.seed) setup.fixedSeed = *config.options.seed & kRunRecordMaxSeed;
    setup.replay = config.replay;
    std::shared_ptr<std::ofstream> out;
    if (!config.options.record_file.empty()) {
        out = std::make_shared<std::ofstream>(config.options.record_file, std::ios::binary | std::ios::trunc);
        if (!*out) {
            error = "cannot write run record " + config.options.record_file;
            return false;
        }
    }
    const std::optional<RunRecord> claimed = config.replay;
    setup.finished = [out, claimed](const RunRecord& run) {
        if (out) {
            *out << EncodeRunRecord(run) << '\n';
            out->flush();
            if (!*out) engine::Log::Line("Run record could not be written");
        }
        if (claimed) std::printf("%s\n", VerdictJson(&*claimed, JudgeReplay(*claimed, run)).c_str());
        std::fflush(stdout);
    };
    RunTape::Configure(std::move(setup));
    return true;
}

// A headless replay ends once its run has died, or did not die in time (then says so).
bool ReplayOver(const RuntimeConfig& config) {
    if (!config.replay) return false;
    if (RunTape::Finished()) return true;
    if (RunTape::Tick() <= ReplayTickLimit(*config.replay)) return false;
    std::printf("%s\n", VerdictJson(&*config.replay, JudgeReplay(*config.replay, std::nullopt)).c_str());
    std::fflush(stdout);
    return true;
}

// Runs `due` ticks for one displayed frame and draws the last of them (and any tick whose picture
// a screenshot asks for). `frame` counts the ticks run. False once the run is over: the game
// quit or --frames ticks have run.
bool RunDueTicks(engine::Engine& engine, const engine::FixedTicks& ticks, int due, long long& frame,
                 const ProgramOptions& options) {
    for (int i = 0; i < due; ++i) {
        const bool shot = std::any_of(options.screenshots.begin(), options.screenshots.end(),
                                      [&](const auto& s) { return s.first == frame; });
        engine.RunFrame(static_cast<float>(ticks.tick()), i == due - 1 || shot);
        ++frame;
        if (engine.quitRequested() || (options.frames && frame >= *options.frames)) return false;
    }
    return true;
}

}  // namespace

bool SetUpEngine(engine::Engine& engine, const RuntimeConfig& config, std::string& error,
                 std::shared_ptr<engine::Window> window, EarlyStart early) {
    const bool windowed = window != nullptr;
    engine.UseSettings(config.settings);
    if (!ConfigureRuns(config, error)) return false;
    auto store =
        early.prefs ? early.prefs->Finish(error) : engine::PrefStore::Open(StorePath(config), StoreOptions(), error);
    early.prefs.reset();
    if (!store) return false;
    engine.AttachPrefs(std::move(store));
    std::shared_ptr<engine::InputSource> input = std::make_shared<MergedInput>(window, config.script);
    if (config.options.autopilot) input = MakeAutopilot(*config.options.autopilot, input);
    engine.SetInputSource(std::move(input));

    EngineParts parts;
    parts.http = engine::HttpClient::Options::FromSettings(*config.settings);
    parts.audio = windowed ? engine::AudioSystem::Output::Device : engine::AudioSystem::Output::None;
    parts.audio_device = std::move(early.audio);
    parts.window = std::move(window);
    parts.renderer.shadow_map_size = static_cast<int>(config.settings->values().graphics.shadow_map_size);
    parts.renderer.dynamic_quality = static_cast<int>(config.settings->values().graphics.dynamic_quality);
    parts.renderer.pass_report = config.settings->values().graphics.pass_report;
    if (parts.window) {
        const double rate = engine::FramePacer::RateFor(config.settings->values().graphics.max_fps,
                                                        parts.window->refreshRate());
        parts.renderer.frame_budget = 1.0 / (rate > 0 ? rate : 60);
    }
    const EngineModules modules = AssembleEngine(engine, parts);
    // Without a font every text would vanish (and layout would run on estimates).
    if (!modules.gui->font().loaded()) {
        error = "no font for the GUI: fontconfig found no usable sans-serif font (install fonts-dejavu-core)";
        return false;
    }
    if (!config.options.audio_trace.empty() && !modules.audio->OpenTrace(config.options.audio_trace)) {
        error = "cannot write audio trace " + config.options.audio_trace;
        return false;
    }
    if (const float target = engine::RunLoop::MinimumTarget(); target > 0) modules.gui->SetMinimumTarget(target);
    if (!config.options.gui_trace.empty() && !modules.gui->OpenTrace(config.options.gui_trace)) {
        error = "cannot write GUI trace " + config.options.gui_trace;
        return false;
    }
    if (modules.renderer) {
        if (!modules.renderer->ready()) {
            error = modules.renderer->error();
            return false;
        }
        for (const auto& [frame, path] : config.options.screenshots) modules.renderer->RequestScreenshot(frame, path);
    }

    const std::string first = config.options.scene.empty() ? kFirstScene : config.options.scene;
    if (first != scene_values::kSceneName && first != kDemoSceneName) {
        error = "unknown scene '" + first + "' (Main or Demo)";
        return false;
    }
    engine.LoadSceneNow(first);
    return true;
}

HeadlessGame::HeadlessGame(const RuntimeConfig& config) : config_(config) {
    const auto screen = config_.options.screen.value_or(std::pair{1080, 1920});
    engine_ = std::make_unique<engine::Engine>(EngineOptions(config_, screen.first, screen.second));
    if (config_.own_files) {
        engine::Device::SetPersistentDataPath(config_.data_dir);
        if (!config_.options.log_file.empty() && !engine::Log::OpenFile(config_.options.log_file)) {
            error_ = "cannot write log file " + config_.options.log_file;
            return;
        }
    }
    // With --seed a run repeats exactly, ids included; without it every install and session gets
    // ids of its own.
    driftace::SeedUids(config_.options.seed);
    if (!SetUpEngine(*engine_, config_, error_, nullptr)) return;
    if (!config_.options.screenshots.empty()) engine::Log::Line("Screenshots need a window; ignored with --headless");
    ready_ = true;
}

HeadlessGame::~HeadlessGame() = default;

bool HeadlessGame::Step() {
    engine_->RunFrame(static_cast<float>(config_.options.dt));
    ++frame_;
    if (engine_->quitRequested() || ReplayOver(config_)) return false;
    return !(config_.options.frames && frame_ >= *config_.options.frames);
}

int HeadlessGame::Finish(std::string& error) {
    engine_->MakeCurrent();
    const int closed = CloseStore(*engine_, error);
    if (closed != 0 || !config_.replay) return closed;
    const auto& replayed = RunTape::Finished();
    return replayed && JudgeReplay(*config_.replay, replayed).accepted ? 0 : kExitReplayDiffers;
}

int RunHeadless(const RuntimeConfig& config, std::string& error) {
    HeadlessGame game(config);
    if (!game.ready()) {
        error = game.error();
        return 2;
    }
    const auto started = std::chrono::steady_clock::now();
    if (!config.options.frames || *config.options.frames > 0) {
        for (long long frame = 0;; ++frame) {
            const bool more = game.Step();
            if (!more || QuitRequestedBySignal()) break;
            if (config.options.realtime)
                std::this_thread::sleep_until(started + std::chrono::duration<double>((frame + 1) * config.options.dt));
        }
    }
    return game.Finish(error);
}

namespace {

// In the browser the page owns the loop: the run's state lives on past this call, one frame per
// animation frame. A quit of the game saves, stops the loop and leaves the page's "thanks for
// playing" state; a hidden page (no frames come while hidden) pauses and saves at once.
int RunInPage(const RuntimeConfig& config, std::string& error) {
    struct Run {
        RuntimeConfig config;
        std::shared_ptr<engine::Window> window = std::make_shared<engine::Window>();
        std::unique_ptr<engine::Engine> engine;
        engine::FixedTicks ticks;
        long long frame = 0;  // ticks run
    };
    auto run = std::make_shared<Run>();
    run->config = config;
    engine::Window::Options wo;
    if (config.options.screen) {
        wo.width = config.options.screen->first;
        wo.height = config.options.screen->second;
    }
    wo.msaa_samples = static_cast<int>(config.settings->values().graphics.msaa_samples);
    // No threads here: the store and the sound device open in place.
    if (!run->window->Open(wo, error)) return 2;
    engine::Engine::Options eo = EngineOptions(config, run->window->drawableWidth(), run->window->drawableHeight());
    if (const float dpi = run->window->displayDpi(); dpi > 0) eo.dpi = dpi;
    run->engine = std::make_unique<engine::Engine>(eo);
    run->engine->SetWindowed(true);
    driftace::SeedUids(config.options.seed);
    if (!SetUpEngine(*run->engine, run->config, error, run->window)) return 2;

    engine::RunLoop::OnHidden([weak = std::weak_ptr<Run>(run)] {
        auto r = weak.lock();
        // The page reports the hiding as a lost focus at the next frame (the menu opens then).
        if (r && r->engine) r->engine->prefs().Flush();
    });
    engine::RunLoop::Run([run](double real) -> engine::RunLoop::Next {
        const auto& options = run->config.options;
        engine::Engine& engine = *run->engine;
        if (RunDueTicks(engine, run->ticks, run->ticks.Advance(real), run->frame, options)) return {};
        engine.prefs().Flush();
        run->engine.reset();
        run->window.reset();
        engine::RunLoop::ShowEnd();
        return {.more = false};
    });
    return kRunsInBrowser;
}

// On the desktop the loop runs here until the run ends.
int RunInPlace(const RuntimeConfig& config, std::string& error) {
    auto window = std::make_shared<engine::Window>();
    engine::Window::Options wo;
    // A size asked for is kept as asked (and not remembered); the default fits the screen.
    const bool remembered = !config.options.screen;
    if (config.options.screen) {
        wo.width = config.options.screen->first;
        wo.height = config.options.screen->second;
        wo.fit_to_screen = false;
    }
    wo.msaa_samples = static_cast<int>(config.settings->values().graphics.msaa_samples);
    const long long max_fps = config.settings->values().graphics.max_fps;
    wo.vsync = max_fps != 0;  // unpaced: neither the display nor the loop holds frames back
    // Mesa's software rasteriser starts a thread per core; beyond four they share out a portrait
    // frame's few pixels at more CPU time than they save (a player's own setting wins).
    setenv("LP_NUM_THREADS", "4", /*overwrite=*/0);
    // The preference store and the sound device open while the window is being made.
    EarlyStart early;
    early.prefs = engine::PrefStore::OpenInBackground(StorePath(config), StoreOptions());
    wo.video_ready = [&] { early.audio = engine::AudioSystem::OpenDeviceInBackground(); };
    wo.video_failed = [&] { early.audio.reset(); };
    if (!window->Open(wo, error)) return 2;

    engine::Engine::Options eo = EngineOptions(config, window->drawableWidth(), window->drawableHeight());
    // Records report the real display's density; headless runs keep the engine's fixed default.
    if (const float dpi = window->displayDpi(); dpi > 0) eo.dpi = dpi;
    engine::Engine engine(eo);
    engine.SetWindowed(true);
    driftace::SeedUids(config.options.seed);
    if (!SetUpEngine(engine, config, error, window, std::move(early))) return 2;
    if (remembered) RestoreWindowState(*window, engine.prefs());

    // Where the swap returns at once (a virtual display, some drivers) the loop sleeps between
    // frames instead of drawing frames nobody sees; input is still read at every frame's start.
    engine::FramePacer pacer(engine::FramePacer::RateFor(max_fps, window->refreshRate()));
    engine::FixedTicks ticks;
    const auto started = std::chrono::steady_clock::now();
    long long frame = 0;
    engine::RunLoop::Run([&](double real) -> engine::RunLoop::Next {
        if (QuitRequestedBySignal()) return {.more = false};
        // Unpaced (benchmarks): one tick a displayed frame, as fast as frames go.
        const int due = max_fps == 0 ? 1 : ticks.Advance(real);
        // Nothing due yet (a display faster than the ticks): the last tick's picture stands.
        if (due == 0) return {.wait = ticks.untilNext()};
        if (!RunDueTicks(engine, ticks, due, frame, config.options) || QuitRequestedBySignal()) return {.more = false};
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return {.wait = pacer.AfterSwap(at)};
    });
    if (remembered) StoreWindowState(*window, engine.prefs());
    return CloseStore(engine, error);
}

}  // namespace

int RunWindowed(const RuntimeConfig& config, std::string& error) {
    return engine::RunLoop::PageOwnsLoop() ? RunInPage(config, error) : RunInPlace(config, error);
}

}  // namespace driftace
