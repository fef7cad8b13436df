#include "game/overlays.h"

#include "platform/engine.h"

namespace driftace {

void Overlays::Register(Overlay kind, engine::Component& screen) {
    screens_[static_cast<size_t>(kind)] = screen.self<engine::Component>();
}

engine::Component* Overlays::Get(Overlay kind) { return screens_[static_cast<size_t>(kind)].get(); }

bool Overlays::IsUp(Overlay kind) {
    const engine::Component* c = Get(kind);
    return c && c->enabled();
}

bool Overlays::AnyUp() {
    return IsUp(Overlay::Menu) || IsUp(Overlay::CharacterChoice) || IsUp(Overlay::Help) || IsUp(Overlay::Splash);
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
    menu->SetEnabled(!menu->enabled());
    engine::Time::SetTimeScale(menu->enabled() ? kPauseScale : 1.0f);
}

void Overlays::Resume() { engine::Time::SetTimeScale(1.0f); }

void Overlays::Reset() {
    for (auto& screen : screens_) screen.reset();
}

}  // namespace driftace
