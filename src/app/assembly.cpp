/*
 * Builds each module from `parts`, hands its shared pointer to the engine and returns plain
 * pointers to the same modules, which own nothing. The order of the AddModule calls is the frame
 * order, so moving a line changes what runs or draws first.
 */
#include "app/assembly.h"

#include "app/demo_scene.h"
#include "platform/ads/interstitial.h"
#include "platform/canvas/canvas.h"
#include "platform/engine.h"
#include "platform/gui/gui_system.h"
#include "platform/physics/physics.h"
#include "platform/render/renderer.h"
#include "scene/game_scene.h"

namespace driftace {

EngineModules AssembleEngine(engine::Engine& engine, const EngineParts& parts) {
    EngineModules m;
    m.http = &engine.AddModule(std::make_shared<engine::HttpClient>(parts.http));
    m.physics = &engine.AddModule(std::make_shared<engine::PhysicsWorld>());
    // A pending device counts only together with Output::Device. Device without one, or another
    // output with one, takes the constructor that gets just the output kind.
    m.audio = &engine.AddModule(parts.audio == engine::AudioSystem::Output::Device && parts.audio_device
                                    ? std::make_shared<engine::AudioSystem>(parts.audio_device)
                                    : std::make_shared<engine::AudioSystem>(parts.audio));
    m.canvas = &engine.AddModule(std::make_shared<engine::CanvasSystem>());
    m.gui = &engine.AddModule(std::make_shared<engine::GuiSystem>());
    // The house advert draws over the GUI, so it comes after it.
    m.ads = &engine.AddModule(parts.ads ? parts.ads : std::make_shared<engine::StandInAdService>());
    if (parts.window) m.renderer = &engine.AddModule(std::make_shared<engine::Renderer>(parts.window, parts.renderer));

    engine.RegisterScene(scene_values::kSceneName, BuildGameScene);
    engine.RegisterScene(kDemoSceneName, BuildDemoScene);
    return m;
}

}  // namespace driftace
