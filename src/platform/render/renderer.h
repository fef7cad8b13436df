// Draws each frame into the window with OpenGL 3.3 core: the lit meshes of the scene through the
// main camera (instanced, one draw call per shape, culled to the view and to the light's view for
// shadows), the sky gradient behind them, particle bursts, then the canvas layer and the GUI
// layer on top; shows the frame and saves it as PNG when a screenshot was asked for that frame.
//
// It does real work only while the engine is windowed and the window is open; headless engines
// may carry it and nothing happens. Each frame it also hands the window's drawable size to the
// engine as the screen size, before anything else of the frame runs.
#pragma once

#include <memory>
#include <string>

#include "platform/engine.h"
#include "platform/render/quality.h"

namespace engine {

class Font;
class Window;

// Choices of the Renderer that trade picture for time.
struct RendererOptions {
    // Edge of the shadow map in texels; 0 chooses for the driver: 1024 on a software rasteriser
    // (Mesa's llvmpipe or softpipe), which pays for every texel on the CPU, else 2048.
    int shadow_map_size = 0;
    // Steps the picture down while frames cost more than `frame_budget`, and back up once they
    // keep well inside it (QualityController, render/quality.h): fewer shadow taps, a smaller
    // shadow map, then the 3D view drawn at a lower resolution and scaled up (the 2D layers stay
    // sharp). A frame's cost is the process's CPU time per frame, what a software rasteriser
    // spends. -1: on a software rasteriser only; 0: never; 1: always.
    int dynamic_quality = -1;
    double frame_budget = 1.0 / 60;  // seconds
    // A benchmark mode when not empty: every pass of every frame from the 30th on is finished
    // on its own and measured (pixels shaded by an occlusion query, time by a timer query and
    // by the wall clock around it), the totals are written to this text file when the renderer
    // goes, and the fragments each pixel of frame 100 received are drawn into a PNG beside it
    // (the file's name with ".overdraw.png"). Slower than a normal frame: for measuring only.
    std::string pass_report;
};

class Renderer : public EngineModule {
public:
    using Options = RendererOptions;

    // The window must be open; GL resources are made at once in its context.
    explicit Renderer(std::shared_ptr<Window> window, Options options = {});
    ~Renderer() override;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // False (with a reason) when the GL resources could not be made; nothing is drawn then.
    bool ready() const;
    const std::string& error() const;

    // Saves the picture of frame `frame` (the engine's frame number, counted from 0) to `path`.
    // The outcome is logged: "Screenshot saved to PATH" or "Screenshot failed: REASON".
    void RequestScreenshot(long long frame, std::string path);
    // Requests not yet served.
    size_t pendingScreenshots() const;

    // The font that lays out and draws every text command (canvas and GUI). Give it the object
    // the GUI measures with, so that lines break and sit where the GUI's layout put them;
    // Font::Default() unless set.
    void SetFont(std::shared_ptr<Font> font);

    // The picture now drawn; the full one while no controller steps it.
    QualityLevel quality() const;

    void Poll(Engine& engine) override;
    void Draw(Engine& engine) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace engine
