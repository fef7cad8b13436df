// The names, tags and child slots that the game's scripts look up in the scene. The scene
// builders include this header too, so a name is spelled once and a script and the builder
// cannot drift apart.
#pragma once

#include <cstddef>

namespace driftace::scene_names {

// --- objects -------------------------------------------------------------------------------
inline constexpr const char* kPlayer = "Player";
inline constexpr const char* kCharacter = "Character";  // under the player: the two riders
inline constexpr const char* kSkier = "Skier";
inline constexpr const char* kSnowboarder = "SnowBoarder";
inline constexpr const char* kMainCamera = "Main Camera";  // under the player until the run ends
inline constexpr const char* kScriptHolder = "ScriptHolder";
inline constexpr const char* kRunClock = "RunClock";
inline constexpr const char* kStartTile = "StartTile";
inline constexpr const char* kLeftTile = "LeftTile";
inline constexpr const char* kTopTile = "TopTile";
inline constexpr const char* kTileSlab = "Tile";  // the walkable slab of a course tile
inline constexpr const char* kFallResetPos = "FallResetPos";
inline constexpr const char* kBoulderReset = "Reset";

// --- tags ----------------------------------------------------------------------------------
inline constexpr const char* kPlayerTag = "Player";
inline constexpr const char* kMainCameraTag = "MainCamera";
inline constexpr const char* kPickupTag = "Pickup";
inline constexpr const char* kCliffTag = "Cliff";

}  // namespace driftace::scene_names

namespace driftace {

// Children of a course tile, in the order the course builder adds them.
enum class TileSlot : size_t {
    Exits = 0,  // where a following tile goes: children ExitSlot::Left and ExitSlot::Top
    Coin = 1,   // switched on by the generator
};
// Children of a tile's exits, one per kind of following tile.
enum class ExitSlot : size_t { Left = 0, Top = 1 };

// The texts of the game-over panel, in PlayerScript::scoreTexts.
enum class ScoreText : size_t { ScoreLabel = 0, ScoreValue = 1, BestLabel = 2, BestValue = 3 };

}  // namespace driftace
