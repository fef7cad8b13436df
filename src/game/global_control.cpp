/*
 * Keeps a single object alive across scene loads: the first one created registers itself, and a
 * later copy destroys its own game object.
 */
#include "game/global_control.h"

#include "game/game_state.h"
#include "platform/engine.h"

namespace driftace {

engine::Ref<GlobalControl>& GlobalControl::Instance() { return GameState::Current().globalControl; }

void GlobalControl::Created() {
    if (!Instance()) {
        engine().scene().KeepAcrossLoads(gameObject());
        Instance() = self<GlobalControl>();
    } else if (Instance().get() != this) {
        engine().scene().Destroy(gameObject());
    }
}

}  // namespace driftace
