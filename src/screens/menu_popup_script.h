// The user-name prompt shown when a scene starts with this component enabled; OK stores the name
// (at most 16 characters) and makes it the score client's user.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/object.h"
#include "screens/popups.h"

namespace engine {
class GuiSkin;
}

namespace driftace {

class MenuPopupScript : public engine::ComponentOf<MenuPopupScript> {
public:
    // Registers the screen as the overlay of its kind.
    void Created() override;
    void OnGui() override;
    // nullopt stands for no value.
    void onUserNameEntryClick(int pButtonId, std::optional<std::string> pValue);

    std::shared_ptr<PopupEditBox> userNameEntry;
    std::shared_ptr<engine::GuiSkin> guiSkin;
};

}  // namespace driftace
