// The game's one scene, built in code: the course (tile templates, starting tile, reset points),
// the rider with its camera, the screen and world canvases, and the objects that carry the
// controller, configuration, sound, tracking and screens. Values come from scene_values.h.
//
// The runner registers BuildGameScene under kSceneName ("Main"). The scene expects the engine to
// carry the physics, canvas, GUI and audio modules (an advert service and the renderer are
// optional); it reads the deployment settings from engine::Settings::Current().
#pragma once

#include <memory>

#include "scene/scene_values.h"

namespace engine {
class GameObject;
class Scene;
}  // namespace engine

namespace driftace {

void BuildGameScene(engine::Scene& scene);
// The run alone, for the verifier: the run's clock, the course, the rider and a default
// configuration; no canvas, floating texts, sound, controller, tracking or screens, so it needs
// the physics module only (no settings, fonts or audio). A run plays here as in the game scene.
void BuildSimulationScene(engine::Scene& scene);

enum class TileKind { Left, Top, Start };

// A course tile: the root (TileScript, kinematic body, trigger volume) with child 0 the exit
// holder, child 1 the coin (inactive), then the slab, the "Falling" boulders and the rock face.
// Templates for Left and Top; the Start tile is built into the scene with its own slab name.
std::shared_ptr<engine::GameObject> MakeTileTemplate(TileKind kind);
engine::GameObject& BuildStartTile(engine::Scene& scene);
// "FallResetPos", "Reset", the sun and the TileManager with its templates.
void BuildCourse(engine::Scene& scene, engine::GameObject& startTile);

// "Player" with its body, collider, contact point, "Character" (the two models) and the camera.
engine::GameObject& BuildRider(engine::Scene& scene);
void BuildSkier(engine::GameObject& parent);
void BuildSnowBoarder(engine::GameObject& parent);

// The screen canvas (score, game-over panel, restart control) wired into the rider's player
// component; the world canvas, the floating-text template and the CombatTextManager.
void BuildScreenCanvas(engine::Scene& scene, engine::GameObject& player);
void BuildFloatingTexts(engine::Scene& scene, engine::GameObject& camera);
std::shared_ptr<engine::GameObject> MakeCombatTextTemplate();
std::shared_ptr<engine::GameObject> MakeCoinBurstTemplate();

// "ScriptHolder" (screens, controller, configuration), GlobalControl, SoundHelper with its
// sources and clips, and Tools.
void BuildSystems(engine::Scene& scene);

}  // namespace driftace
