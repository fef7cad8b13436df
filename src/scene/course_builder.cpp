#include <span>

#include "game/boulder_script.h"
#include "game/scene_names.h"
#include "game/tile_manager.h"
#include "game/tile_script.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"
#include "platform/scene.h"
#include "scene/build_helpers.h"
#include "scene/game_scene.h"

namespace driftace {

namespace sv = scene_values;
using engine::PrimitiveKind;
using engine::Vec3;

namespace {

void AddBoulders(engine::GameObject& falling, std::span<const sv::BoulderSpot> spots) {
    int n = 0;
    for (const auto& spot : spots) {
        engine::GameObject& b = build::Shape(falling, "Boulder" + std::to_string(++n), PrimitiveKind::Rock,
                                             Vec3{2, 1.8f, 2} * spot.radius, sv::kBoulderRock, spot.position);
        // No rotation in place: the reset clears it, so a turned boulder would jump on reuse.
        b.SetLayer(sv::kBoulderLayer);
        auto& body = b.AddComponent<engine::Rigidbody>();
        body.SetKinematic(true);
        body.SetMass(sv::kBoulderMass * spot.radius);
        body.SetAngularDrag(0.2f);
        b.AddComponent<engine::SphereCollider>(spot.radius);
        b.AddComponent<BoulderScript>();
    }
}

// The rock face of the mountain side, in the free diagonal cell towards +x+z.
void AddCliff(engine::GameObject& tile, TileKind kind) {
    engine::GameObject& cliff = build::Empty(tile, "Cliff", sv::kCliffCell);
    cliff.SetTag(scene_names::kCliffTag);
    cliff.SetLayer(sv::kTriggerLayer);
    auto& volume = cliff.AddComponent<engine::BoxCollider>(
        Vec3{sv::kTileSize - 2 * sv::kTriggerInset, sv::kCliffTriggerHeight, sv::kTileSize - 2 * sv::kTriggerInset});
    volume.SetTrigger(true);
    volume.SetCenter({0, sv::kSlabTop + 0.1f + sv::kCliffTriggerHeight / 2, 0});

    const float top = sv::kSlabTop + sv::kCliffRise;
    const float bottom = sv::kSlabTop - sv::kSlabThickness - sv::kColumnHeight;
    build::Shape(cliff, "Face", PrimitiveKind::Box, {sv::kTileSize, top - bottom, sv::kTileSize}, sv::kCliffRock,
                 {0, (top + bottom) / 2, 0});
    // Snow lies on the mountain side too; a crag breaks through it.
    build::Shape(cliff, "Snow", PrimitiveKind::Box, {sv::kTileSize, 0.12f, sv::kTileSize}, sv::kSnowCap,
                 {0, top + 0.06f, 0});
    build::Shape(
        cliff, "Crag", PrimitiveKind::Rock, {sv::kTileSize * 0.45f, 0.55f, sv::kTileSize * 0.4f}, sv::kCragRock,
        {kind == TileKind::Top ? -0.35f : 0.3f, top + 0.2f, kind == TileKind::Top ? 0.3f : -0.25f}, {0, 35, 0});
    if (kind == TileKind::Top) {
        build::Shape(cliff, "Trunk", PrimitiveKind::Cylinder, {0.14f, 0.4f, 0.14f}, sv::kTrunk,
                     {0.45f, top + 0.75f, 0.45f});
        build::Shape(cliff, "Pine", PrimitiveKind::Cone, {0.7f, 1.3f, 0.7f}, sv::kPine, {0.45f, top + 1.55f, 0.45f});
    }
}

// The tile structure the course code relies on; the slab's name is what the fall-away finds.
void FillTile(engine::GameObject& tile, TileKind kind) {
    tile.SetLayer(sv::kTriggerLayer);
    auto& script = tile.AddComponent<TileScript>();
    script.fallDealy = sv::kFallDelay;
    tile.AddComponent<engine::Rigidbody>().SetKinematic(true);
    // The starting tile's slab and volume reach back over its run-up.
    const float back = kind == TileKind::Start ? sv::kStartRunUp : 0.0f;
    const float inner = sv::kTileSize - 2 * sv::kTriggerInset;
    auto& volume = tile.AddComponent<engine::BoxCollider>(Vec3{inner, sv::kTriggerHeight, inner + back});
    volume.SetTrigger(true);
    volume.SetCenter({0, sv::kSlabTop + 0.02f + sv::kTriggerHeight / 2, -back / 2});

    // TileSlot::Exits: exit points for a following left tile and a following top tile.
    static_assert(static_cast<size_t>(TileSlot::Exits) == 0 && static_cast<size_t>(ExitSlot::Left) == 0 &&
                  static_cast<size_t>(ExitSlot::Top) == 1);
    engine::GameObject& exits = build::Empty(tile, "Exits", {0, 0, 0});
    build::Empty(exits, "LeftExit", sv::kLeftExit);
    build::Empty(exits, "TopExit", sv::kTopExit);

    // TileSlot::Coin: the coin, switched on by the generator.
    static_assert(static_cast<size_t>(TileSlot::Coin) == 1);
    engine::GameObject& coin = build::Empty(tile, "Coin", {0, sv::kSlabTop + sv::kCoinHeight, 0});
    coin.SetTag(scene_names::kPickupTag);
    coin.SetLayer(sv::kTriggerLayer);
    coin.AddComponent<engine::SphereCollider>(sv::kCoinRadius).SetTrigger(true);
    build::Shape(coin, "Face", PrimitiveKind::Cylinder, {sv::kCoinDiameter, 0.09f, sv::kCoinDiameter}, sv::kCoinGold,
                 {0, 0, 0}, {90, 0, 0});
    coin.SetActive(false);

    // The walkable slab with the rock column under it.
    const engine::Color snow = kind == TileKind::Left  ? sv::kSnowLeft
                               : kind == TileKind::Top ? sv::kSnowTop
                                                       : sv::kSnowStart;
    engine::GameObject& slab =
        build::Shape(tile, kind == TileKind::Start ? "StartSlab" : scene_names::kTileSlab, PrimitiveKind::Box,
                     {sv::kTileSize, sv::kSlabThickness, sv::kTileSize + back}, snow,
                     {0, sv::kSlabTop - sv::kSlabThickness / 2, -back / 2});
    slab.SetLayer(sv::kGroundLayer);
    slab.AddComponent<engine::BoxCollider>(Vec3{sv::kTileSize, sv::kSlabThickness, sv::kTileSize + back});
    build::Shape(slab, "Column", PrimitiveKind::Box,
                 {sv::kTileSize * 0.94f, sv::kColumnHeight, sv::kTileSize * 0.94f + back}, sv::kColumnRock,
                 {0, -sv::kSlabThickness / 2 - sv::kColumnHeight / 2, 0});

    // On the starting tile the drop-side corner is at the back of the run-up.
    engine::GameObject& falling = build::Empty(tile, "Falling", {0, 0, -back});
    if (kind == TileKind::Top)
        AddBoulders(falling, sv::kTopTileBoulders);
    else
        AddBoulders(falling, sv::kLeftTileBoulders);

    AddCliff(tile, kind);
}

}  // namespace

std::shared_ptr<engine::GameObject> MakeTileTemplate(TileKind kind) {
    auto tile =
        engine::GameObject::CreateTemplate(kind == TileKind::Top ? scene_names::kTopTile : scene_names::kLeftTile);
    FillTile(*tile, kind);
    return tile;
}

engine::GameObject& BuildStartTile(engine::Scene& scene) {
    engine::GameObject& tile = scene.Create(scene_names::kStartTile);
    tile.transform().SetPosition(sv::kStartTilePosition);
    FillTile(tile, TileKind::Start);
    return tile;
}

void BuildCourse(engine::Scene& scene, engine::GameObject& startTile) {
    scene.Create(scene_names::kFallResetPos).transform().SetPosition(sv::kFallResetPosition);
    scene.Create(scene_names::kBoulderReset).transform().SetPosition({0, sv::kResetHeight, 0});

    engine::GameObject& sun = scene.Create("Sun");
    sun.transform().SetRotation(engine::Quat::LookRotation(sv::kSunDirection));
    auto& light = sun.AddComponent<engine::Light>();
    // Sky light plus the sun light up a face towards both to about 0.9 of its own colour, so the
    // snow's tints (course tiles, starting tile, the duller shelf above) stay apart.
    light.SetIntensity(sv::kSunIntensity);
    light.SetAmbient(sv::kAmbientSky, sv::kAmbientGround);

    engine::GameObject& holder = scene.Create("TileManager");
    auto& manager = holder.AddComponent<TileManager>();
    manager.tileTemplates = {MakeTileTemplate(TileKind::Left), MakeTileTemplate(TileKind::Top)};
    manager.currentTile = startTile.ref();
}

}  // namespace driftace
