#include "platform/physics/collider.h"

#include "platform/physics/rigidbody.h"

namespace engine {

namespace {
uint64_t g_collider_revision = 0;
}  // namespace

uint64_t Collider::latestRevision() { return g_collider_revision; }

uint64_t Collider::NextRevision() { return ++g_collider_revision; }

Rigidbody* Collider::attachedRigidbody() const {
    for (const GameObject* o = &gameObject(); o; o = o->parent())
        if (auto* body = o->GetComponent<Rigidbody>()) return body;
    return nullptr;
}

}  // namespace engine
