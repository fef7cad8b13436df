// Collision shapes of scene objects. A collider belongs to the rigid body on its object or on
// the nearest ancestor; a collider with no body is static. A trigger collider does not push
// anything: it reports overlaps through the trigger hooks (see physics.h for the rules).
//
// Sizes are in the object's own units: the object's world scale (lossy scale) is applied, and
// `center` is an offset in the object's own axes. Capsules stand along the object's y axis.
#pragma once

#include "platform/object.h"

namespace engine {

class Rigidbody;

class Collider : public Component {
public:
    static constexpr uint32_t kRegistries = ComponentSetBit(ComponentSet::Collider);
    enum class Kind { Box, Sphere, Capsule };
    virtual Kind kind() const = 0;

    bool isTrigger() const { return trigger_; }
    void SetTrigger(bool on) {
        trigger_ = on;
        Changed();
    }
    Vec3 center() const { return center_; }
    void SetCenter(Vec3 c) {
        center_ = c;
        Changed();
    }
    // Changes with the shape's settings, so the physics module rebuilds only what changed. The
    // values come from one count for all colliders: latestRevision() changes whenever any
    // collider's settings do.
    uint64_t revision() const { return revision_; }
    static uint64_t latestRevision();

    // The rigid body on this object or the nearest ancestor; nullptr for a static collider.
    Rigidbody* attachedRigidbody() const;

protected:
    Collider() = default;
    Collider(const Collider&) = default;
    void Changed() { revision_ = NextRevision(); }

private:
    static uint64_t NextRevision();
    uint64_t revision_ = 0;
    bool trigger_ = false;
    Vec3 center_{};
};

class BoxCollider : public ComponentOf<BoxCollider, Collider> {
public:
    explicit BoxCollider(Vec3 size = Vec3::One()) : size_(size) {}
    Kind kind() const override { return Kind::Box; }
    // Full edge lengths.
    Vec3 size() const { return size_; }
    void SetSize(Vec3 s) {
        size_ = s;
        Changed();
    }

private:
    Vec3 size_;
};

class SphereCollider : public ComponentOf<SphereCollider, Collider> {
public:
    explicit SphereCollider(float radius = 0.5f) : radius_(radius) {}
    Kind kind() const override { return Kind::Sphere; }
    float radius() const { return radius_; }
    void SetRadius(float r) {
        radius_ = r;
        Changed();
    }

private:
    float radius_;
};

class CapsuleCollider : public ComponentOf<CapsuleCollider, Collider> {
public:
    explicit CapsuleCollider(float radius = 0.5f, float height = 2) : radius_(radius), height_(height) {}
    Kind kind() const override { return Kind::Capsule; }
    float radius() const { return radius_; }
    void SetRadius(float r) {
        radius_ = r;
        Changed();
    }
    // Total height, caps included; never less than the diameter.
    float height() const { return height_; }
    void SetHeight(float h) {
        height_ = h;
        Changed();
    }

private:
    float radius_;
    float height_;
};

}  // namespace engine
