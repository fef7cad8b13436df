/*
 * Lays the course tile by tile from two pools of inactive tiles, and restarts the game by
 * reloading its scene. Start fills the pools and spawns the opening stretch. SpawnTile takes a
 * pooled tile, places it at an exit of the current one, may switch on its coin, and makes it the
 * tile that the next call builds on.
 */
#include "game/tile_manager.h"

#include <algorithm>

#include "game/game_state.h"
#include "game/overlays.h"
#include "game/tile_script.h"
#include "platform/engine.h"
#include "platform/random.h"

namespace driftace {

engine::Ref<TileManager>& TileManager::instance() { return GameState::Current().tileManager; }

TileManager* TileManager::Instance() {
    if (auto* t = instance().get()) return t;
    if (!engine::Engine::HasCurrent()) return nullptr;
    auto* found = engine::Engine::Current().scene().FindObjectOfType<TileManager>();
    if (found) instance() = found->self<TileManager>();
    return found;
}

void TileManager::Start() {
    CreateTiles(kInitialPool);
    for (int i = 0; i < kInitialTiles; ++i) SpawnTile();
}

void TileManager::CreateTiles(int amount) {
    if (tileTemplates.size() < 2 || !tileTemplates[kLeft] || !tileTemplates[kTop]) return;
    auto& scene = engine().scene();
    for (int i = 0; i < amount; ++i) {
        engine::GameObject& left = scene.Instantiate(*tileTemplates[kLeft]);
        leftTiles.push_back(left.ref());
        engine::GameObject& top = scene.Instantiate(*tileTemplates[kTop]);
        topTiles.push_back(top.ref());
        top.SetName(scene_names::kTopTile);
        top.SetActive(false);
        left.SetName(scene_names::kLeftTile);
        left.SetActive(false);
    }
}

void TileManager::SpawnTile() {
    if (leftTiles.empty() || topTiles.empty()) CreateTiles(kRefill);
    // k picks the pool and also indexes the exits below, so kLeft and kTop must agree with
    // ExitSlot. This draw and the coin's come from the run's seeded generator: changing their
    // order or number gives the same seed another course, which calls for a new
    // kSimulationVersion.
    const int k = engine::Random::Game().Range(0, 2);
    engine::GameObject* previous = currentTile.get();

    TileStack& pool = k == kTop ? topTiles : leftTiles;
    // A pooled tile can only be gone when its scene is being torn down; skip such handles.
    while (!pool.empty() && !pool.back()) pool.pop_back();
    if (pool.empty()) return;
    engine::GameObject& tile = *pool.back();
    pool.pop_back();
    tile.SetActive(true);
    if (previous && previous->transform().childCount() > static_cast<size_t>(TileSlot::Exits)) {
        engine::Transform& exits = previous->transform().GetChild(static_cast<size_t>(TileSlot::Exits));
        if (exits.childCount() > static_cast<size_t>(k)) tile.transform().SetPosition(exits.GetChild(k).position());
    }
    currentTile = tile.ref();

    // spawnedTileCount counts coins, not tiles. m is 10 at a count of 0, 15 at 5 and stays at 25
    // from 15 on, so drawing a 0 grows rarer as coins appear.
    const int m = std::min(spawnedTileCount + 10, 25);
    if (engine::Random::Game().Range(0, m) == 0 &&
        tile.transform().childCount() > static_cast<size_t>(TileSlot::Coin)) {
        tile.transform().GetChild(static_cast<size_t>(TileSlot::Coin)).gameObject().SetActive(true);
        ++spawnedTileCount;
    }

    if (previous)
        if (auto* script = previous->GetComponent<TileScript>()) script->nextTile = tile.ref();
}

void TileManager::ResetGame() { engine().LoadScene(engine().activeSceneName()); }

void TileManager::MenuSafeRestart() {
    // A restart asked for while the menu is up is dropped, not deferred.
    if (Overlays::IsUp(Overlay::Menu)) return;
    ResetGame();
}

void TileManager::MenuSafeShowMenu() {
    if (Overlays::IsUp(Overlay::Menu)) return;
    Overlays::OpenMenu();
}

}  // namespace driftace
