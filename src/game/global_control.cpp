#include "game/global_control.h"

#include "platform/engine.h"

namespace driftace {

void GlobalControl::Created() {
    if (!Instance) {
        engine().scene().KeepAcrossLoads(gameObject());
        Instance = self<GlobalControl>();
    } else if (Instance.get() != this) {
        engine().scene().Destroy(gameObject());
    }
}

}  // namespace driftace
