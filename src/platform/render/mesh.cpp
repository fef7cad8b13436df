#include "platform/render/mesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

namespace engine {
namespace {

constexpr float kPi = 3.14159265358979323846f;

class Builder {
public:
    uint32_t Vertex(Vec3 p, Vec3 n) {
        const Vec3 nn = Normalized(n);
        mesh_.positions.insert(mesh_.positions.end(), {p.x, p.y, p.z});
        mesh_.normals.insert(mesh_.normals.end(), {nn.x, nn.y, nn.z});
        return static_cast<uint32_t>(mesh_.vertexCount() - 1);
    }
    // Adds a triangle, turned so that it winds counter-clockwise around the mean of its vertex
    // normals; the shapes below then need no care about the order of their corners.
    void Triangle(uint32_t a, uint32_t b, uint32_t c) {
        const Vec3 pa = P(a), pb = P(b), pc = P(c);
        const Vec3 face = Cross(pb - pa, pc - pa);
        if (Length(face) < 1e-9f) return;  // collapsed triangles at the poles draw nothing
        const Vec3 mean = N(a) + N(b) + N(c);
        if (Dot(face, mean) < 0) std::swap(b, c);
        mesh_.indices.insert(mesh_.indices.end(), {a, b, c});
    }
    void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        Triangle(a, b, c);
        Triangle(a, c, d);
    }
    MeshData Take() { return std::move(mesh_); }

private:
    Vec3 P(uint32_t i) const {
        return {mesh_.positions[i * 3], mesh_.positions[i * 3 + 1], mesh_.positions[i * 3 + 2]};
    }
    Vec3 N(uint32_t i) const { return {mesh_.normals[i * 3], mesh_.normals[i * 3 + 1], mesh_.normals[i * 3 + 2]}; }
    MeshData mesh_;
};

MeshData BuildBox() {
    Builder b;
    const Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int axis = 0; axis < 3; ++axis) {
        for (float sign : {1.0f, -1.0f}) {
            const Vec3 n = axes[axis] * sign;
            const Vec3 u = axes[(axis + 1) % 3];
            const Vec3 v = Cross(n, u);
            const Vec3 c = n * 0.5f;
            b.Quad(b.Vertex(c - u * 0.5f - v * 0.5f, n), b.Vertex(c + u * 0.5f - v * 0.5f, n),
                   b.Vertex(c + u * 0.5f + v * 0.5f, n), b.Vertex(c - u * 0.5f + v * 0.5f, n));
        }
    }
    return b.Take();
}

// Rings of a sphere of diameter 1 whose upper half is lifted by `half_gap` and lower half
// lowered by it (a capsule); 0 gives a sphere. The result is squashed by `y_scale` so that it
// fits the unit cube, with normals adjusted to stay perpendicular to the squashed surface.
// `segments` around the axis, half as many rings from pole to pole.
MeshData BuildRoundedBody(float half_gap, float y_scale, int segments) {
    const int rings = segments / 2;
    Builder b;
    std::vector<std::vector<uint32_t>> ring_list;
    auto add_ring = [&](float lat, float lift) {
        std::vector<uint32_t> ring;
        for (int s = 0; s <= segments; ++s) {
            const float lon = 2 * kPi * s / segments;
            const Vec3 n{std::cos(lat) * std::cos(lon), std::sin(lat), std::cos(lat) * std::sin(lon)};
            const Vec3 p{n.x * 0.5f, (n.y * 0.5f + lift) * y_scale, n.z * 0.5f};
            ring.push_back(b.Vertex(p, {n.x, n.y / y_scale, n.z}));
        }
        ring_list.push_back(std::move(ring));
    };
    for (int r = 0; r <= rings / 2; ++r) add_ring(-kPi / 2 + kPi * r / rings, -half_gap);
    for (int r = rings / 2; r <= rings; ++r) add_ring(-kPi / 2 + kPi * r / rings, half_gap);
    for (size_t r = 0; r + 1 < ring_list.size(); ++r)
        for (int s = 0; s < segments; ++s)
            b.Quad(ring_list[r][s], ring_list[r][s + 1], ring_list[r + 1][s + 1], ring_list[r + 1][s]);
    return b.Take();
}

MeshData BuildCylinder(int segments) {
    Builder b;
    const uint32_t top_centre = b.Vertex({0, 0.5f, 0}, {0, 1, 0});
    const uint32_t bottom_centre = b.Vertex({0, -0.5f, 0}, {0, -1, 0});
    for (int s = 0; s < segments; ++s) {
        const float a0 = 2 * kPi * s / segments, a1 = 2 * kPi * (s + 1) / segments;
        const Vec3 d0{std::cos(a0), 0, std::sin(a0)}, d1{std::cos(a1), 0, std::sin(a1)};
        const Vec3 b0 = d0 * 0.5f + Vec3{0, -0.5f, 0}, b1 = d1 * 0.5f + Vec3{0, -0.5f, 0};
        const Vec3 t0 = d0 * 0.5f + Vec3{0, 0.5f, 0}, t1 = d1 * 0.5f + Vec3{0, 0.5f, 0};
        b.Quad(b.Vertex(b0, d0), b.Vertex(b1, d1), b.Vertex(t1, d1), b.Vertex(t0, d0));
        b.Triangle(top_centre, b.Vertex(t0, {0, 1, 0}), b.Vertex(t1, {0, 1, 0}));
        b.Triangle(bottom_centre, b.Vertex(b0, {0, -1, 0}), b.Vertex(b1, {0, -1, 0}));
    }
    return b.Take();
}

MeshData BuildCone(int segments) {
    Builder b;
    const uint32_t base_centre = b.Vertex({0, -0.5f, 0}, {0, -1, 0});
    // The side normal of a cone of radius 0.5 and height 1 leans up by atan(0.5).
    auto side_normal = [](float a) { return Vec3{std::cos(a), 0.5f, std::sin(a)}; };
    for (int s = 0; s < segments; ++s) {
        const float a0 = 2 * kPi * s / segments, a1 = 2 * kPi * (s + 1) / segments;
        const Vec3 b0{0.5f * std::cos(a0), -0.5f, 0.5f * std::sin(a0)};
        const Vec3 b1{0.5f * std::cos(a1), -0.5f, 0.5f * std::sin(a1)};
        // One apex vertex per segment, with the normal of the segment's middle, keeps the
        // shading smooth without a dark spot at the tip.
        b.Triangle(b.Vertex({0, 0.5f, 0}, side_normal((a0 + a1) / 2)), b.Vertex(b0, side_normal(a0)),
                   b.Vertex(b1, side_normal(a1)));
        b.Triangle(base_centre, b.Vertex(b0, {0, -1, 0}), b.Vertex(b1, {0, -1, 0}));
    }
    return b.Take();
}

MeshData BuildRock() {
    // An icosahedron, split once, with every corner pushed in by a fixed pseudo-random amount,
    // drawn with one normal per face for a chiselled look.
    const float t = (1 + std::sqrt(5.0f)) / 2;
    std::vector<Vec3> v = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<std::array<uint32_t, 3>> faces = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11},
                                                  {1, 5, 9},  {5, 11, 4}, {11, 10, 2}, {10, 7, 6}, {7, 1, 8},
                                                  {3, 9, 4},  {3, 4, 2},  {3, 2, 6},   {3, 6, 8},  {3, 8, 9},
                                                  {4, 9, 5},  {2, 4, 11}, {6, 2, 10},  {8, 6, 7},  {9, 8, 1}};
    for (auto& p : v) p = Normalized(p);
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> midpoints;
    auto midpoint = [&](uint32_t a, uint32_t c) {
        const auto key = std::minmax(a, c);
        auto it = midpoints.find(key);
        if (it != midpoints.end()) return it->second;
        v.push_back(Normalized((v[a] + v[c]) * 0.5f));
        const auto id = static_cast<uint32_t>(v.size() - 1);
        midpoints[key] = id;
        return id;
    };
    std::vector<std::array<uint32_t, 3>> split;
    for (auto& f : faces) {
        const uint32_t ab = midpoint(f[0], f[1]), bc = midpoint(f[1], f[2]), ca = midpoint(f[2], f[0]);
        split.push_back({f[0], ab, ca});
        split.push_back({f[1], bc, ab});
        split.push_back({f[2], ca, bc});
        split.push_back({ab, bc, ca});
    }
    for (size_t i = 0; i < v.size(); ++i) {
        const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
        const float jitter = 0.78f + 0.22f * static_cast<float>((h >> 8) & 0xff) / 255.0f;
        v[i] = v[i] * (0.5f * jitter);
    }
    Builder b;
    for (auto& f : split) {
        const Vec3 n = Normalized(Cross(v[f[1]] - v[f[0]], v[f[2]] - v[f[0]]));
        const Vec3 centre = (v[f[0]] + v[f[1]] + v[f[2]]) / 3.0f;
        const Vec3 out = Dot(n, centre) >= 0 ? n : -n;
        b.Triangle(b.Vertex(v[f[0]], out), b.Vertex(v[f[1]], out), b.Vertex(v[f[2]], out));
    }
    return b.Take();
}

bool IsRound(PrimitiveKind kind) {
    return kind == PrimitiveKind::Sphere || kind == PrimitiveKind::Cylinder || kind == PrimitiveKind::Cone ||
           kind == PrimitiveKind::Capsule;
}

}  // namespace

float CapsuleAspectKey(float aspect) {
    if (!(aspect >= 1.0f)) return 1.0f;  // NaN too
    return std::round(std::min(aspect, 64.0f) * 8.0f) / 8.0f;
}

int RoundDetailFor(float radius_px) {
    // A chord of a circle of radius r cut into n segments strays r * (1 - cos(pi / n)) from it.
    for (int detail = kRoundDetails - 1; detail > 0; --detail) {
        const int n = kRoundSegments[detail];
        if (radius_px * (1 - std::cos(kPi / n)) <= 0.5f) return detail;
    }
    return 0;
}

const MeshData& PrimitiveMesh(PrimitiveKind kind, float aspect, int detail) {
    // Main thread only, like the rest of the engine; built on first use, kept for the process.
    static std::map<std::tuple<int, float, int>, std::unique_ptr<MeshData>> cache;
    const float key_aspect = kind == PrimitiveKind::Capsule ? CapsuleAspectKey(aspect) : 1.0f;
    const int key_detail = IsRound(kind) ? std::clamp(detail, 0, kRoundDetails - 1) : 0;
    auto key = std::make_tuple(static_cast<int>(kind), key_aspect, key_detail);
    auto it = cache.find(key);
    if (it != cache.end()) return *it->second;
    const int segments = kRoundSegments[key_detail];
    MeshData mesh;
    switch (kind) {
        case PrimitiveKind::Box: mesh = BuildBox(); break;
        case PrimitiveKind::Sphere: mesh = BuildRoundedBody(0, 1, segments); break;
        case PrimitiveKind::Cylinder: mesh = BuildCylinder(segments); break;
        case PrimitiveKind::Cone: mesh = BuildCone(segments); break;
        case PrimitiveKind::Capsule: mesh = BuildRoundedBody((key_aspect - 1) / 2, 1 / key_aspect, segments); break;
        case PrimitiveKind::Rock: mesh = BuildRock(); break;
    }
    return *cache.emplace(key, std::make_unique<MeshData>(std::move(mesh))).first->second;
}

}  // namespace engine
