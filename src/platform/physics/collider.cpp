#include "platform/physics/collider.h"

#include "platform/physics/rigidbody.h"

namespace engine {

Rigidbody* Collider::attachedRigidbody() const {
    for (const GameObject* o = &gameObject(); o; o = o->parent())
        if (auto* body = o->GetComponent<Rigidbody>()) return body;
    return nullptr;
}

}  // namespace engine
