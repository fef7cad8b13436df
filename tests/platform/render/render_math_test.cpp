// Geometry and picture code of the drawing layer that needs no window: primitive meshes, the
// camera's projection, and the PNG writer.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/engine.h"
#include "platform/render/camera.h"
#include "platform/render/mesh.h"
#include "platform/render/png_writer.h"
#include "platform/render/portrait_view.h"
#include "support/temp_dir.h"

namespace engine {
namespace {

struct ShapeCase {
    const char* name;
    PrimitiveKind kind;
    float aspect;
    int detail = 0;
};

class PrimitiveTest : public ::testing::TestWithParam<ShapeCase> {};

// Every shape fills the unit cube, has unit normals, and winds its triangles outwards, which the
// renderer's back-face culling depends on (a wrongly wound face would vanish on screen).
TEST_P(PrimitiveTest, FillsTheUnitCubeFacingOutwards) {
    const ShapeCase c = GetParam();
    const MeshData& m = PrimitiveMesh(c.kind, c.aspect, c.detail);
    ASSERT_GT(m.indices.size(), 0u);
    ASSERT_EQ(m.indices.size() % 3, 0u);
    ASSERT_EQ(m.normals.size(), m.positions.size());
    Vec3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
    auto P = [&](uint32_t i) { return Vec3{m.positions[i * 3], m.positions[i * 3 + 1], m.positions[i * 3 + 2]}; };
    for (size_t v = 0; v < m.vertexCount(); ++v) {
        const Vec3 p = P(static_cast<uint32_t>(v));
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
        const Vec3 n{m.normals[v * 3], m.normals[v * 3 + 1], m.normals[v * 3 + 2]};
        EXPECT_NEAR(Length(n), 1.0f, 1e-4f) << c.name;
    }
    const float reach = c.kind == PrimitiveKind::Rock ? 0.35f : 0.499f;  // a rock is a lump
    for (float v : {lo.x, lo.y, lo.z}) {
        EXPECT_GE(v, -0.5001f) << c.name;
        EXPECT_LE(v, -reach) << c.name;
    }
    for (float v : {hi.x, hi.y, hi.z}) {
        EXPECT_LE(v, 0.5001f) << c.name;
        EXPECT_GE(v, reach) << c.name;
    }
    int inward = 0;
    for (size_t t = 0; t < m.indices.size(); t += 3) {
        const Vec3 a = P(m.indices[t]), b = P(m.indices[t + 1]), d = P(m.indices[t + 2]);
        const Vec3 face = Cross(b - a, d - a);
        if (Dot(face, (a + b + d) / 3.0f) <= 0) ++inward;
    }
    EXPECT_EQ(inward, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Shapes, PrimitiveTest,
                         ::testing::Values(ShapeCase{"box", PrimitiveKind::Box, 1},
                                           ShapeCase{"sphere", PrimitiveKind::Sphere, 1},
                                           ShapeCase{"cylinder", PrimitiveKind::Cylinder, 1},
                                           ShapeCase{"cone", PrimitiveKind::Cone, 1},
                                           ShapeCase{"capsule", PrimitiveKind::Capsule, 1},
                                           ShapeCase{"long capsule", PrimitiveKind::Capsule, 3.3f},
                                           ShapeCase{"coarse sphere", PrimitiveKind::Sphere, 1, 2},
                                           ShapeCase{"coarse cylinder", PrimitiveKind::Cylinder, 1, 2},
                                           ShapeCase{"coarse cone", PrimitiveKind::Cone, 1, 2},
                                           ShapeCase{"coarse long capsule", PrimitiveKind::Capsule, 3.3f, 2},
                                           ShapeCase{"rock", PrimitiveKind::Rock, 1}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             for (auto& ch : n)
                                 if (ch == ' ') ch = '_';
                             return n;
                         });

TEST(PrimitiveMesh, IsBuiltOncePerShapeAndCapsulesShareNearbyAspects) {
    EXPECT_EQ(&PrimitiveMesh(PrimitiveKind::Box), &PrimitiveMesh(PrimitiveKind::Box, 5));
    EXPECT_EQ(&PrimitiveMesh(PrimitiveKind::Capsule, 2.01f), &PrimitiveMesh(PrimitiveKind::Capsule, 2.03f));
    EXPECT_NE(&PrimitiveMesh(PrimitiveKind::Capsule, 2), &PrimitiveMesh(PrimitiveKind::Capsule, 3));
    EXPECT_FLOAT_EQ(CapsuleAspectKey(0.3f), 1.0f);  // a capsule is never shorter than it is wide
    // Levels of detail are meshes of their own, and shapes without any share one mesh.
    EXPECT_NE(&PrimitiveMesh(PrimitiveKind::Sphere, 1, 0), &PrimitiveMesh(PrimitiveKind::Sphere, 1, 1));
    EXPECT_LT(PrimitiveMesh(PrimitiveKind::Sphere, 1, 2).indices.size(),
              PrimitiveMesh(PrimitiveKind::Sphere, 1, 0).indices.size() / 8);
    EXPECT_EQ(&PrimitiveMesh(PrimitiveKind::Rock, 1, 0), &PrimitiveMesh(PrimitiveKind::Rock, 1, 2));
    EXPECT_EQ(&PrimitiveMesh(PrimitiveKind::Sphere, 1, 2), &PrimitiveMesh(PrimitiveKind::Sphere, 1, 99));
}

// The detail for a round shape keeps its outline within half a pixel of the circle: 8 segments
// stray 7.6 % of the radius, 16 segments 1.9 %, 32 segments 0.48 %.
TEST(PrimitiveMesh, DetailFollowsTheSizeOnScreen) {
    const std::pair<float, int> cases[] = {{0, 2},  {3, 2},   {6.5f, 2},  {6.7f, 1}, {26, 1},
                                           {27, 0}, {200, 0}, {-1.0f, 2}, {1e9f, 0}};
    for (const auto& [radius_px, detail] : cases) EXPECT_EQ(RoundDetailFor(radius_px), detail) << radius_px;
}

// ---------------------------------------------------------------------------------------------

class CameraProjection : public ::testing::Test {
protected:
    Camera& MakeCamera(Vec3 position, Vec3 euler, float size) {
        GameObject& o = engine_.scene().Create("Main Camera");
        o.SetTag("MainCamera");
        o.transform().SetPosition(position);
        o.transform().SetEulerAngles(euler);
        auto& cam = o.AddComponent<Camera>();
        cam.SetOrthographicSize(size);
        return cam;
    }
    Engine engine_;
};

TEST_F(CameraProjection, MapsRightUpAndDepthOfTheViewToScreenPixels) {
    Camera& cam = MakeCamera({0, 0, 0}, {0, 0, 0}, 5);
    // 200 pixels high for 10 units: 20 pixels per unit, centred.
    const Vec3 p = cam.WorldToScreenPoint({1, 2, 10}, 100, 200);
    EXPECT_NEAR(p.x, 70, 1e-4);
    EXPECT_NEAR(p.y, 140, 1e-4);
    EXPECT_NEAR(p.z, 10, 1e-4);
    EXPECT_FLOAT_EQ(cam.PixelsPerUnit(200), 20);
}

TEST_F(CameraProjection, FollowsTheCameraTurnAndUsesTheEngineScreen) {
    // Turned to look along -x (the rider's "left"): its right-hand side is +z.
    Camera& cam = MakeCamera({5, 0, 0}, {0, -90, 0}, 5);
    const Vec3 p = cam.WorldToScreenPoint({-5, 1, -1}, 100, 200);
    EXPECT_NEAR(p.x, 50 - 20, 1e-3);
    EXPECT_NEAR(p.y, 100 + 20, 1e-3);
    EXPECT_NEAR(p.z, 10, 1e-3);
    EXPECT_LT(cam.WorldToScreenPoint({10, 0, 0}, 100, 200).z, 0);  // behind

    const Vec3 q = cam.WorldToScreenPoint({-5, 1, -1});  // 1080 x 1920 by default
    EXPECT_NEAR(q.x, 540 - 192, 1e-2);
    EXPECT_NEAR(q.y, 960 + 192, 1e-2);
    EXPECT_EQ(Camera::Main(engine_.scene()), &cam);
    cam.SetEnabled(false);
    EXPECT_EQ(Camera::Main(engine_.scene()), nullptr);
}

// ---------------------------------------------------------------------------------------------

class PngTest : public ::testing::Test {
protected:
    ::testing_support::TempDir dir_;
};

TEST_F(PngTest, RoundTripsRgbAndRgba) {
    for (int channels : {3, 4}) {
        const int w = 37, h = 23;  // odd sizes catch stride mistakes
        std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
        for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i * 7 + i / 97);
        const std::string path = (dir_.path() / ("p" + std::to_string(channels) + ".png")).string();
        std::string error;
        ASSERT_TRUE(WritePng(path, w, h, channels, px, error)) << error;
        int rw = 0, rh = 0;
        std::vector<uint8_t> rgba;
        ASSERT_TRUE(ReadPng(path, rw, rh, rgba, error)) << error;
        ASSERT_EQ(rw, w);
        ASSERT_EQ(rh, h);
        for (size_t p = 0; p < static_cast<size_t>(w) * h; ++p) {
            for (int ch = 0; ch < channels; ++ch) {
                ASSERT_EQ(rgba[p * 4 + ch], px[p * channels + ch]) << p;
            }
            if (channels == 3) {
                ASSERT_EQ(rgba[p * 4 + 3], 255);
            }
        }
    }
}

TEST_F(PngTest, RefusesMalformedPicturesAndUnwritablePaths) {
    std::string error;
    EXPECT_FALSE(WritePng((dir_.path() / "a.png").string(), 2, 2, 3, std::vector<uint8_t>(11), error));
    EXPECT_FALSE(WritePng((dir_.path() / "a.png").string(), 0, 2, 3, {}, error));
    EXPECT_FALSE(WritePng((dir_.path() / "a.png").string(), 1, 1, 2, std::vector<uint8_t>(2), error));
    EXPECT_FALSE(WritePng((dir_.path() / "missing" / "a.png").string(), 1, 1, 3, std::vector<uint8_t>(3), error));
    EXPECT_NE(error.find("cannot write"), std::string::npos);
    int w, h;
    std::vector<uint8_t> rgba;
    EXPECT_FALSE(ReadPng((dir_.path() / "none.png").string(), w, h, rgba, error));
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

// The view that the game sees in a window: 9:16, centred with bars beside a wider window; a
// window of 9:16 or narrower is the view itself.
TEST(PortraitViewTest, IsNineBySixteenCentredInWiderWindowsAndTheWholeOfNarrowerOnes) {
    struct Case {
        int w, h;
        PortraitView view;
    };
    const Case cases[] = {
        {540, 960, {0, 0, 540, 960}},  // exactly 9:16
        {1080, 1920, {0, 0, 1080, 1920}},
        {1920, 1080, {656, 0, 608, 1080}},  // landscape: 607.5 rounds to 608
        {1000, 1000, {218, 0, 563, 1000}},
        {400, 1000, {0, 0, 400, 1000}},  // narrower than 9:16: no bars
        {541, 960, {0, 0, 540, 960}},    // one pixel wider: a bar of one pixel, on the right
        {0, 0, {0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        const PortraitView v = PortraitView::Of(c.w, c.h);
        EXPECT_EQ(std::tie(v.x, v.y, v.width, v.height), std::tie(c.view.x, c.view.y, c.view.width, c.view.height))
            << c.w << "x" << c.h;
    }
    const PortraitView v = PortraitView::Of(1920, 1080);
    EXPECT_EQ(v.FromWindow({656, 10}), (Vec2{0, 10}));
    EXPECT_EQ(v.FromWindow({100, 10}).x, -556) << "a point on a bar lies outside the view";
}

}  // namespace
}  // namespace engine
