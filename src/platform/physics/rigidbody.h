// A rigid body: makes its object (with the colliders on it and on its children) move under
// physics. Its state lives here, so game code reads and writes it without reaching Bullet; the
// physics module pushes changes into Bullet at the next step and writes results back after it.
//
// Units: scene units, seconds of game time, kilograms; angular velocity in radians per second
// about world axes. A kinematic body follows its transform; a dynamic body whose transform the
// game moves is teleported there and keeps its velocity.
#pragma once

#include <cstdint>

#include "platform/object.h"

namespace engine {

class Rigidbody : public ComponentOf<Rigidbody> {
public:
    static constexpr uint32_t kRegistries = ComponentSetBit(ComponentSet::Body);
    Rigidbody() = default;

    bool isKinematic() const { return kinematic_; }
    // Switchable at run time: a released body starts from its stored velocity.
    void SetKinematic(bool on) {
        kinematic_ = on;
        ++revision_;
    }

    Vec3 velocity() const { return velocity_; }
    void SetVelocity(Vec3 v) {
        velocity_ = v;
        ++velocity_revision_;
        ++revision_;
    }
    Vec3 angularVelocity() const { return angular_velocity_; }
    void SetAngularVelocity(Vec3 w) {
        angular_velocity_ = w;
        ++velocity_revision_;
        ++revision_;
    }

    bool useGravity() const { return use_gravity_; }
    void SetUseGravity(bool on) {
        use_gravity_ = on;
        ++revision_;
    }
    // A body with frozen rotation never turns under physics (the game may still rotate it).
    bool freezeRotation() const { return freeze_rotation_; }
    void SetFreezeRotation(bool on) {
        freeze_rotation_ = on;
        ++revision_;
    }
    float mass() const { return mass_; }
    // Values at or below zero are ignored: a dynamic body needs a mass.
    void SetMass(float kg) {
        if (kg > 0) mass_ = kg;
        ++revision_;
    }
    // Linear and angular damping per second, as fractions of the velocity.
    float drag() const { return drag_; }
    void SetDrag(float d) {
        drag_ = d < 0 ? 0 : d;
        ++revision_;
    }
    float angularDrag() const { return angular_drag_; }
    void SetAngularDrag(float d) {
        angular_drag_ = d < 0 ? 0 : d;
        ++revision_;
    }

private:
    friend class PhysicsWorld;

    bool kinematic_ = false;
    bool use_gravity_ = true;
    bool freeze_rotation_ = false;
    float mass_ = 1;
    float drag_ = 0;
    float angular_drag_ = 0.05f;
    Vec3 velocity_{};
    Vec3 angular_velocity_{};
    // Counts game writes of the velocities, so the module pushes only what the game changed.
    uint64_t velocity_revision_ = 0;
    // Counts every game write of a setting or velocity, so the module skips bodies nobody touched.
    uint64_t revision_ = 0;
};

}  // namespace engine
