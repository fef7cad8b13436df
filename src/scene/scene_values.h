// Every value the game's scene sets, in one place, the way a scene file would hold them:
// layers, the course geometry, the rider, the camera and light, colours, the floating texts and
// the screen layout. Units: scene units (metres), seconds, degrees; canvas units on a reference
// screen of 1080 x 1920; colours as 8-bit RGBA.
//
// Course geometry. Tiles are square cells of kTileSize on a grid; a left tile follows at -x, a
// top tile at +z. Every step adds one to (left steps + top steps), so the course never visits
// two cells with the same count, and the two diagonal neighbours of a tile that share its count
// are always free: the one towards +x+z carries the tile's rock face ("Cliff"), the mountain
// side; the one towards -x-z is the drop. Running straight on past a left turn therefore runs
// into the next tile's rock face, running straight on past a forward turn falls into the drop.
#pragma once

#include "platform/math.h"

namespace driftace::scene_values {

using engine::Color;
using engine::Vec2;
using engine::Vec3;

// --- names ---------------------------------------------------------------------------------
inline constexpr const char* kSceneName = "Main";

// --- layers --------------------------------------------------------------------------------
inline constexpr int kGroundLayer = 8;  // walkable slabs: the only layer the rider stands on
inline constexpr int kPlayerLayer = 9;
inline constexpr int kTriggerLayer = 10;  // tile volumes, coins, rock faces
inline constexpr int kBoulderLayer = 11;

// --- course --------------------------------------------------------------------------------
inline constexpr float kTileSize = 2.0f;
inline constexpr float kSlabTop = 3.0f;  // world height of the snow the rider stands on
inline constexpr float kSlabThickness = 0.5f;
inline constexpr float kColumnHeight = 7.0f;   // the rock under each slab (drawn only)
inline constexpr float kTriggerInset = 0.05f;  // keeps neighbouring volumes from touching
inline constexpr float kTriggerHeight = 2.0f;
inline constexpr Vec3 kStartTilePosition{0, 0, 0};
// The starting tile reaches this far back (-z) beyond its grid cell, a run-up the course never
// covers: the rider stands on it behind the cell, so that the first tap (always forward) leaves
// the full turn window of a normal tile before the first left tile's rock face.
inline constexpr float kStartRunUp = 1.0f;
inline constexpr Vec3 kLeftExit{-kTileSize, 0, 0};
inline constexpr Vec3 kTopExit{0, 0, kTileSize};
inline constexpr Vec3 kCliffCell{kTileSize, 0, kTileSize};
inline constexpr float kCliffRise = 1.1f;           // rock face above the snow (drawn)
inline constexpr float kCliffTriggerHeight = 3.0f;  // from just above the snow
inline constexpr float kCoinHeight = 0.6f;          // above the snow
inline constexpr float kCoinRadius = 0.4f;          // pick-up sphere
inline constexpr float kCoinDiameter = 0.55f;
inline constexpr float kFallDelay = 1.5f;
// Boulders perch on the drop-side corner of their tile, centres just past it, so that a
// released boulder tips off the edge and tumbles past the course. Tile-relative positions.
struct BoulderSpot {
    Vec3 position;
    float radius;
};
inline constexpr float kCorner = kTileSize / 2;
inline constexpr BoulderSpot kLeftTileBoulders[] = {
    {{-kCorner - 0.08f, kSlabTop + 0.27f, -kCorner - 0.08f}, 0.30f},
    {{-kCorner - 0.40f, kSlabTop + 0.10f, -kCorner - 0.16f}, 0.22f},
    {{-kCorner - 0.14f, kSlabTop + 0.05f, -kCorner - 0.42f}, 0.20f},
};
inline constexpr BoulderSpot kTopTileBoulders[] = {
    {{-kCorner - 0.10f, kSlabTop + 0.32f, -kCorner - 0.10f}, 0.36f},
    {{-kCorner - 0.20f, kSlabTop - 0.05f, -kCorner - 0.55f}, 0.24f},
};
inline constexpr float kBoulderMass = 40.0f;
// Recycled boulders reappear here relative to their "Falling" group (under the drop-side corner,
// below the snow, so they never land on the course) and are recycled again below kResetHeight.
inline constexpr Vec3 kFallResetPosition{-kTileSize * 0.85f, kSlabTop - 1.5f, -kTileSize * 0.85f};
inline constexpr float kResetHeight = -9.0f;

// --- rider ---------------------------------------------------------------------------------
inline constexpr float kRiderSpeed = 4.0f;  // half a second per tile: a first run lasts
inline constexpr float kRiderRadius = 0.3f;
inline constexpr float kRiderHeight = 1.0f;
// Just behind the starting cell: from here to the first left tile's rock face (hit at z 0.75)
// the run takes 0.46 s, and any turn from the cell's back edge on lands on that tile, the same
// 1.75 units of turn window that every later tile gives.
inline constexpr Vec3 kPlayerStart{0, kSlabTop + kRiderHeight / 2, -kTileSize / 2 - 0.1f};
// The models are drawn larger than the collider so that the rider reads well on a phone-sized
// view of the slope; only the capsule and the contact point take part in the physics.
inline constexpr float kCharacterScale = 1.5f;
// Just under the capsule's lowest point, so that the probe overlaps the snow while standing.
inline constexpr Vec3 kContactPoint{0, -kRiderHeight / 2 - 0.02f, 0};

// --- camera and light ----------------------------------------------------------------------
inline constexpr float kOrthographicSize = 10.0f;  // where the splash zoom ends
inline constexpr float kCameraPitch = 45.0f;       // degrees below the horizon
inline constexpr float kCameraDistance = 30.0f;
inline constexpr float kCameraLead = 6.0f;  // the view centres this far down the course
inline constexpr float kFogStart = 40.0f;
inline constexpr float kFogEnd = 80.0f;
inline constexpr Color kSkyTop = Color::Rgba8(62, 112, 196);
inline constexpr Color kSkyBottom = Color::Rgba8(206, 226, 246);
inline constexpr Color kFog = Color::Rgba8(214, 230, 247);
inline constexpr Vec3 kSunDirection{-0.35f, -1.0f, 0.55f};  // the way the light travels
inline constexpr float kSunIntensity = 0.5f;
inline constexpr Color kAmbientSky = Color::Rgba8(100, 110, 128);
inline constexpr Color kAmbientGround = Color::Rgba8(60, 64, 78);

// --- colours -------------------------------------------------------------------------------
inline constexpr Color kSnowLeft = Color::Rgba8(246, 249, 255);
inline constexpr Color kSnowTop = Color::Rgba8(228, 238, 252);
inline constexpr Color kSnowStart = Color::Rgba8(255, 246, 228);
inline constexpr Color kColumnRock = Color::Rgba8(132, 146, 172);
inline constexpr Color kCliffRock = Color::Rgba8(116, 106, 102);
inline constexpr Color kCragRock = Color::Rgba8(92, 86, 86);
inline constexpr Color kSnowCap = Color::Rgba8(158, 170, 196);  // duller than the course
inline constexpr Color kBoulderRock = Color::Rgba8(126, 114, 106);
inline constexpr Color kPine = Color::Rgba8(46, 104, 72);
inline constexpr Color kTrunk = Color::Rgba8(98, 68, 44);
inline constexpr Color kCoinGold = Color::Rgba8(252, 200, 44);

// --- floating texts and particles ----------------------------------------------------------
inline constexpr float kTextSpeed = 1.4f;
inline constexpr Vec3 kTextDirection{0, 1, 0};
inline constexpr float kTextFadeTime = 1.0f;
inline constexpr int kTextFontSize = 15;  // canvas units; under the 0.1 scale: 1.5 scene units
inline constexpr Vec2 kTextBoxSize{40, 18};
// Box bottom this many box heights above the text's point: 1 scene unit on the screen, clear of
// the rider's head (1.6 units tall, seen at 45 degrees) over a coin 0.6 units above the snow.
inline constexpr float kTextPivotY = -0.55f;
inline constexpr Color kTextTemplateColor = Color::Rgba8(20, 20, 20, 255);
// Floating texts: bright gold ringed in near-black (11:1 between the two), so a "+3" reads on
// snow and on rock alike.
inline constexpr Color kCoinTextColor = Color::Rgba8(255, 214, 64);
inline constexpr Color kCoinTextOutline = Color::Rgba8(28, 24, 20);
inline constexpr float kCoinTextOutlineWidth = 1.4f;  // canvas units of the 15-unit glyphs

// --- screen canvas (reference 1080 x 1920, y up from the anchor) ---------------------------
inline constexpr int kScoreFontSize = 150;
inline constexpr Color kScoreColor = Color::Rgba8(30, 44, 86);
// Every text on the screen canvas sits on a ring of the other end of the scale: the dark score
// ringed in white (13:1) reads over rock as over snow and sky.
inline constexpr Color kScoreOutline = Color::Rgba8(255, 255, 255);
inline constexpr float kScoreOutlineWidth = 7;
inline constexpr Color kPromptColor = Color::Rgba8(255, 255, 255);
inline constexpr Color kPromptOutline = Color::Rgba8(18, 26, 46);
inline constexpr float kPromptOutlineWidth = 6;
inline constexpr int kPromptFontSize = 64;
inline constexpr float kPromptY = 300;  // above the bottom edge, below the rider
// A dark panel with light text reads over snow, rock and sky alike.
inline constexpr Color kPanelColor = Color::Rgba8(34, 50, 96, 235);
inline constexpr Color kPanelTextColor = Color::Rgba8(232, 240, 252);
inline constexpr float kPanelY = 420;     // panel centre above the screen's centre (820 tall)
inline constexpr float kRestartY = -130;  // right under the panel, above the rider
// On the new-best panel (PlayerScript::kNewBestPanelColor) this pale yellow reads at 4.8:1.
inline constexpr Color kNewBestColor = Color::Rgba8(255, 255, 150);
inline constexpr Color kRestartColor = Color::Rgba8(242, 140, 40);
inline constexpr Color kRestartTextColor = Color::Rgba8(18, 34, 58);  // 6.5:1 on the orange
inline constexpr float kRestartIgnoreSeconds = 0.7f;                  // after the run ends (or the panel's pop-in)

// --- build settings read into the scene ----------------------------------------------------
inline constexpr const char* kTrackingObjectName = "Tools";

}  // namespace driftace::scene_values
