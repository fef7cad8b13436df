#include "game/config_script.h"

#include "platform/class_state.h"
#include "platform/engine.h"

namespace driftace {

namespace {

// Back to launch values with the rest of the class-wide state.
const engine::ClassState::Registration kResetConfigScriptState{[] { ConfigScript::instance.reset(); }};

}  // namespace

ConfigScript& ConfigScript::Instance() {
    if (auto* c = instance.get()) return *c;
    if (engine::Engine::HasCurrent()) {
        if (auto* found = engine::Engine::Current().scene().FindObjectOfType<ConfigScript>()) {
            instance = found->self<ConfigScript>();
            return *found;
        }
    }
    // A scene without configuration behaves as a default Free build.
    static ConfigScript defaults;
    return defaults;
}

void ConfigScript::Start() { instance = self<ConfigScript>(); }

}  // namespace driftace
