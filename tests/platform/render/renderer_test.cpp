// Drawing into a real window and saving the frame as PNG. The drawing runs in a child process
// with a display (see display_child.h); without any display the test skips.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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


// The benchmark mode: every pass is counted, and the 3D view shades each pixel about once (the
// meshes nearest first with the depth test turning hidden fragments away, the sky only where no
// mesh is), which the occlusion counts and the overdraw picture both show; a shadow map whose
// casters did not move is kept.
TEST(PassReport, CountsEveryPassAndShadesEachPixelOfTheViewAboutOnce) {
    if (::testing_support::InDisplayChild()) {
        auto window = std::make_shared<Window>();
        std::string error;
        ASSERT_TRUE(window->Open("DriftAce test", 540, 960, error)) << error;
        Engine engine;
        engine.SetWindowed(true);
        engine.SetInputSource(window);
        engine.AddModule(std::make_shared<CanvasSystem>());
        RendererOptions options;
        options.dynamic_quality = 0;
        options.pass_report = std::getenv("DRIFTACE_TEST_REPORT");
        engine.AddModule(std::make_shared<Renderer>(window, options));
        engine.BuildScene(demo::BuildShapes, "Demo");
        for (int i = 0; i < 110; ++i) engine.RunFrame(1.0f / 60);
        return;  // the report is written when the renderer goes
    }
    if (!::testing_support::DisplayAvailable()) GTEST_SKIP() << "no DISPLAY and no xvfb-run";
    const fs::path report = fs::temp_directory_path() / ("driftace_passes_" + std::to_string(getpid()) + ".txt");
    ASSERT_EQ(::testing_support::RunWithDisplay("PassReport.CountsEveryPassAndShadesEachPixelOfTheViewAboutOnce",
                                                "DRIFTACE_TEST_REPORT='" + report.string() + "'"),
              0);
    std::ifstream in(report);
    ASSERT_TRUE(in) << "no report at " << report;
    std::map<std::string, double> per_view;  // pass -> fragments per view pixel
    std::string line, overdraw;
    while (std::getline(in, line)) {
        if (line.rfind("Overdraw of frame 100: ", 0) == 0) overdraw = line;
        for (const char* pass : {"shadow map", "opaque meshes", "sky", "canvas (2D)", "GUI (2D)", "all"}) {
            if (line.rfind(pass, 0) != 0) continue;
            // name, shader, frames, pixels/frame, per view, ...
            std::istringstream fields(line.substr(std::string(pass).size()));
            std::string shader;
            double frames = 0, pixels = 0, share = 0;
            if (std::string(pass) != "all") fields >> shader;
            fields >> frames >> pixels >> share;
            // Frames 30 to 109; this engine has no GUI module, and the demo's casters stand still,
            // so its shadow map, drawn at the start, is not drawn again.
            const std::string name = pass;
            EXPECT_EQ(frames, name == "GUI (2D)" || name == "shadow map" ? 0 : 80) << line;
            per_view[pass] = share;
        }
    }
    ASSERT_EQ(per_view.size(), 6u) << "every pass has its line";
    EXPECT_GT(per_view["opaque meshes"], 0.2);
    EXPECT_GT(per_view["sky"], 0.1);
    const double view = per_view["opaque meshes"] + per_view["sky"];
    EXPECT_GT(view, 0.98) << "every pixel of the view is shaded";
    EXPECT_LT(view, 1.25) << "hardly a pixel twice";
    ASSERT_FALSE(overdraw.empty());
    const double mean = std::stod(overdraw.substr(overdraw.find(": ") + 2));
    EXPECT_GT(mean, 1.0);
    EXPECT_LT(mean, 1.6) << overdraw;
    const fs::path picture = report.string() + ".overdraw.png";
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
    std::string error;
    EXPECT_TRUE(ReadPng(picture.string(), w, h, rgba, error)) << error;
    EXPECT_GT(w * h, 0);
    fs::remove(report);
    fs::remove(picture);
}

}  // namespace
}  // namespace engine
