#include "scene/game_scene.h"

#include "game/scene_names.h"
#include "platform/scene.h"

namespace driftace {

void BuildGameScene(engine::Scene& scene) {
    // Order matters for the searches by name: the starting tile comes first, so that the pooled
    // tiles' slabs ("Tile") are found in the order in which they join the course.
    engine::GameObject& start = BuildStartTile(scene);
    BuildCourse(scene, start);
    engine::GameObject& player = BuildRider(scene);
    BuildScreenCanvas(scene, player);
    BuildFloatingTexts(scene, *player.transform().Find(scene_names::kMainCamera)->gameObject().ref());
    BuildSystems(scene);
}

}  // namespace driftace
