#include "scene/game_scene.h"

#include "game/config_script.h"
#include "game/run_clock.h"
#include "game/scene_names.h"
#include "platform/scene.h"

namespace driftace {

void BuildGameScene(engine::Scene& scene) {
    // The run's clock first: its frame hook latches the pause state before any other acts.
    scene.Create(scene_names::kRunClock).AddComponent<RunClock>();
    // Order matters for the searches by name: the starting tile comes first, so that the pooled
    // tiles' slabs ("Tile") are found in the order in which they join the course.
    engine::GameObject& start = BuildStartTile(scene);
    BuildCourse(scene, start);
    engine::GameObject& player = BuildRider(scene);
    BuildScreenCanvas(scene, player);
    BuildFloatingTexts(scene, *player.transform().Find(scene_names::kMainCamera)->gameObject().ref());
    BuildSystems(scene);
}

void BuildSimulationScene(engine::Scene& scene) {
    scene.Create(scene_names::kRunClock).AddComponent<RunClock>();
    engine::GameObject& start = BuildStartTile(scene);
    BuildCourse(scene, start);
    BuildRider(scene);
    scene.Create(scene_names::kScriptHolder).AddComponent<ConfigScript>();
}

}  // namespace driftace
