/*
 * Plays the game by writing pointer taps into the input state, one sampled frame at a time. An
 * optional inner source is sampled first, and in a frame where it touches the pointer the bot adds
 * nothing of its own. Otherwise an open dialog is answered before the rider is steered, and the
 * rider is tapped only when the next tile needs the other direction. Each tap is pressed in one
 * frame and released at the next sample, so Sample must keep being called after a tap.
 */
#include "app/autopilot.h"

#include <cmath>

#include "game/main_script.h"
#include "game/overlays.h"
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

// Centre of a dialog's button, in GUI pixels, from the dialog's own layout.
engine::Vec2 Centre(const engine::Rect& window, const engine::Rect& button) {
    // The button's rectangle is relative to its window: window x 100, button x 40 and width 200
    // give 240.
    return {window.x + button.x + button.width * 0.5f, window.y + button.y + button.height * 0.5f};
}

}  // namespace

std::shared_ptr<engine::InputSource> MakeAutopilot(double seconds, std::shared_ptr<engine::InputSource> inner_script) {
    return std::make_shared<Autopilot>(seconds, std::move(inner_script));
}

Autopilot::Autopilot(double seconds, std::shared_ptr<engine::InputSource> inner)
    : seconds_(seconds), inner_(std::move(inner)) {}

void Autopilot::Tap(engine::InputState& state, engine::Vec2 gui_point) {
    const float H = static_cast<float>(engine::Engine::Current().screenHeight());
    // GUI y runs down from the top and pointer y up from the bottom: with a height of 1920, GUI y
    // 576 becomes 1344.
    state.pointer = {gui_point.x, H - gui_point.y};
    state.pointer_down = true;
    state.pointer_held = true;
    release_next_ = true;
}

bool Autopilot::DismissDialog(engine::InputState& state) {
    if (auto* help = Overlays::Get<HelpScript>(Overlay::Help); help && help->enabled()) {
        if (const PopupBox* box = help->helpPopup.get()) {
            Tap(state, Centre(box->rectPopup, box->ButtonRect(PopupBox::BUTTON_OK)));
            ++stats_.dialogTaps;
        }
        // True even when there was no box to tap, so the caller starts the cooldown either way.
        return true;
    }
    if (auto* select = Overlays::Get<MenuPlayerSelectScript>(Overlay::CharacterChoice); select && select->enabled()) {
        if (const PopupButtonBox* box = select->userSelection.get(); box && box->sizeButton.size() >= 2) {
            // The second answer, "Snowboard".
            Tap(state, Centre(box->rectPopup, box->ButtonRect(1)));
            ++stats_.dialogTaps;
        }
        return true;
    }
    return false;
}

bool Autopilot::RiderMustTap() {
    const PlayerScript* player = MainScript::playerScript().get();
    const TileManager* tiles = TileManager::Instance();
    if (!player || player->isDead || !tiles) return false;
    const engine::GameObject* tile = tiles->lastPlayerTile.get();
    if (!tile || !player->WasGrounded()) return false;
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
    // Distance still to go along the current direction; it turns negative past the centre, so a
    // late frame still taps.
    const float remaining = engine::Dot(centre - p, player->dir);
    float dt = engine::Time::deltaTime() / std::max(engine::Time::timeScale(), 1e-6f);
    if (dt <= 0) dt = 1.0f / 60.0f;
    // Half a frame's travel: at speed 6 and 1/60 s a frame covers 0.1, so the tap comes at 0.05 or
    // less.
    return remaining <= player->speed * dt * 0.5f;
}

void Autopilot::Sample(long long frame, engine::InputState& state) {
    const bool had_down = state.pointer_down;
    if (inner_) inner_->Sample(frame, state);
    const bool script_touched = state.pointer_down != had_down || state.pointer_up;
    if (release_next_) {
        // Cleared even when the script touched the pointer, whose state then stands in place of
        // the release.
        release_next_ = false;
        if (!script_touched) {
            state.pointer_up = true;
            state.pointer_held = false;
        }
    }
    if (script_touched || stats_.stopped || !engine::Engine::HasCurrent()) return;
    // After a dialog at frame 10, frames 11 and 12 are skipped, for steering too.
    if (frame < cooldown_until_) return;

    if (Overlays::AnyUp()) {
        if (DismissDialog(state)) cooldown_until_ = frame + kDialogCooldown;
        return;
    }
    const double now = engine::Time::time();
    // Time counts from the first steering tap, not from dialog taps; a negative or non-finite
    // limit never stops the bot.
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
