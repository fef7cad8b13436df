// Exact overlap tests for the convex shapes the physics module makes (sphere, capsule, box), in
// Bullet's own terms, so that they answer as Bullet's contact query does without its general
// GJK/EPA search. Internal to the physics module (it names Bullet types); the module's tests use
// it too.
//
// A Bullet convex shape is a core (sphere: a point; capsule: a segment; box: a box smaller by
// the margin) grown by its margin, so a box's edges and corners are rounded by its margin. Two
// shapes overlap when their surfaces are at a distance of 0 or less: the cores are no further
// apart than the two margins.
#pragma once

#include <optional>

class btCollisionShape;
class btTransform;

namespace engine::physics_detail {

// Whether the two shapes at their world transforms overlap; nullopt for a pair it does not
// handle: two boxes, or a shape that is not a sphere, capsule or box.
std::optional<bool> ConvexOverlap(const btCollisionShape& a, const btTransform& ta, const btCollisionShape& b,
                                  const btTransform& tb);

}  // namespace engine::physics_detail
