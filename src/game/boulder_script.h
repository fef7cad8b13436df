// A boulder of a tile's "Falling" group: held (kinematic) until a landslide releases it, then
// recycled to the reset position whenever it falls below the reset height, its speed capped, so
// released boulders keep streaming down until the tile is reset.
#pragma once

#include "platform/math.h"
#include "platform/object.h"

namespace driftace {

class BoulderScript : public engine::ComponentOf<BoulderScript> {
public:
    static constexpr float kMaxRecycleSpeed = 16.0f;

    engine::Vec3 savedPosition{};
    float restart = 0;
    engine::Vec3 resetAfterFallPosition{};

    void Start() override;
    void Update() override;
    void Reset();
};

}  // namespace driftace
