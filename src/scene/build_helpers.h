// Small helpers the scene builders share: a child object with a drawn primitive, and the like.
#pragma once

#include <string>

#include "platform/object.h"
#include "platform/render/mesh.h"

namespace driftace::build {

// A child `name` of `parent` at `position` (parent-relative) drawing `kind` at `size`.
inline engine::GameObject& Shape(engine::GameObject& parent, std::string name, engine::PrimitiveKind kind,
                                 engine::Vec3 size, engine::Color color, engine::Vec3 position,
                                 engine::Vec3 euler = {0, 0, 0}) {
    engine::GameObject& o = parent.AddChild(std::move(name));
    o.transform().SetLocalPosition(position);
    if (!(euler == engine::Vec3{0, 0, 0})) o.transform().SetLocalEulerAngles(euler);
    o.AddComponent<engine::MeshRenderer>(kind, size, color);
    return o;
}

inline engine::GameObject& Empty(engine::GameObject& parent, std::string name, engine::Vec3 position) {
    engine::GameObject& o = parent.AddChild(std::move(name));
    o.transform().SetLocalPosition(position);
    return o;
}

}  // namespace driftace::build
