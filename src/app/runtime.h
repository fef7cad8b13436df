// Builds the engine with its modules and scenes, and runs the frame loop.
#pragma once

#include <memory>
#include <string>

#include "app/options.h"
#include "platform/audio/audio_system.h"
#include "platform/settings.h"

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
    std::string data_dir;
    std::shared_ptr<engine::ScriptInput> script;
};

// Opens the preference store, assembles the engine (AssembleEngine) and loads the first scene.
// On failure returns false with a reason.
// `window` is the window to draw into and its event source (nullptr headless); a script adds
// its events. `audio_device`: the sound device attempt begun while the window opened (nullptr:
// the audio module opens the device itself when there is a window).
bool SetUpEngine(engine::Engine& engine, const RuntimeConfig& config, std::string& error,
                 std::shared_ptr<engine::Window> window,
                 std::shared_ptr<engine::AudioSystem::PendingDevice> audio_device = nullptr);

// Runs without a window until --frames, a quit event or the game quits. Returns the exit code.
int RunHeadless(const RuntimeConfig& config, std::string& error);
// Runs in a window. Returns the exit code.
int RunWindowed(const RuntimeConfig& config, std::string& error);

// The first scene of a launch.
extern const char* const kFirstScene;

}  // namespace driftace
