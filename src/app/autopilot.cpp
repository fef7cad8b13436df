#include "game/autopilot.h"

#include <cmath>

#include "game/main_script.h"
#include "game/player_script.h"
#include "game/tile_manager.h"
#include "game/tile_script.h"
#include "platform/engine.h"
#include "screens/help_script.h"
#include "screens/menu_player_select_script.h"
#include "screens/popups.h"

namespace driftace {

namespace {

// Frames the bot leaves a dialog alone after tapping it, so that the tap is handled first.
constexpr long long kDialogCooldown = 3;

// Centre of the OK button of a message dialog, GUI pixels.
engine::Vec2 OkButtonCentre(const PopupBox& box) {
    const float Ww = box.rectPopup.width, Wh = box.rectPopup.height;
    const engine::Vec2 body = box.sizeBody, ok = box.sizeButtonOK, cancel = box.sizeButtonCancel;
    const float gap = Ww * 0.1f;
    const float row = box.buttonTextCancel.empty() ? ok.x : gap + ok.x + cancel.x;
    const float x = Ww * 0.5f - row * 0.5f, y = body.y + (Wh * 0.5f - (body.y + ok.y) * 0.5f);
    return {box.rectPopup.x + x + ok.x * 0.5f, box.rectPopup.y + y + ok.y * 0.5f};
}

// Centre of the second answer button of a question dialog ("Snowboard" in the selection).
engine::Vec2 SecondButtonCentre(const PopupButtonBox& box) {
    const float Ww = box.rectPopup.width, Wh = box.rectPopup.height;
    const engine::Vec2 body = box.sizeBody, s0 = box.sizeButton[0], s1 = box.sizeButton[1];
    const float gap = Ww * 0.1f;
    const float x = Ww * 0.5f - (gap + s0.x + s1.x) * 0.5f + s0.x + gap;
    const float y = body.y + (Wh * 0.5f - (body.y + s1.y) * 0.5f);
    return {box.rectPopup.x + x + s1.x * 0.5f, box.rectPopup.y + y + s1.y * 0.5f};
}

}  // namespace

std::shared_ptr<engine::InputSource> MakeAutopilot(double seconds, std::shared_ptr<engine::InputSource> inner_script) {
    return std::make_shared<Autopilot>(seconds, std::move(inner_script));
}

Autopilot::Autopilot(double seconds, std::shared_ptr<engine::InputSource> inner)
    : seconds_(seconds), inner_(std::move(inner)) {}

void Autopilot::Tap(engine::InputState& state, engine::Vec2 gui_point) {
    const float H = static_cast<float>(engine::Engine::Current().screenHeight());
    state.pointer = {gui_point.x, H - gui_point.y};
    state.pointer_down = true;
    state.pointer_held = true;
    release_next_ = true;
}

bool Autopilot::DismissDialog(engine::InputState& state) {
    if (auto* help = MainScript::menuHelpScript.get(); help && help->enabled()) {
        if (help->helpPopup) {
            Tap(state, OkButtonCentre(*help->helpPopup));
            ++stats_.dialogTaps;
        }
        return true;
    }
    if (auto* select = MainScript::menuPlayerSelectScript.get(); select && select->enabled()) {
        if (select->userSelection && select->userSelection->sizeButton.size() >= 2) {
            Tap(state, SecondButtonCentre(*select->userSelection));
            ++stats_.dialogTaps;
        }
        return true;
    }
    return false;
}

bool Autopilot::RiderMustTap() {
    const PlayerScript* player = MainScript::playerScript.get();
    const TileManager* tiles = TileManager::Instance();
    if (!player || player->isDead || !tiles) return false;
    const engine::GameObject* tile = tiles->lastPlayerTile.get();
    if (!tile || !player->IsGrounded()) return false;
    if (player->score < 0) return true;  // the start

    const auto* script = tile->GetComponent<TileScript>();
    const engine::GameObject* next = script ? script->nextTile.get() : nullptr;
    if (!next) return false;
    const engine::Vec3 centre = tile->transform().position();
    const engine::Vec3 step = next->transform().position() - centre;
    const engine::Vec3 needed = step.z > std::fabs(step.x) ? PlayerScript::kForward : PlayerScript::kLeft;
    if (player->dir == needed) return false;
    // Tap in the frame nearest to the centre: the turn happens before this frame's travel.
    const engine::Vec3 p = player->transform().position();
    const float remaining = engine::Dot(centre - p, player->dir);
    float dt = engine::Time::deltaTime() / std::max(engine::Time::timeScale(), 1e-6f);
    if (dt <= 0) dt = 1.0f / 60.0f;
    return remaining <= player->speed * dt * 0.5f;
}

void Autopilot::Sample(long long frame, engine::InputState& state) {
    const bool had_down = state.pointer_down;
    if (inner_) inner_->Sample(frame, state);
    const bool script_touched = state.pointer_down != had_down || state.pointer_up;
    if (release_next_) {
        release_next_ = false;
        if (!script_touched) {
            state.pointer_up = true;
            state.pointer_held = false;
        }
    }
    if (script_touched || stats_.stopped || !engine::Engine::HasCurrent()) return;
    if (frame < cooldown_until_) return;

    if (MainScript::AnyOverlayUp()) {
        if (DismissDialog(state)) cooldown_until_ = frame + kDialogCooldown;
        return;
    }
    const double now = engine::Time::time();
    if (stats_.firstTapTime >= 0 && seconds_ >= 0 && std::isfinite(seconds_) && now - stats_.firstTapTime >= seconds_) {
        stats_.stopped = true;
        return;
    }
    if (!RiderMustTap()) return;
    const engine::Engine& e = engine::Engine::Current();
    Tap(state, {e.screenWidth() * 0.5f, e.screenHeight() * 0.3f});
    if (stats_.firstTapTime < 0) stats_.firstTapTime = now;
    ++stats_.taps;
}

}  // namespace driftace
