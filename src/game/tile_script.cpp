/*
 * Drives a course tile from the rider's arrival until its return to the pool. Entering starts
 * LandSlide tasks along the nextTile chain; leaving spawns a tile through TileManager and starts
 * FallDown, which waits, hides a slab, waits again and pools the tile. The landSlideStarted flag
 * links the two tasks: LandSlide sets it and ResetBoulders clears it for the next use.
 */
#include "game/tile_script.h"

#include "game/boulder_script.h"
#include "game/player_script.h"
#include "game/scene_names.h"
#include "game/tile_manager.h"
#include "platform/engine.h"
#include "platform/physics/physics.h"

namespace driftace {

namespace {

// Calls fn on every direct child of every direct child named "Falling".
template <class Fn>
void ForEachBoulder(engine::GameObject& tile, Fn fn) {
    for (auto& group : tile.children()) {
        if (group->name() != "Falling") continue;
        for (auto& boulder : group->children()) fn(*boulder);
    }
}

}  // namespace

void TileScript::Start() {
    auto& scene = engine().scene();
    playerScript = {};
    if (auto* player = scene.Find(scene_names::kPlayer)) playerScript = player->GetComponentRef<PlayerScript>();
    if (auto* reset = scene.Find(scene_names::kFallResetPos)) fallResetPos = reset->transform().position();
}

void TileScript::Update() {
    if (transform().childCount() <= static_cast<size_t>(TileSlot::Coin)) return;
    engine::Transform& coin = transform().GetChild(static_cast<size_t>(TileSlot::Coin));
    if (coin.gameObject().activeSelf()) coin.Rotate({0, kCoinSpin * engine::Time::deltaTime(), 0});
}

void TileScript::OnTriggerEnter(engine::Collider& other) {
    if (!other.gameObject().CompareTag(scene_names::kPlayerTag)) return;
    if (auto* tiles = TileManager::Instance()) tiles->lastPlayerTile = gameObject().ref();
    StartLandSlideRecursive(kLandSlideLevels);
}

void TileScript::OnTriggerExit(engine::Collider& other) {
    if (!other.gameObject().CompareTag(scene_names::kPlayerTag)) return;
    if (auto* tiles = TileManager::Instance()) tiles->SpawnTile();
    StartTask(FallDown());
}

// Covers this tile and up to `levels` tiles after it, ending early where the chain ends. Tiles
// already sliding are passed over but still walked through, so when the rider moves on by one tile
// with levels at 4, typically just the fifth tile starts anew.
void TileScript::StartLandSlideRecursive(int levels) {
    StartLandSlide();
    engine::GameObject* next = nextTile.get();
    for (int i = 0; i < levels && next; ++i) {
        auto* script = next->GetComponent<TileScript>();
        if (!script) break;
        script->StartLandSlide();
        next = script->nextTile.get();
    }
}

void TileScript::StartLandSlide() {
    if (!landSlideStarted) StartTask(LandSlide());
}

// Without a player script the answer is false, so the tasks carry on as for a live rider.
bool TileScript::PlayerDead() const {
    const PlayerScript* p = playerScript.get();
    return p && p->isDead;
}

engine::Task TileScript::LandSlide() {
    landSlideStarted = true;
    co_await engine::WaitSeconds(0);
    // Boulders are held in place by being kinematic; clearing that hands them to the physics.
    ForEachBoulder(gameObject(), [](engine::GameObject& boulder) {
        if (auto* body = boulder.GetComponent<engine::Rigidbody>()) body->SetKinematic(false);
    });
    if (!PlayerDead()) co_return;
    co_await engine::WaitSeconds(fallDealy);
    if (auto* slab = engine().scene().Find(scene_names::kTileSlab)) slab->SetActive(false);
}

engine::Task TileScript::FallDown() {
    co_await engine::WaitSeconds(fallDealy);
    // The search is by name over the whole scene, so the slab need not belong to this tile. The
    // Ref taken below lets the code check after the wait that the slab still exists.
    engine::GameObject* found = engine().scene().Find(scene_names::kTileSlab);
    if (!found) co_return;
    found->SetActive(false);
    engine::Ref<engine::GameObject> slab = found->ref();
    co_await engine::WaitSeconds(kReturnDelay);
    // Once the run has ended the slab stays hidden and the tile is not pooled.
    if (PlayerDead()) co_return;
    if (slab) slab->SetActive(true);
    ResetBoulders();

    TileManager* tiles = TileManager::Instance();
    const std::string& name = gameObject().name();
    // The object's name picks the pool, so renaming tiles breaks their reuse: a tile with another
    // name stays active and unpooled. A pushed tile goes on top and is the next of its kind to be
    // taken.
    if (name == "LeftTile") {
        if (tiles) tiles->leftTiles.push_back(gameObject().ref());
    } else if (name == "TopTile") {
        if (tiles) tiles->topTiles.push_back(gameObject().ref());
    } else {
        co_return;
    }
    if (auto* body = gameObject().GetComponent<engine::Rigidbody>()) body->SetKinematic(true);
    gameObject().SetActive(false);
}

void TileScript::ResetBoulders() {
    ForEachBoulder(gameObject(), [](engine::GameObject& boulder) {
        if (auto* script = boulder.GetComponent<BoulderScript>()) script->Reset();
    });
    landSlideStarted = false;
}

}  // namespace driftace
