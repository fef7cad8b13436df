/*
 * Draws the help dialog in each GUI pass, building it on the first and keeping it afterwards; a
 * button press returns through a checked self reference and disables the component, which ends the
 * showing.
 */
#include "screens/help_script.h"

#include "game/overlays.h"
#include "platform/gui/gui.h"
#include "screens/game_link.h"

namespace driftace {

void HelpScript::Created() { Overlays::Register(Overlay::Help, *this); }

void HelpScript::OnGui() {
    engine::GUI::SetSkin(guiSkin);
    if (!helpPopup) {
        auto self_ref = self<HelpScript>();
        helpPopup = std::make_shared<PopupBox>("Help", "OK", "", kHelpText, [self_ref](int id) {
            if (auto* help = self_ref.get()) help->onPopupBoxClick(id);
        });
    }
    const auto dialog = helpPopup;  // keeps the dialog alive while its callback runs
    dialog->ShowPop();
}

void HelpScript::onPopupBoxClick(int /*pButtonId*/) { SetEnabled(false); }

}  // namespace driftace
