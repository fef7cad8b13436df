// The one component of a launch that survives scene reloads: it holds the once-per-launch flags
// of the splash and of the first help. Copies made by later loads destroy themselves.
#pragma once

#include "platform/object.h"

namespace driftace {

class GlobalControl : public engine::ComponentOf<GlobalControl> {
public:
    bool splashScreenDisplayed = false;
    bool helpDisplayed = false;

    // The instance of this launch; absent before the first scene is built.
    static engine::Ref<GlobalControl>& Instance();  // one per game (GameState)

    void Created() override;
};

}  // namespace driftace
