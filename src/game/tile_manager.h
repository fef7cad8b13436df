// The course generator: a chain of tiles, each placed at an exit point of the one before, so
// that the course runs forward or left at every step. Two pools of ready tiles (one per kind),
// a new tile at the far end whenever the rider leaves one, random coins that grow rarer as they
// are placed, and the scene's restart and show-menu controls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/object.h"

#include "game/scene_names.h"
namespace driftace {

class TileManager : public engine::ComponentOf<TileManager> {
public:
    using TileStack = std::vector<engine::Ref<engine::GameObject>>;  // back() is the top
    // Kinds of tile: the index of the template and of the exit a following tile of the kind takes.
    static constexpr int kLeft = static_cast<int>(ExitSlot::Left);
    static constexpr int kTop = static_cast<int>(ExitSlot::Top);
    static constexpr int kInitialPool = 100;
    static constexpr int kInitialTiles = 50;
    static constexpr int kRefill = 10;

    // Element 0 the left tile, element 1 the top tile.
    std::vector<std::shared_ptr<engine::GameObject>> tileTemplates;
    engine::Ref<engine::GameObject> currentTile;
    static engine::Ref<TileManager>& instance();  // one per game (GameState)
    TileStack leftTiles;
    TileStack topTiles;
    int32_t spawnedTileCount = 0;
    engine::Ref<engine::GameObject> lastPlayerTile;

    static TileManager* Instance();
    TileStack& LeftTiles() { return leftTiles; }
    TileStack& TopTiles() { return topTiles; }
    void SetLeftTiles(TileStack s) { leftTiles = std::move(s); }
    void SetTopTiles(TileStack s) { topTiles = std::move(s); }

    void Start() override;
    void CreateTiles(int amount);
    void SpawnTile();
    void ResetGame();
    void MenuSafeRestart();
    void MenuSafeShowMenu();
};

}  // namespace driftace
