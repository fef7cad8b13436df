#include "platform/physics/collider.h"

#include "platform/physics/rigidbody.h"

namespace engine {

namespace {
uint64_t g_collider_revision = 0;
}  // namespace

uint64_t Collider::latestRevision() { return g_collider_revision; }

uint64_t Collider::NextRevision() { return ++g_collider_revision; }

Rigidbody* Collider::attachedRigidbody() const {
    // By the body's registry bit rather than a cast: the physics sync asks for every collider.
    for (const GameObject* o = &gameObject(); o; o = o->parent())
        for (const auto& c : o->components())
            if (c->registries() & ComponentSetBit(ComponentSet::Body)) return static_cast<Rigidbody*>(c.get());
    return nullptr;
}

}  // namespace engine
