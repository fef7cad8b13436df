// A small scene that exercises the engine core until the game's own scene takes over.
#pragma once

namespace engine {
class Scene;
}

namespace driftace {

inline constexpr const char* kDemoSceneName = "Demo";

void BuildDemoScene(engine::Scene& scene);

}  // namespace driftace
