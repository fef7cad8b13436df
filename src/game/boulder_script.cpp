/*
 * Start records the boulder's home position, the height limit and the recycle position; Update
 * uses the last two to recycle a fallen boulder, and Reset puts it back home, still and kinematic.
 * The limit is compared in world space, while both stored positions are local.
 */
#include "game/boulder_script.h"

#include "game/scene_names.h"
#include "game/tile_script.h"
#include "platform/engine.h"
#include "platform/physics/rigidbody.h"

namespace driftace {

void BoulderScript::Start() {
    auto& scene = engine().scene();
    if (auto* reset = scene.Find(scene_names::kBoulderReset)) restart = reset->transform().position().y;
    savedPosition = transform().localPosition();
    // Climbs from the boulder itself, so the nearest enclosing tile supplies the position.
    for (engine::GameObject* o = &gameObject(); o; o = o->parent()) {
        if (auto* tile = o->GetComponent<TileScript>()) {
            resetAfterFallPosition = tile->GetBoulderResetPosition();
            break;
        }
    }
}

void BoulderScript::Update() {
    if (transform().position().y >= restart) return;
    transform().SetLocalPosition(resetAfterFallPosition);
    if (auto* body = gameObject().GetComponent<engine::Rigidbody>()) {
        const engine::Vec3 v = body->velocity();
        const float speed = engine::Length(v);
        // Scales the whole vector, keeping its direction: speed 20 gives a factor of 0.8 and ends
        // at 16.
        if (speed > kMaxRecycleSpeed) body->SetVelocity(v * (kMaxRecycleSpeed / speed));
    }
}

void BoulderScript::Reset() {
    if (auto* body = gameObject().GetComponent<engine::Rigidbody>()) {
        body->SetVelocity({0, 0, 0});
        body->SetAngularVelocity({0, 0, 0});
        body->SetKinematic(true);
    }
    transform().SetLocalPosition(savedPosition);
    transform().SetLocalRotation(engine::Quat::Identity());
}

}  // namespace driftace
