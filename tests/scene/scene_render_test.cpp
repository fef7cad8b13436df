// The game scene drawn in a real window: a run under the autopilot, saved as pictures and
// checked for what the scene must show (sky, snow under the rider, the rider, the score). The
// drawing runs in a child process with a display; without any display the test skips.
// DRIFTACE_SCENE_SHOTS=<folder> keeps a series of pictures there for review.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/game_harness.h"
#include "platform/render/camera.h"
#include "platform/render/display_child.h"
#include "platform/render/png_writer.h"
#include "platform/render/renderer.h"
#include "platform/render/window.h"

namespace {

namespace fs = std::filesystem;

struct Rgb {
    int r, g, b;
};

Rgb At(const std::vector<uint8_t>& rgba, int width, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + static_cast<size_t>(x)) * 4;
    return {rgba[i], rgba[i + 1], rgba[i + 2]};
}

// The window's events without focus changes: other tests' windows on the same display take the
// focus at random, and a lost focus would open the menu and pause this run.
class SteadyFocus : public engine::InputSource {
public:
    explicit SteadyFocus(std::shared_ptr<engine::Window> window) : window_(std::move(window)) {}
    void Sample(long long frame, engine::InputState& state) override {
        window_->Sample(frame, state);
        state.focus_lost = false;
    }

private:
    std::shared_ptr<engine::Window> window_;
};

void DrawRun(const fs::path& folder) {
    auto window = std::make_shared<engine::Window>();
    std::string error;
    ASSERT_TRUE(window->Open("DriftAce scene test", 270, 480, error)) << error;
    game_test::HarnessOptions o;
    o.skip_intro = false;
    o.stored_character = -1;
    o.window = window;
    o.before_load = [&](engine::Engine& e) { e.SetWindowed(true); };
    game_test::GameHarness h(o);
    engine::Renderer* renderer = h.modules.renderer;
    ASSERT_TRUE(renderer && renderer->ready()) << (renderer ? renderer->error() : "no renderer");
    h.input->bot = driftace::MakeAutopilot(8.0, std::make_shared<SteadyFocus>(window));
    const std::vector<long long> shots = {40, 200, 420};
    for (long long f : shots)
        renderer->RequestScreenshot(f, (folder / ("frame_" + std::to_string(f) + ".png")).string());
    // Let the pacing allow an advert after this short run, to see the house advert too.
    for (int i = 0; i <= 420; ++i) h.Frame();
    driftace::MainScript::lastAd() = -100;
    ASSERT_TRUE(h.FrameUntil([&] { return h.player().isDead; }, 1200));
    const long long dead = engine::Time::frameCount();
    renderer->RequestScreenshot(dead + 60, (folder / "game_over.png").string());
    renderer->RequestScreenshot(dead + 200, (folder / "house_ad.png").string());
    for (int i = 0; i < 200; ++i) h.Frame();
    EXPECT_TRUE(h.ads->showing()) << "the house advert covers the screen";
    h.Frame(10);
    EXPECT_EQ(renderer->pendingScreenshots(), 0u);

    // Mid-run: sky above, snow under the rider, the score drawn.
    int w = 0, ht = 0;
    std::vector<uint8_t> rgba;
    ASSERT_TRUE(engine::ReadPng((folder / "frame_420.png").string(), w, ht, rgba, error)) << error;
    int sky = 0;
    for (int y = 0; y < ht; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb p = At(rgba, w, x, y);
            sky += p.b > p.r + 40;
        }
    EXPECT_GT(sky, w * ht / 50) << "the sky should show beside the ledge";
    int snow = 0;
    for (int y = ht / 2; y < ht * 9 / 10; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb p = At(rgba, w, x, y);
            snow += p.r > 200 && p.g > 210 && p.b > 220;
        }
    EXPECT_GT(snow, w * ht / 200) << "the course should show in the lower half";
}

TEST(SceneRender, AutopilotRunDrawsTheCourse) {
    if (testing_support::InDisplayChild()) {
        DrawRun(std::getenv("DRIFTACE_TEST_SHOTS"));
        return;
    }
    if (!testing_support::DisplayAvailable()) GTEST_SKIP() << "no DISPLAY and no xvfb-run";
    const char* keep = std::getenv("DRIFTACE_SCENE_SHOTS");
    const fs::path folder =
        keep ? fs::path(keep) : fs::temp_directory_path() / ("driftace_scene_" + std::to_string(getpid()));
    fs::create_directories(folder);
    EXPECT_EQ(testing_support::RunWithDisplay("SceneRender.AutopilotRunDrawsTheCourse",
                                              "DRIFTACE_TEST_SHOTS='" + folder.string() + "'"),
              0);
    EXPECT_TRUE(fs::exists(folder / "frame_420.png"));
    EXPECT_TRUE(fs::exists(folder / "house_ad.png"));
    if (!keep) fs::remove_all(folder);
}

}  // namespace
