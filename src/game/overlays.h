// The screens that cover the run: the menu, the splash, the help, the character choice and the
// name prompt. Each screen registers itself here when it is created; the gameplay side looks
// them up by kind, never by class, so it needs none of the screens' headers. The menu pauses the
// game, and this is the only code that sets the pause time scale.
//
// The registry is class-wide and survives scene reloads; a screen of an unloaded scene reads as
// absent.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>

#include "platform/object.h"

namespace driftace {

enum class Overlay : int { Menu, Splash, Help, CharacterChoice, NamePrompt };
// Per kind: whether an overlay that is up keeps taps from the run. The name prompt does not, as
// it only opens over the menu.
inline constexpr bool kOverlayBlocksRun[] = {true, true, true, true, false};

class Overlays {
public:
    // Time scale while the menu is up: small, not 0, so that waits and fades barely move.
    static constexpr float kPauseScale = 0.00001f;

    // Makes `screen` the overlay of `kind`; a later registration replaces an earlier one.
    static void Register(Overlay kind, engine::Component& screen);
    // The overlay of `kind`, or nullptr when none is registered or its scene is gone.
    static engine::Component* Get(Overlay kind);
    // The overlay of `kind` as its screen class, for callers above the gameplay side.
    template <class T>
    static T* Get(Overlay kind) {
        return dynamic_cast<T*>(Get(kind));
    }
    // The overlay of `kind` is enabled (false when there is none).
    static bool IsUp(Overlay kind);
    // An overlay that blocks the run (kOverlayBlocksRun) is up: the run takes no taps.
    static bool AnyUp();
    // Enables the overlay of `kind` (no pause; the menu has OpenMenu).
    static void Show(Overlay kind);

    // Enables the menu, if any, and pauses the game.
    static void OpenMenu();
    // Opens the menu, or closes it and resumes when it is up; nothing without a menu.
    static void ToggleMenu();
    // The game runs at full speed again (the menu closes itself).
    static void Resume();

    // Forgets every registration of the current game.
    static void Reset();

    static constexpr size_t kKinds = std::size(kOverlayBlocksRun);
    static_assert(kKinds == static_cast<size_t>(Overlay::NamePrompt) + 1, "one entry per kind of overlay");

private:
    // The current game's registrations (GameState).
    static std::array<engine::Ref<engine::Component>, kKinds>& Screens();
};

}  // namespace driftace
