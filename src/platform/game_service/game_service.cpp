/*
 * Finds an engine's game service, adding it on first use so later calls share it.
 */
#include "platform/game_service/game_service.h"

namespace engine {

GameService& GameService::Of(Engine& engine) {
    if (auto* m = engine.GetModule<GameService>()) return *m;
    return engine.AddModule(std::make_shared<GameService>());
}

}  // namespace engine
