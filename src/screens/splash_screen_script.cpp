/*
 * Runs the splash by elapsed time, not by counted frames. Start claims the once-per-launch flag,
 * enables the component and notes the start time; Update measures from there to set the zoom and
 * to end the splash. OnGui draws the band separately and gives way while the menu overlay is up.
 */
#include "screens/splash_screen_script.h"

#include <algorithm>

#include "game/overlays.h"
#include "game/scene_names.h"
#include "platform/device.h"
#include "platform/engine.h"
#include "platform/gui/gui.h"
#include "platform/prefs.h"
#include "platform/render/camera.h"
#include "screens/game_link.h"

namespace driftace {

// Grows by 5 per second between the limits: 1 until t = 0.2, 5 at t = 1, 10 at t = 2, and 10 from
// then on.
float SplashScreenScript::OrthographicSizeAt(float t) {
    if (t > kZoomTime) return 10.0f;
    return std::clamp(5.0f * t, 1.0f, 10.0f);
}

void SplashScreenScript::Created() { Overlays::Register(Overlay::Splash, *this); }

void SplashScreenScript::Start() {
    if (!game_link::SplashScreenDisplayed()) {
        game_link::SetSplashScreenDisplayed();
        SetEnabled(true);
        startTime = static_cast<float>(engine::Time::realtimeSinceStartup());
        if (auto* object = engine().scene().Find(scene_names::kMainCamera)) {
            camera = object->GetComponentRef<engine::Camera>();
            if (camera) camera->SetOrthographicSize(1.0f);
        }
    }
    game_link::HidePlayerScoreText();
}

void SplashScreenScript::Update() {
    const float t = static_cast<float>(engine::Time::realtimeSinceStartup()) - startTime;
    if (camera) camera->SetOrthographicSize(OrthographicSizeAt(t));
    if (t > kDuration) {
        SetEnabled(false);
        // The default -1 stands for "no character stored", so a stored choice skips the selection.
        if (engine::PlayerPrefs::GetInt(game_link::CharacterPrefKey(), -1) == -1)
            Overlays::Show(Overlay::CharacterChoice);
    }
}

void SplashScreenScript::OnGui() {
    if (Overlays::IsUp(Overlay::Menu)) return;
    engine::GUI::SetSkin(guiSkin);
    const int W = engine::Device::screenWidth();
    const int H = engine::Device::screenHeight();
    auto skin = engine::GUI::skin();
    // Not put back: the splash owns its skin.
    skin->box.fontSize = W / 9;
    const engine::Vec2 size = skin->box.CalcSize("Drift Ace");
    engine::GUI::Box(engine::Rect(0, H * 0.4f, static_cast<float>(W), size.y * 1.1f), "Drift Ace");
}

}  // namespace driftace
