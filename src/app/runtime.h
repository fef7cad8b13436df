// Builds the engine with its modules and scenes, and runs the frame loop.
#pragma once

#include <memory>
#include <string>

#include "app/options.h"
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
// its events.
bool SetUpEngine(engine::Engine& engine, const RuntimeConfig& config, std::string& error,
                 std::shared_ptr<engine::Window> window);

// Runs without a window until --frames, a quit event or the game quits. Returns the exit code.
int RunHeadless(const RuntimeConfig& config, std::string& error);
// Runs in a window. Returns the exit code.
int RunWindowed(const RuntimeConfig& config, std::string& error);

// The first scene of a launch.
extern const char* const kFirstScene;

}  // namespace driftace
