/*
 * Builds the rider: a physics body at the root, two models made of primitives under one character
 * node, and a camera fixed to the body. BuildRider creates both models, switches one off, and
 * gives PlayerScript references to the nodes it needs. It has to run before the screen canvas and
 * floating texts are built, because these look up the PlayerScript and the camera on the object it
 * returns.
 */
#include "game/juice.h"
#include "game/player_script.h"
#include "game/scene_names.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"
#include "platform/scene.h"
#include "scene/build_helpers.h"
#include "scene/game_scene.h"

namespace driftace {

namespace sv = scene_values;
using engine::Color;
using engine::PrimitiveKind;
using engine::Vec3;

namespace {

const Color kSkin = Color::Rgba8(242, 196, 160);
const Color kGoggles = Color::Rgba8(40, 44, 60);

}  // namespace

// Models face +z with their feet at the parent's origin.
void BuildSkier(engine::GameObject& parent) {
    engine::GameObject& skier = build::Empty(parent, scene_names::kSkier, {0, 0, 0});
    const Color jacket = Color::Rgba8(214, 52, 60), trousers = Color::Rgba8(40, 56, 110),
                skis = Color::Rgba8(250, 214, 40);
    // A box is centred on its position, so a height of 0.02, half the 0.04 thickness, rests the
    // ski's underside on y = 0.
    build::Shape(skier, "SkiL", PrimitiveKind::Box, {0.1f, 0.04f, 1.15f}, skis, {-0.13f, 0.02f, 0.08f});
    build::Shape(skier, "SkiR", PrimitiveKind::Box, {0.1f, 0.04f, 1.15f}, skis, {0.13f, 0.02f, 0.08f});
    build::Shape(skier, "LegL", PrimitiveKind::Capsule, {0.14f, 0.46f, 0.14f}, trousers, {-0.12f, 0.27f, 0.02f},
                 {12, 0, 0});
    build::Shape(skier, "LegR", PrimitiveKind::Capsule, {0.14f, 0.46f, 0.14f}, trousers, {0.12f, 0.27f, 0.02f},
                 {12, 0, 0});
    build::Shape(skier, "Body", PrimitiveKind::Capsule, {0.36f, 0.5f, 0.3f}, jacket, {0, 0.64f, 0.04f}, {18, 0, 0});
    build::Shape(skier, "Head", PrimitiveKind::Sphere, {0.24f, 0.24f, 0.24f}, kSkin, {0, 0.96f, 0.1f});
    build::Shape(skier, "Hat", PrimitiveKind::Sphere, {0.26f, 0.16f, 0.26f}, jacket, {0, 1.04f, 0.09f});
    // The head's front is at z = 0.1 + 0.12 = 0.22; the goggles end at 0.21 + 0.025 = 0.235 and so
    // stand out from it.
    build::Shape(skier, "Goggles", PrimitiveKind::Box, {0.2f, 0.06f, 0.05f}, kGoggles, {0, 0.98f, 0.21f});
    build::Shape(skier, "PoleL", PrimitiveKind::Cylinder, {0.03f, 0.8f, 0.03f}, kGoggles, {-0.3f, 0.42f, -0.1f},
                 {-25, 0, 8});
    build::Shape(skier, "PoleR", PrimitiveKind::Cylinder, {0.03f, 0.8f, 0.03f}, kGoggles, {0.3f, 0.42f, -0.1f},
                 {-25, 0, -8});
}

void BuildSnowBoarder(engine::GameObject& parent) {
    engine::GameObject& rider = build::Empty(parent, scene_names::kSnowboarder, {0, 0, 0});
    const Color jacket = Color::Rgba8(246, 140, 30), trousers = Color::Rgba8(46, 120, 96),
                board = Color::Rgba8(44, 110, 220);
    // The quarter turn about x lays the 1.2 length along z and makes 0.06 the thickness, so a
    // centre at 0.03 puts the underside on y = 0.
    build::Shape(rider, "Board", PrimitiveKind::Capsule, {0.34f, 1.2f, 0.06f}, board, {0, 0.03f, 0.02f}, {90, 0, 0});
    build::Shape(rider, "LegL", PrimitiveKind::Capsule, {0.15f, 0.46f, 0.15f}, trousers, {0, 0.28f, -0.16f},
                 {-10, 0, 0});
    build::Shape(rider, "LegR", PrimitiveKind::Capsule, {0.15f, 0.46f, 0.15f}, trousers, {0, 0.28f, 0.18f}, {10, 0, 0});
    build::Shape(rider, "Body", PrimitiveKind::Capsule, {0.38f, 0.52f, 0.3f}, jacket, {0, 0.66f, 0}, {0, 0, 8});
    // One capsule serves as both arms, laid along the board by the same quarter turn.
    build::Shape(rider, "Arms", PrimitiveKind::Capsule, {0.12f, 0.8f, 0.12f}, jacket, {0, 0.74f, 0}, {90, 0, 0});
    build::Shape(rider, "Head", PrimitiveKind::Sphere, {0.25f, 0.25f, 0.25f}, kSkin, {0.02f, 0.99f, 0});
    build::Shape(rider, "Beanie", PrimitiveKind::Sphere, {0.27f, 0.18f, 0.27f}, trousers, {0.02f, 1.07f, 0});
    // The goggles sit on the head's +x side: the boarder stands sideways while the board points
    // along +z.
    build::Shape(rider, "Goggles", PrimitiveKind::Box, {0.06f, 0.06f, 0.2f}, kGoggles, {0.13f, 1.0f, 0}, {0, 0, 0});
}

engine::GameObject& BuildRider(engine::Scene& scene) {
    engine::GameObject& player = scene.Create(scene_names::kPlayer);
    player.SetTag(scene_names::kPlayerTag);
    player.SetLayer(sv::kPlayerLayer);
    player.transform().SetPosition(sv::kPlayerStart);
    auto& body = player.AddComponent<engine::Rigidbody>();
    // Collisions must not tip the capsule over: the models and the camera are its children and
    // would tilt with it.
    body.SetFreezeRotation(true);
    body.SetMass(70);
    player.AddComponent<engine::CapsuleCollider>(sv::kRiderRadius, sv::kRiderHeight);

    auto& script = player.AddComponent<PlayerScript>();
    script.speed = sv::kRiderSpeed;
    // A mask bit, not the layer number. The tiles' slabs are on this layer, while tile roots,
    // coins and cliffs are on the trigger layer and do not match.
    script.whatIsGround = engine::Physics::LayerBit(sv::kGroundLayer);

    engine::GameObject& contact = build::Empty(player, "ContactPoint", sv::kContactPoint);
    script.contactPoint = contact.ref();

    // The capsule is centred on the player's origin, so half its height down is where the feet
    // belong. Scaling this node then grows the models up from the feet without lifting them off
    // the ground.
    engine::GameObject& character = build::Empty(player, scene_names::kCharacter, {0, -sv::kRiderHeight / 2, 0});
    character.transform().SetLocalScale(Vec3::One() * sv::kCharacterScale);
    BuildSkier(character);
    BuildSnowBoarder(character);
    // Until a character is chosen the scene shows the snowboarder, the player's default type.
    character.transform().Find(scene_names::kSkier)->gameObject().SetActive(false);
    script.character = character.ref();
    // Both models must have been built under these names by now, as the lookup results are used
    // directly. This one also has to find a child that was just made inactive.
    script.skier = character.transform().Find(scene_names::kSkier)->gameObject().ref();
    script.snowboarder = character.transform().Find(scene_names::kSnowboarder)->gameObject().ref();

    // The camera looks down the course's mean direction (between forward and left), from above.
    const Vec3 down_course = engine::Normalized(Vec3{-1, 0, 1});
    const float pitch = sv::kCameraPitch * engine::kDegToRad;
    // Pitch tilts the view down from the horizontal: at 30 degrees the direction is about 0.87
    // along the course and 0.5 down.
    const Vec3 view = engine::Normalized(down_course * std::cos(pitch) + Vec3{0, -std::sin(pitch), 0});
    const Vec3 target = down_course * sv::kCameraLead;
    engine::GameObject& cam = player.AddChild(scene_names::kMainCamera);
    cam.SetTag(scene_names::kMainCameraTag);
    // Backing away from the target along the view keeps the target, a point ahead of the rider, in
    // the middle of the picture. With an orthographic camera the distance does not change the
    // scale, but it does shift what falls between the clip planes.
    cam.transform().SetLocalPosition(target - view * sv::kCameraDistance);
    cam.transform().SetLocalRotation(engine::Quat::LookRotation(view));
    cam.AddComponent<CameraShake>();
    auto& camera = cam.AddComponent<engine::Camera>();
    camera.SetOrthographicSize(sv::kOrthographicSize);
    camera.SetClipPlanes(0.3f, 160.0f);
    camera.SetSky(sv::kSkyTop, sv::kSkyBottom);
    camera.SetFog(true, sv::kFog, sv::kFogStart, sv::kFogEnd);
    return player;
}

}  // namespace driftace
