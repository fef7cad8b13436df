// The character selection: "Ski or Snowboard?" until the player picks one; the choice is stored.
#pragma once

#include <memory>

#include "platform/object.h"
#include "screens/popups.h"

namespace engine {
class GuiSkin;
}

namespace driftace {

class MenuPlayerSelectScript : public engine::ComponentOf<MenuPlayerSelectScript> {
public:
    // Registers the screen as the overlay of its kind.
    void Created() override;
    void OnGui() override;
    // 0 = "Ski", 1 = "Snowboard"; stores the player's character and closes the screen.
    void onUserButtonClick(int pButtonId);

    std::shared_ptr<PopupButtonBox> userSelection;
    std::shared_ptr<engine::GuiSkin> guiSkin;
};

}  // namespace driftace
