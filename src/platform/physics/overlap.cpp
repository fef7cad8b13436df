#include "platform/physics/overlap.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace engine::physics_detail {
namespace {

// A shape's core in world space and its margin.
struct Core {
    enum class Kind { Point, Segment, Box } kind = Kind::Point;
    btVector3 a{0, 0, 0};                            // point; segment start
    btVector3 b{0, 0, 0};                            // segment end
    btTransform frame = btTransform::getIdentity();  // box pose
    btVector3 half{0, 0, 0};
    btScalar margin = 0;
};

std::optional<Core> CoreOf(const btCollisionShape& shape, const btTransform& t) {
    Core c;
    switch (shape.getShapeType()) {
        case SPHERE_SHAPE_PROXYTYPE: {
            const auto& s = static_cast<const btSphereShape&>(shape);
            c.kind = Core::Kind::Point;
            c.a = t.getOrigin();
            c.margin = s.getMargin();
            return c;
        }
        case CAPSULE_SHAPE_PROXYTYPE: {
            const auto& s = static_cast<const btCapsuleShape&>(shape);
            btVector3 end(0, 0, 0);
            end[s.getUpAxis()] = s.getHalfHeight();
            c.kind = Core::Kind::Segment;
            c.a = t(-end);
            c.b = t(end);
            c.margin = s.getMargin();
            return c;
        }
        case BOX_SHAPE_PROXYTYPE: {
            const auto& s = static_cast<const btBoxShape&>(shape);
            c.kind = Core::Kind::Box;
            c.frame = t;
            c.half = s.getHalfExtentsWithoutMargin();
            c.margin = s.getMargin();
            return c;
        }
        default: return std::nullopt;
    }
}

btScalar PointSegment2(const btVector3& p, const btVector3& a, const btVector3& b) {
    const btVector3 d = b - a;
    const btScalar len2 = d.length2();
    btScalar t = len2 > 0 ? (p - a).dot(d) / len2 : 0;
    t = std::clamp<btScalar>(t, 0, 1);
    return (a + d * t - p).length2();
}

// Squared distance from a point in a box's frame to the box of half extents `h`.
btScalar LocalPointBox2(const btVector3& p, const btVector3& h) {
    btScalar d2 = 0;
    for (int i = 0; i < 3; ++i) {
        const btScalar out = std::fabs(p[i]) - h[i];
        if (out > 0) d2 += out * out;
    }
    return d2;
}

// Squared distance from the segment [a, b] to the box of half extents `h`, all in the box's
// frame. The squared distance along the segment is convex and, between the points where the
// segment crosses one of the box's six planes, a quadratic: its least value is at the vertex of
// one of those pieces, clamped to the piece.
btScalar LocalSegmentBox2(const btVector3& a, const btVector3& b, const btVector3& h) {
    const btVector3 d = b - a;
    btScalar cuts[8];
    int n = 0;
    cuts[n++] = 0;
    cuts[n++] = 1;
    for (int i = 0; i < 3; ++i) {
        if (d[i] == 0) continue;
        for (const btScalar plane : {-h[i], h[i]}) {
            const btScalar t = (plane - a[i]) / d[i];
            if (t > 0 && t < 1) cuts[n++] = t;
        }
    }
    for (int i = 1; i < n; ++i)  // at most eight: an insertion sort
        for (int j = i; j > 0 && cuts[j - 1] > cuts[j]; --j) std::swap(cuts[j - 1], cuts[j]);
    btScalar best = std::numeric_limits<btScalar>::max();
    for (int k = 0; k + 1 < n; ++k) {
        const btScalar t0 = cuts[k], t1 = cuts[k + 1];
        const btVector3 mid = a + d * ((t0 + t1) / 2);
        btScalar qa = 0, qb = 0;  // the piece's squared distance is qa t^2 + 2 qb t + const
        for (int i = 0; i < 3; ++i) {
            if (std::fabs(mid[i]) <= h[i]) continue;
            const btScalar plane = mid[i] > 0 ? h[i] : -h[i];
            qa += d[i] * d[i];
            qb += (a[i] - plane) * d[i];
        }
        const btScalar t = qa > 0 ? std::clamp(-qb / qa, t0, t1) : t0;
        best = std::min(best, LocalPointBox2(a + d * t, h));
    }
    best = std::min({best, LocalPointBox2(a, h), LocalPointBox2(b, h)});
    return best;
}

// Squared distance between two segments (closest points by the usual clamped solve).
btScalar SegmentSegment2(const btVector3& p1, const btVector3& q1, const btVector3& p2, const btVector3& q2) {
    const btVector3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    const btScalar a = d1.length2(), e = d2.length2(), f = d2.dot(r);
    btScalar s = 0, t = 0;
    if (a <= 0 && e <= 0) return r.length2();
    if (a <= 0) {
        t = std::clamp<btScalar>(f / e, 0, 1);
    } else {
        const btScalar c = d1.dot(r);
        if (e <= 0) {
            s = std::clamp<btScalar>(-c / a, 0, 1);
        } else {
            const btScalar b = d1.dot(d2), denom = a * e - b * b;
            s = denom > 0 ? std::clamp<btScalar>((b * f - c * e) / denom, 0, 1) : 0;
            t = (b * s + f) / e;
            if (t < 0) {
                t = 0;
                s = std::clamp<btScalar>(-c / a, 0, 1);
            } else if (t > 1) {
                t = 1;
                s = std::clamp<btScalar>((b - c) / a, 0, 1);
            }
        }
    }
    return (p1 + d1 * s - (p2 + d2 * t)).length2();
}

std::optional<btScalar> CoreDistance2(const Core& x, const Core& y) {
    using K = Core::Kind;
    if (x.kind == K::Box && y.kind == K::Box) return std::nullopt;
    const Core& box = y.kind == K::Box ? y : x;
    const Core& other = y.kind == K::Box ? x : y;
    if (box.kind == K::Box) {
        const btVector3 a = box.frame.invXform(other.a);
        if (other.kind == K::Point) return LocalPointBox2(a, box.half);
        return LocalSegmentBox2(a, box.frame.invXform(other.b), box.half);
    }
    if (x.kind == K::Point && y.kind == K::Point) return (x.a - y.a).length2();
    if (x.kind == K::Point) return PointSegment2(x.a, y.a, y.b);
    if (y.kind == K::Point) return PointSegment2(y.a, x.a, x.b);
    return SegmentSegment2(x.a, x.b, y.a, y.b);
}

}  // namespace

std::optional<bool> ConvexOverlap(const btCollisionShape& a, const btTransform& ta, const btCollisionShape& b,
                                  const btTransform& tb) {
    const std::optional<Core> x = CoreOf(a, ta);
    if (!x) return std::nullopt;
    const std::optional<Core> y = CoreOf(b, tb);
    if (!y) return std::nullopt;
    const std::optional<btScalar> d2 = CoreDistance2(*x, *y);
    if (!d2) return std::nullopt;
    const btScalar reach = x->margin + y->margin;
    return *d2 <= reach * reach;
}

}  // namespace engine::physics_detail
