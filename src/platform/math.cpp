/*
 * Implements the quaternion operations that are too long for the header: building rotations from
 * an axis, Euler angles or a view direction, and turning them back into angles or applying them to
 * vectors. The conversions go through rotation-matrix elements named by row and column, and rely
 * on unit quaternions. Euler and EulerAngles must agree on the z, x, y order, so a change to one
 * needs the matching change in the other.
 */
#include "platform/math.h"

namespace engine {

Quat Quat::AngleAxis(float degrees, Vec3 axis) {
    const Vec3 n = Normalized(axis);
    const float half = degrees * kDegToRad * 0.5f;
    const float s = std::sin(half);
    return {n.x * s, n.y * s, n.z * s, std::cos(half)};
}

Quat Quat::Euler(Vec3 d) {
    // z first, then x, then y: q = qy * qx * qz.
    const Quat qx = AngleAxis(d.x, {1, 0, 0});
    const Quat qy = AngleAxis(d.y, {0, 1, 0});
    const Quat qz = AngleAxis(d.z, {0, 0, 1});
    // The rightmost factor acts on a vector first. Normalising removes the rounding error of the
    // two products.
    return Normalized(qy * qx * qz);
}

Quat Quat::LookRotation(Vec3 forward, Vec3 up) {
    Vec3 f = Normalized(forward);
    if (Length(f) < 1e-6f) return {};
    Vec3 r = Normalized(Cross(up, f));
    // `up` parallel to `forward` gives no right axis, so +z stands in for it: looking straight up
    // yields r = (-1, 0, 0). If +z is parallel too, the x axis is used.
    if (Length(r) < 1e-6f) r = Normalized(Cross(Vec3{0, 0, 1}, f));
    if (Length(r) < 1e-6f) r = {1, 0, 0};
    const Vec3 u = Cross(f, r);
    // Columns of the rotation matrix are r, u, f.
    const float m00 = r.x, m01 = u.x, m02 = f.x;
    const float m10 = r.y, m11 = u.y, m12 = f.y;
    const float m20 = r.z, m21 = u.z, m22 = f.z;
    Quat q;
    const float trace = m00 + m11 + m22;
    // Each branch divides by s, four times the component it takes from the diagonal, and the tests
    // pick one that is not near zero. Looking along -z has diagonal (-1, 1, -1) and trace -1, so
    // the y branch runs with s = 4 and gives (0, 1, 0, 0).
    if (trace > 0) {
        const float s = std::sqrt(trace + 1.0f) * 2;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25f * s};
    } else if (m00 > m11 && m00 > m22) {
        const float s = std::sqrt(1.0f + m00 - m11 - m22) * 2;
        q = {0.25f * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        const float s = std::sqrt(1.0f + m11 - m00 - m22) * 2;
        q = {(m01 + m10) / s, 0.25f * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const float s = std::sqrt(1.0f + m22 - m00 - m11) * 2;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25f * s, (m10 - m01) / s};
    }
    return Normalized(q);
}

static float Wrap360(float deg) {
    float r = std::fmod(deg, 360.0f);
    if (r < 0) r += 360.0f;
    // Adding 360 to a tiny negative angle can round to exactly 360, so values this close to a full
    // turn become 0. An ordinary -90 becomes 270.
    if (r >= 359.9995f) r = 0;
    return r;
}

Vec3 Quat::EulerAngles() const {
    const float m02 = 2 * (x * z + y * w), m22 = 1 - 2 * (x * x + y * y);
    const float m10 = 2 * (x * y + z * w), m11 = 1 - 2 * (x * x + z * z);
    const float m12 = 2 * (y * z - x * w);
    const float m00 = 1 - 2 * (y * y + z * z), m20 = 2 * (x * z - y * w);
    // Rounding can push the sine slightly past 1, where asin returns NaN.
    const float sx = std::clamp(-m12, -1.0f, 1.0f);
    const float ax = std::asin(sx);
    float ay, az;
    // With x near 90 or -90 degrees, y and z turn about the same axis and cannot be told apart, so
    // the other branch sets z to 0 and puts the whole turn into y. Since asin stays within 90
    // degrees either way, Euler(100, 0, 0) comes back as about (80, 180, 180), the same rotation.
    if (std::fabs(sx) < 0.99999f) {
        ay = std::atan2(m02, m22);
        az = std::atan2(m10, m11);
    } else {
        ay = std::atan2(-m20, m00);
        az = 0;
    }
    return {Wrap360(ax * kRadToDeg), Wrap360(ay * kRadToDeg), Wrap360(az * kRadToDeg)};
}

Vec3 Quat::operator*(Vec3 v) const {
    const Vec3 u{x, y, z};
    // Gives the same result as q * v * inverse(q) for a unit q, with two cross products instead of
    // two quaternion products.
    const Vec3 t = Cross(u, v) * 2.0f;
    return v + t * w + Cross(u, t);
}

}  // namespace engine
