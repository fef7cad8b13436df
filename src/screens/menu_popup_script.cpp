/*
 * Asks for the user name until an acceptable one is entered or the dialog closes without OK. The
 * GUI pass builds the dialog when none is held and draws it; its callback leads to
 * onUserNameEntryClick, which either puts up a new dialog or disables the component.
 */
#include "screens/menu_popup_script.h"

#include "game/overlays.h"
#include "platform/gui/gui.h"
#include "scores/score.h"
#include "screens/game_link.h"
#include "screens/user_name.h"

namespace driftace {

void MenuPopupScript::Created() { Overlays::Register(Overlay::NamePrompt, *this); }

void MenuPopupScript::OnGui() {
    engine::GUI::SetSkin(guiSkin);
    if (!userNameEntry) {
        auto self_ref = self<MenuPopupScript>();
        userNameEntry = std::make_shared<PopupEditBox>("User Name", "OK", "", "Please Enter Name", Score::sScoreUser(),
                                                       [self_ref](int id, const std::string& value) {
                                                           if (auto* popup = self_ref.get())
                                                               popup->onUserNameEntryClick(id, value);
                                                       });
    }
    const auto dialog = userNameEntry;  // keeps the dialog alive while its callback runs
    dialog->ShowPop();
}

void MenuPopupScript::onUserNameEntryClick(int pButtonId, std::optional<std::string> pValue) {
    // Dropped on every click, so a later showing builds a new dialog from the current user name.
    userNameEntry = nullptr;
    if (pValue && pButtonId == PopupEditBox::BUTTON_OK) {
        // A name the score server would refuse is never stored: the prompt stays, saying why.
        if (const std::string problem = UserNameProblem(*pValue); !problem.empty()) {
            auto self_ref = self<MenuPopupScript>();
            // Filled with the refused text, not the stored name, so the player can correct it.
            userNameEntry = std::make_shared<PopupEditBox>(
                "User Name", "OK", "", problem, *pValue, [self_ref](int id, const std::string& value) {
                    if (auto* popup = self_ref.get()) popup->onUserNameEntryClick(id, value);
                });
            // Leaves before SetEnabled(false), so the next GUI pass draws the new dialog.
            return;
        }
        StoreUserName(*pValue);
    }
    SetEnabled(false);
}

}  // namespace driftace
