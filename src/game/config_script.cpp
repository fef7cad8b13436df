/*
 * Gives readers the scene's configuration: the registered one first, then one searched for in the
 * scene, then built-in defaults, so a caller gets a usable object even with no engine running.
 */
#include "game/config_script.h"

#include "game/game_state.h"
#include "platform/engine.h"

namespace driftace {

engine::Ref<ConfigScript>& ConfigScript::instance() { return GameState::Current().configScript; }

const ConfigScript& ConfigScript::Instance() {
    if (engine::Engine::HasCurrent()) {
        if (auto* c = instance().get()) return *c;
        if (auto* found = engine::Engine::Current().scene().FindObjectOfType<ConfigScript>()) {
            // Registered here so that later calls skip the scene search.
            instance() = found->self<ConfigScript>();
            return *found;
        }
    }
    // A scene without configuration behaves as a default Free build.
    static const ConfigScript defaults;
    return defaults;
}

void ConfigScript::Start() { instance() = self<ConfigScript>(); }

}  // namespace driftace
