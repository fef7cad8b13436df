// Builds the engine with its modules and scenes, and runs the frame loop.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/options.h"
#include "platform/audio/audio_system.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "wire/run_record.h"

namespace engine {
class Engine;
class InputSource;
class Window;
class ScriptInput;
}  // namespace engine

namespace driftace {

struct RuntimeConfig {
    ProgramOptions options;
    const engine::Settings* settings = nullptr;
    std::shared_ptr<const void> settings_owner;  // keeps `settings` for a run that outlives its caller
    std::string data_dir;
    std::shared_ptr<engine::ScriptInput> script;
    std::optional<RunRecord> replay;  // --replay's record
    // The game opens its own log file (options.log_file) and data folder (data_dir) instead of
    // using the process's: set when one process runs several games.
    bool own_files = false;
};

// Start-up work a windowed run begins on worker threads while its window opens, finished by
// SetUpEngine where it would otherwise be done (and logged). Empty: SetUpEngine does it in place.
struct EarlyStart {
    std::unique_ptr<engine::PrefStore::Opening> prefs;          // the preference store
    std::shared_ptr<engine::AudioSystem::PendingDevice> audio;  // the sound device
};

// Opens the preference store, assembles the engine (AssembleEngine) and loads the first scene.
// On failure returns false with a reason.
// `window` is the window to draw into and its event source (nullptr headless); a script adds
// its events.
bool SetUpEngine(engine::Engine& engine, const RuntimeConfig& config, std::string& error,
                 std::shared_ptr<engine::Window> window, EarlyStart early = {});

// The exit code of a run whose last save the disk refused (the values are kept beside the store
// for the next start, or lost when even that failed; `error` says which).
inline constexpr int kExitUnsaved = 3;
// The exit code of a headless replay whose run did not replay to its record (no death in time, or
// another score or tick of death).
inline constexpr int kExitReplayDiffers = 1;

// One headless game: its engine, set up as a launch sets it up, run a tick at a time. Several
// may live in one process, run one after another or interleaved; each keeps its own state.
class HeadlessGame {
public:
    explicit HeadlessGame(const RuntimeConfig& config);
    ~HeadlessGame();
    HeadlessGame(const HeadlessGame&) = delete;
    HeadlessGame& operator=(const HeadlessGame&) = delete;

    // False with `error` when the set-up failed (then the exit code is 2).
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }
    // Runs one tick; false once the run is over (--frames ticks, or the game quit).
    bool Step();
    // Saves and closes the store; the exit code (kExitUnsaved with `error` when the disk refused).
    int Finish(std::string& error);
    engine::Engine& engine() { return *engine_; }

private:
    RuntimeConfig config_;
    std::unique_ptr<engine::Engine> engine_;
    bool ready_ = false;
    std::string error_;
    long long frame_ = 0;
};

// Runs without a window until --frames, a quit event or the game quits. Returns the exit code.
int RunHeadless(const RuntimeConfig& config, std::string& error);
// Runs in a window. Returns the exit code, or kRunsInBrowser in the browser build, where the run
// goes on in the page's animation frames after this returns.
int RunWindowed(const RuntimeConfig& config, std::string& error);
inline constexpr int kRunsInBrowser = -1;

// The first scene of a launch.
extern const char* const kFirstScene;

}  // namespace driftace
