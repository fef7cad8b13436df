#include "game/global_control.h"

#include "platform/class_state.h"
#include "platform/engine.h"

namespace driftace {

namespace {

// Back to launch values with the rest of the class-wide state.
const engine::ClassState::Registration kResetGlobalControlState{[] { GlobalControl::Instance.reset(); }};

}  // namespace

void GlobalControl::Created() {
    if (!Instance) {
        engine().scene().KeepAcrossLoads(gameObject());
        Instance = self<GlobalControl>();
    } else if (Instance.get() != this) {
        engine().scene().Destroy(gameObject());
    }
}

}  // namespace driftace
