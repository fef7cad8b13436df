// Meshes built in code from a few primitive shapes, and the component that draws one.
//
// Every primitive is a unit shape centred on the origin that fits the cube [-0.5, 0.5]^3; a
// MeshRenderer stretches it to its `size` (scene units). The geometry is built once per shape
// and kept for the life of the process, so any number of renderers share it.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"

namespace engine {

enum class PrimitiveKind {
    Box,       // size = width, height, depth
    Sphere,    // size = diameters along x, y, z
    Cylinder,  // size.x / size.z = diameters, size.y = height; axis along y
    Cone,      // base of diameter size.x / size.z at the bottom, apex at the top
    Capsule,   // size.x = diameter, size.y = total height (at least the diameter); axis along y
    Rock,      // a faceted lump of about unit diameter, for boulders and stones
};

// Triangle lists: three floats of position and three of normal per vertex; counter-clockwise
// triangles seen from outside (right-hand rule gives the outward normal).
struct MeshData {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<uint32_t> indices;
    size_t vertexCount() const { return positions.size() / 3; }
};

// Round shapes (sphere, cylinder, cone, capsule) come in levels of detail: 0 is the finest, with
// kRoundSegments[detail] segments around the axis (and half as many rings pole to pole).
inline constexpr int kRoundDetails = 3;
inline constexpr int kRoundSegments[kRoundDetails] = {32, 16, 8};
// The coarsest detail whose outline strays at most half a pixel from the true circle, for a
// round shape whose radius spans `radius_px` pixels on screen.
int RoundDetailFor(float radius_px);

// The cached unit geometry of a shape. `aspect` only matters for capsules (height / diameter,
// clamped to at least 1); it is rounded so that similar capsules share one mesh. `detail` only
// matters for round shapes.
const MeshData& PrimitiveMesh(PrimitiveKind kind, float aspect = 1.0f, int detail = 0);
// The aspect key PrimitiveMesh uses for a capsule of that height / diameter.
float CapsuleAspectKey(float aspect);

// Draws a primitive with a flat colour, lit by the scene's directional light.
class MeshRenderer : public ComponentOf<MeshRenderer> {
public:
    static constexpr uint32_t kRegistries = ComponentSetBit(ComponentSet::Mesh);
    MeshRenderer() = default;
    MeshRenderer(PrimitiveKind kind, Vec3 size, Color color) : kind_(kind), size_(size), color_(color) {}

    PrimitiveKind kind() const { return kind_; }
    void SetKind(PrimitiveKind k) { kind_ = k; }
    // Extent of the shape in the object's own units (the transform's scale applies on top).
    Vec3 size() const { return size_; }
    void SetSize(Vec3 s) { size_ = s; }
    // Centre of the shape in the object's own axes, so a part can sit off its pivot.
    Vec3 offset() const { return offset_; }
    void SetOffset(Vec3 o) { offset_ = o; }
    Color color() const { return color_; }
    void SetColor(Color c) { color_ = c; }

private:
    PrimitiveKind kind_ = PrimitiveKind::Box;
    Vec3 size_{1, 1, 1};
    Vec3 offset_{};
    Color color_ = Color::White();
};

}  // namespace engine
