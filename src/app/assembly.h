// The one place that puts an engine together: its modules in the shipped frame order and the
// game's scenes. The program, the test fixtures and the benchmarks all build their engine here,
// so that what is tested and measured is what ships; a test may swap a module for a fake.
#pragma once

#include <functional>
#include <memory>

#include "platform/audio/audio_system.h"
#include "platform/net/http.h"
#include "platform/render/renderer.h"

namespace engine {
class AdService;
class CanvasSystem;
class Engine;
class GuiSystem;
class PhysicsWorld;
class Renderer;
class Window;
}  // namespace engine

namespace driftace {

// What varies between the program, the tests and the benchmarks.
struct EngineParts {
    engine::HttpClient::Options http;
    engine::AudioSystem::Output audio = engine::AudioSystem::Output::None;
    // With Output::Device: the device attempt the program began while opening its window.
    std::shared_ptr<engine::AudioSystem::PendingDevice> audio_device;
    // Replaces the house advert service (tests: a slower or faster one); nullptr: the shipped one.
    std::shared_ptr<engine::AdService> ads;
    // A window to draw into: the renderer is added last, after every module that draws.
    std::shared_ptr<engine::Window> window;
    engine::RendererOptions renderer;
};

// The modules as added; every pointer is set (the renderer only with a window).
struct EngineModules {
    engine::HttpClient* http = nullptr;
    engine::PhysicsWorld* physics = nullptr;
    engine::AudioSystem* audio = nullptr;
    engine::CanvasSystem* canvas = nullptr;
    engine::GuiSystem* gui = nullptr;
    engine::AdService* ads = nullptr;
    engine::Renderer* renderer = nullptr;
};

// Adds the modules to `engine` in frame order (network replies, physics, sound, the canvas UI,
// the GUI, the advert over the GUI, drawing) and registers the scenes "Main" and "Demo". Loads
// no scene.
EngineModules AssembleEngine(engine::Engine& engine, const EngineParts& parts);

}  // namespace driftace
