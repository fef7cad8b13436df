// The physics module (on Bullet) and the query facade game code uses.
//
// Rules the game relies on:
// - Steps: the engine calls FixedStep once per 0.02 s of game time (at most 8 a frame). Before
//   the first step of a frame the module takes the scene in: colliders and bodies of active
//   objects (enabled colliders only) are added, those that left are dropped, kinematic bodies
//   are put where their transforms are, and a dynamic body whose transform the game moved is
//   teleported there keeping its velocity. After each step dynamic bodies write their pose and
//   velocities back. A frame without a step still takes the scene in, so queries see it.
// - Triggers: a pair is a trigger collider and another collider (trigger or not) that overlap
//   (shapes at a distance of 0 or less; a near miss is no pair),
//   where at least one of the two belongs to a rigid body and not both to the same one. When a
//   pair starts or stops overlapping, every component of each of the two colliders' objects (not
//   their ancestors; enabled or not) gets OnTriggerEnter / OnTriggerExit with the other collider,
//   once per pair, in AfterPhysics. A collider that is disabled, deactivated or destroyed leaves
//   its pairs silently: no exit event; if it comes back while overlapping, a new enter follows.
//   Events found in several steps of one frame are delivered in step order; a receiver that is
//   no longer active when its turn comes is skipped.
// - Queries see the world as of the last sync (the first physics step of the frame, or
//   AfterPhysics in a frame without one) and report only colliders still active and enabled.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/engine.h"
#include "platform/physics/collider.h"
#include "platform/physics/rigidbody.h"

namespace engine {

class PhysicsWorld : public EngineModule {
public:
    PhysicsWorld();
    ~PhysicsWorld() override;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    void FixedStep(Engine& engine, float dt) override;
    void AfterPhysics(Engine& engine) override;
    void BeforeDestroy(Engine& engine, GameObject& object) override;
    // A scene load whose destroys left the world empty starts a fresh Bullet world, so that a
    // run's physics does not depend on what earlier scenes did (Bullet's proxy ids and pair
    // order carry over otherwise). The new scene's objects join at the next step.
    void SceneLoaded(Engine& engine) override;

    // Active, enabled colliders on the layers of `layer_mask` (bit n = layer n) that overlap the
    // sphere, triggers included, in the order they joined the world. Pointers are valid for the
    // current frame only.
    std::vector<Collider*> OverlapSphere(Vec3 center, float radius, uint32_t layer_mask) const;

    // Takes the scene in without stepping (the module does this itself; tests use it directly).
    void Sync(Engine& engine);

    // World gravity; (0, -9.81, 0) by default.
    Vec3 gravity() const;
    void SetGravity(Vec3 g);

    // Sizes of the world, for tests and benchmarks.
    size_t bodyCount() const;
    size_t colliderCount() const;
    long long stepCount() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Static access for game code: the queries of the current engine's physics module.
class Physics {
public:
    static constexpr uint32_t kAllLayers = 0xffffffffu;
    static constexpr uint32_t LayerBit(int layer) { return layer >= 0 && layer < 32 ? 1u << layer : 0u; }
    // See PhysicsWorld::OverlapSphere; empty when the engine has no physics module.
    static std::vector<Collider*> OverlapSphere(Vec3 center, float radius, uint32_t layer_mask);
};

}  // namespace engine
