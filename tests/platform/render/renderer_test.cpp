// Drawing into a real window and saving the frame as PNG. The drawing runs in a child process
// with a display (see display_child.h); without any display the test skips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "display_child.h"
#include "platform/canvas/canvas.h"
#include "platform/engine.h"
#include "platform/render/camera.h"
#include "platform/render/demo_shapes.h"
#include "platform/render/png_writer.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

Rgb At(const std::vector<uint8_t>& rgba, int width, float x, float y) {
    const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

// Draws the demo scene for a few frames and checks the saved picture against what the scene
// holds: sky at the top, the yellow sphere where the camera's projection puts it, a white title.
// The last frame is saved.
void DrawAndCheck(const fs::path& png, RendererOptions options = {}, int frames = 5) {
    auto window = std::make_shared<Window>();
    std::string error;
    ASSERT_TRUE(window->Open("DriftAce test", 540, 960, error)) << error;
    Engine engine;
    engine.SetWindowed(true);
    engine.SetInputSource(window);
    engine.AddModule(std::make_shared<CanvasSystem>());
    auto& renderer = engine.AddModule(std::make_shared<Renderer>(window, options));
    ASSERT_TRUE(renderer.ready()) << renderer.error();
    engine.BuildScene(demo::BuildShapes, "Demo");
    renderer.RequestScreenshot(frames - 1, png.string());
    for (int i = 0; i < frames; ++i) engine.RunFrame(1.0f / 60);
    if (options.dynamic_quality > 0) {
        // No frame fits a budget of a nanosecond: the controller went down to its last level.
        EXPECT_EQ(renderer.quality(), QualityController::DefaultLadder(9).back());
    }
    EXPECT_EQ(renderer.pendingScreenshots(), 0u);
    const int width = window->drawableWidth(), height = window->drawableHeight();
    EXPECT_EQ(engine.screenWidth(), width);  // the game sees the drawable size
    EXPECT_EQ(engine.screenHeight(), height);

    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(ReadPng(png.string(), w, h, rgba, error)) << error;
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);

    const Rgb sky = At(rgba, w, 4, 4);
    EXPECT_GT(sky.b, sky.r + 40) << "top-left corner should be sky blue";
    Camera* cam = Camera::Main(engine.scene());
    ASSERT_NE(cam, nullptr);
    const Vec3 sphere = cam->WorldToScreenPoint(engine.scene().Find("Sphere")->transform().position());
    const Rgb yellow = At(rgba, w, sphere.x, h - sphere.y);
    EXPECT_GT(yellow.r, 150);
    EXPECT_GT(yellow.g, 110);
    EXPECT_LT(yellow.b, yellow.g - 60) << "the sphere's centre should be yellow";
    // The title glyphs: some nearly white pixels in the band of the title text.
    int white = 0;
    for (int y = 40; y < 140 && y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb p = At(rgba, w, static_cast<float>(x), static_cast<float>(y));
            white += p.r > 235 && p.g > 235 && p.b > 235;
        }
    EXPECT_GT(white, 200) << "the title text should be drawn";
}

// The cheapest picture: the 3D view drawn at half the resolution and scaled up still shows the
// scene where it is, and the 2D title drawn over it stays whole.
TEST(Screenshot, TheCheapestQualityStillShowsTheSceneAndTheTitle) {
    if (::testing_support::InDisplayChild()) {
        RendererOptions options;
        options.dynamic_quality = 1;
        options.frame_budget = 1e-9;
        DrawAndCheck(std::getenv("DRIFTACE_TEST_PNG"), options, 80);
        return;
    }
    if (!::testing_support::DisplayAvailable()) GTEST_SKIP() << "no DISPLAY and no xvfb-run";
    const fs::path png = fs::temp_directory_path() / ("driftace_cheap_" + std::to_string(getpid()) + ".png");
    EXPECT_EQ(::testing_support::RunWithDisplay("Screenshot.TheCheapestQualityStillShowsTheSceneAndTheTitle",
                                                "DRIFTACE_TEST_PNG='" + png.string() + "'"),
              0);
    EXPECT_TRUE(fs::exists(png));
    if (!std::getenv("DRIFTACE_KEEP_SCREENSHOT")) fs::remove(png);
}

TEST(Screenshot, DemoFrameIsSavedAsAPngThatShowsTheScene) {
    if (::testing_support::InDisplayChild()) {
        DrawAndCheck(std::getenv("DRIFTACE_TEST_PNG"));
        return;
    }
    if (!::testing_support::DisplayAvailable()) GTEST_SKIP() << "no DISPLAY and no xvfb-run";
    const fs::path png = fs::temp_directory_path() / ("driftace_shot_" + std::to_string(getpid()) + ".png");
    EXPECT_EQ(::testing_support::RunWithDisplay("Screenshot.DemoFrameIsSavedAsAPngThatShowsTheScene",
                                                "DRIFTACE_TEST_PNG='" + png.string() + "'"),
              0);
    // The child really drew (a skipped child would leave no picture).
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::string error;
    EXPECT_TRUE(ReadPng(png.string(), w, h, rgba, error)) << error;
    EXPECT_GT(w * h, 0);
    if (!std::getenv("DRIFTACE_KEEP_SCREENSHOT")) fs::remove(png);
}

}  // namespace
}  // namespace engine
