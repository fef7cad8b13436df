// A course tile. Entering it makes it the rider's last tile and sets off a landslide on it and
// the next four; leaving it asks for a new tile at the far end, hides the oldest walkable slab
// ("Tile") after a delay and returns the tile to its pool a little later. After the run has
// ended, every landslide also switches off one more slab, so the course crumbles away.
#pragma once

#include "platform/math.h"
#include "platform/object.h"
#include "platform/task.h"

namespace driftace {

class PlayerScript;

class TileScript : public engine::ComponentOf<TileScript> {
public:
    static constexpr int kLandSlideLevels = 4;
    static constexpr double kReturnDelay = 2.0;  // seconds between hiding a slab and pooling
    static constexpr float kCoinSpin = 30.0f;    // degrees per second

    float fallDealy = 1.5f;
    engine::Ref<PlayerScript> playerScript;
    engine::Ref<engine::GameObject> nextTile;
    bool landSlideStarted = false;
    engine::Vec3 fallResetPos{};

    void Start() override;
    void Update() override;
    void OnTriggerEnter(engine::Collider& other) override;
    void OnTriggerExit(engine::Collider& other) override;

    engine::Vec3 GetBoulderResetPosition() const { return fallResetPos; }
    void StartLandSlideRecursive(int levels);
    void StartLandSlide();
    void ResetBoulders();

    engine::Task LandSlide();
    engine::Task FallDown();

private:
    bool PlayerDead() const;
};

}  // namespace driftace
