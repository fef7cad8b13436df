// The help popup: how to play, shown once per launch (the controller enables it) until OK, as
// long as the player has not finished a run yet.
#pragma once

#include <memory>

#include "platform/object.h"
#include "screens/popups.h"

namespace engine {
class GuiSkin;
}

namespace driftace {

class HelpScript : public engine::ComponentOf<HelpScript> {
public:
    static constexpr const char* kHelpText =
        "Click, tap or press Space\nto go downhill\n\nDo it again to turn\nleft or right\n\nPick up coins\nfor more points!\n";

    // Registers the screen as the overlay of its kind.
    void Created() override;
    void OnGui() override;
    // Any button closes the help; the dialog is kept for a later showing.
    void onPopupBoxClick(int pButtonId);

    std::shared_ptr<PopupBox> helpPopup;
    std::shared_ptr<engine::GuiSkin> guiSkin;
};

}  // namespace driftace
