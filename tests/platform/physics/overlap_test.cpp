// The exact overlap tests that stand in for Bullet's contact query on trigger pairs: they must
// answer as that query does (surfaces at a distance of 0 or less overlap), shape kinds and
// margins included.
#include "platform/physics/overlap.h"

#include <btBulletDynamicsCommon.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using engine::physics_detail::ConvexOverlap;

enum class ShapeKind { Sphere, Capsule, Box, ThinBox };

std::unique_ptr<btCollisionShape> MakeShape(ShapeKind kind) {
    switch (kind) {
        case ShapeKind::Sphere: return std::make_unique<btSphereShape>(0.4f);
        case ShapeKind::Capsule: return std::make_unique<btCapsuleShape>(0.3f, 0.8f);
        case ShapeKind::Box: {
            auto box = std::make_unique<btBoxShape>(btVector3(0.5f, 0.3f, 0.7f));
            box->setMargin(0.04f);
            return box;
        }
        case ShapeKind::ThinBox: {
            auto box = std::make_unique<btBoxShape>(btVector3(0.9f, 0.05f, 0.6f));
            box->setMargin(0.0125f);
            return box;
        }
    }
    return nullptr;
}

// Bullet's answer: the smallest distance among the contact points of a pair query.
class DeepestPoint : public btCollisionWorld::ContactResultCallback {
public:
    btScalar addSingleResult(btManifoldPoint& p, const btCollisionObjectWrapper*, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
        if (!found || p.getDistance() < distance) distance = p.getDistance();
        found = true;
        return 0;
    }
    bool found = false;
    btScalar distance = 0;
};

struct ShapePairCase {
    const char* name;
    ShapeKind a;
    ShapeKind b;
};

void PrintTo(const ShapePairCase& c, std::ostream* os) { *os << c.name; }

class ConvexOverlapTest : public ::testing::TestWithParam<ShapePairCase> {};

// Random poses around touching distance: wherever Bullet's contact query is clearly on one side
// of zero, the exact test gives the same answer; both sides occur often.
TEST_P(ConvexOverlapTest, AgreesWithBulletsContactQuery) {
    const ShapePairCase c = GetParam();
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher(&config);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &config);
    const auto a = MakeShape(c.a);
    const auto b = MakeShape(c.b);
    btCollisionObject oa, ob;
    oa.setCollisionShape(a.get());
    ob.setCollisionShape(b.get());

    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> pos(-1.3f, 1.3f), angle(-3.2f, 3.2f), unit(-1, 1);
    const auto pose = [&](bool centred) {
        btVector3 axis(unit(rng), unit(rng), unit(rng));
        if (axis.length2() < 1e-4f) axis = btVector3(0, 1, 0);
        const btVector3 at = centred ? btVector3(0, 0, 0) : btVector3(pos(rng), pos(rng), pos(rng));
        return btTransform(btQuaternion(axis.normalized(), angle(rng)), at);
    };
    int overlapping = 0, apart = 0;
    for (int i = 0; i < 3000; ++i) {
        oa.setWorldTransform(pose(true));
        ob.setWorldTransform(pose(false));
        DeepestPoint bullet;
        world.contactPairTest(&oa, &ob, bullet);
        const bool bullet_hit = bullet.found && bullet.distance <= 0;
        const std::optional<bool> ours = ConvexOverlap(*a, oa.getWorldTransform(), *b, ob.getWorldTransform());
        ASSERT_TRUE(ours.has_value());
        if (bullet.found && std::fabs(bullet.distance) < 1e-3f) continue;  // too close to call
        ASSERT_EQ(*ours, bullet_hit) << "pose " << i << ", Bullet's distance "
                                     << (bullet.found ? std::to_string(bullet.distance) : "none");
        ++(*ours ? overlapping : apart);
    }
    EXPECT_GT(overlapping, 300);
    EXPECT_GT(apart, 300);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ConvexOverlapTest,
                         ::testing::Values(ShapePairCase{"SphereSphere", ShapeKind::Sphere, ShapeKind::Sphere},
                                           ShapePairCase{"SphereCapsule", ShapeKind::Sphere, ShapeKind::Capsule},
                                           ShapePairCase{"CapsuleCapsule", ShapeKind::Capsule, ShapeKind::Capsule},
                                           ShapePairCase{"BoxSphere", ShapeKind::Box, ShapeKind::Sphere},
                                           ShapePairCase{"SphereThinBox", ShapeKind::Sphere, ShapeKind::ThinBox},
                                           ShapePairCase{"BoxCapsule", ShapeKind::Box, ShapeKind::Capsule},
                                           ShapePairCase{"CapsuleThinBox", ShapeKind::Capsule, ShapeKind::ThinBox}),
                         [](const auto& info) { return std::string(info.param.name); });

// Touching counts, the smallest gap does not; a box's corner is rounded by its margin, as in
// Bullet, so a sphere just off a sharp corner's tip is apart.
TEST(ConvexOverlapEdgesTest, TouchingCountsAndBoxCornersAreRoundedByTheMargin) {
    btSphereShape sphere(0.5f);
    btBoxShape box(btVector3(1, 1, 1));
    box.setMargin(0.04f);
    const btTransform at_origin = btTransform::getIdentity();
    const auto sphere_at = [](btVector3 p) { return btTransform(btQuaternion::getIdentity(), p); };
    EXPECT_TRUE(*ConvexOverlap(box, at_origin, sphere, sphere_at({1.499f, 0, 0})));
    EXPECT_FALSE(*ConvexOverlap(box, at_origin, sphere, sphere_at({1.501f, 0, 0})));
    // 0.5 from the sharp corner along the diagonal, but 0.5 + 0.04 * (sqrt(3) - 1) from the rounded one.
    const float d = 1 + 0.5f / std::sqrt(3.0f) - 0.001f;
    EXPECT_FALSE(*ConvexOverlap(box, at_origin, sphere, sphere_at({d, d, d})));
    EXPECT_TRUE(*ConvexOverlap(box, at_origin, sphere, sphere_at({d - 0.02f, d - 0.02f, d - 0.02f})));
    // A capsule lying across the box's top face, 0.01 into it and 0.01 above it.
    btCapsuleShape capsule(0.3f, 4.0f);
    const btTransform lying(btQuaternion(btVector3(0, 0, 1), SIMD_HALF_PI), btVector3(0, 1.29f, 0));
    EXPECT_TRUE(*ConvexOverlap(box, at_origin, capsule, lying));
    EXPECT_FALSE(*ConvexOverlap(box, at_origin, capsule, btTransform(lying.getRotation(), btVector3(0, 1.31f, 0))));
    EXPECT_FALSE(ConvexOverlap(box, at_origin, box, at_origin).has_value());  // left to Bullet
}

}  // namespace
