/*
 * Asks for the character in a dialog that is built on the first GUI pass of a showing. A click
 * drops the dialog, applies the choice to the player, writes the preference and disables the
 * component, so a later showing builds a new dialog.
 */
#include "screens/menu_player_select_script.h"

#include "game/overlays.h"
#include "platform/gui/gui.h"
#include "platform/prefs.h"
#include "screens/game_link.h"

namespace driftace {

void MenuPlayerSelectScript::Created() { Overlays::Register(Overlay::CharacterChoice, *this); }

void MenuPlayerSelectScript::OnGui() {
    engine::GUI::SetSkin(guiSkin);
    if (!userSelection) {
        auto self_ref = self<MenuPlayerSelectScript>();
        userSelection = std::make_shared<PopupButtonBox>("Select", std::vector<std::string>{"Ski", "Snowboard"},
                                                         "Ski or Snowboard?", [self_ref](int id) {
                                                             if (auto* select = self_ref.get())
                                                                 select->onUserButtonClick(id);
                                                         });
    }
    const auto dialog = userSelection;  // keeps the dialog alive while its callback runs
    dialog->ShowPop();
}

void MenuPlayerSelectScript::onUserButtonClick(int pButtonId) {
    userSelection = nullptr;
    if (pButtonId == 0)
        game_link::SetPlayerCharacterType(game_link::kSkier);
    else if (pButtonId == 1)
        game_link::SetPlayerCharacterType(game_link::kSnowboarder);
    // Not saved to disk here: the next save of the store (or a clean quit) writes it.
    engine::PlayerPrefs::SetInt(game_link::CharacterPrefKey(), game_link::PlayerCharacterType());
    SetEnabled(false);
}

}  // namespace driftace
