// A small scene that exercises the engine core until the game's own scene takes over.
#pragma once

namespace engine {
class Scene;
}

namespace driftace {

void BuildDemoScene(engine::Scene& scene);

}  // namespace driftace
