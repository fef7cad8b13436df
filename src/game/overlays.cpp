/*
 * Keeps one slot per kind of overlay, indexed by the enum value, and takes a component's enabled
 * flag to mean that the screen is up. Opening or toggling the menu also sets the global time
 * scale, while Show leaves it alone.
 */
#include "game/overlays.h"

#include "game/game_state.h"
#include "platform/engine.h"

namespace driftace {

std::array<engine::Ref<engine::Component>, Overlays::kKinds>& Overlays::Screens() {
    return GameState::Current().overlays;
}

void Overlays::Register(Overlay kind, engine::Component& screen) {
    Screens()[static_cast<size_t>(kind)] = screen.self<engine::Component>();
}

engine::Component* Overlays::Get(Overlay kind) { return Screens()[static_cast<size_t>(kind)].get(); }

bool Overlays::IsUp(Overlay kind) {
    const engine::Component* c = Get(kind);
    return c && c->enabled();
}

bool Overlays::AnyUp() {
    for (size_t kind = 0; kind < kKinds; ++kind)
        if (kOverlayBlocksRun[kind] && IsUp(static_cast<Overlay>(kind))) return true;
    return false;
}

void Overlays::Show(Overlay kind) {
    if (engine::Component* c = Get(kind)) c->SetEnabled(true);
}

void Overlays::OpenMenu() {
    Show(Overlay::Menu);
    engine::Time::SetTimeScale(kPauseScale);
}

void Overlays::ToggleMenu() {
    engine::Component* menu = Get(Overlay::Menu);
    if (!menu) return;
    // The flag is flipped first, so the time scale below follows the new state: a menu that was
    // down is now up and gets kPauseScale.
    menu->SetEnabled(!menu->enabled());
    engine::Time::SetTimeScale(menu->enabled() ? kPauseScale : 1.0f);
}

void Overlays::Resume() { engine::Time::SetTimeScale(1.0f); }

void Overlays::Reset() {
    for (auto& screen : Screens()) screen.reset();
}

}  // namespace driftace
