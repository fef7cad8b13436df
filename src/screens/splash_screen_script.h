// The splash: the game's name in a full-width band at 40 % of the screen height while the camera
// zooms out, once per launch, for 2.5 seconds of engine time. It then hands over to the
// character selection when no character is stored yet.
#pragma once

#include <memory>

#include "platform/object.h"

namespace engine {
class Camera;
class GuiSkin;
}  // namespace engine

namespace driftace {

class SplashScreenScript : public engine::ComponentOf<SplashScreenScript> {
public:
    // Seconds the splash stays up, and the seconds in which the camera zooms from 1 to 10.
    static constexpr float kDuration = 2.5f;
    static constexpr float kZoomTime = 2.0f;

    void Created() override;
    void Start() override;
    void Update() override;
    void OnGui() override;
    // The splash starts after the controller (which wires the screens) has started.
    int ExecutionOrder() const override { return 100; }

    // Orthographic size of the camera t seconds into the splash.
    static float OrthographicSizeAt(float t);

    std::shared_ptr<engine::GuiSkin> guiSkin;
    float startTime = 0;
    // The camera of the scene object "Main Camera".
    engine::Ref<engine::Camera> camera;
};

}  // namespace driftace
