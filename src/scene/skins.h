// The GUI skins of the game's screens and the set-up of the screen components on the scene
// object "ScriptHolder". Skins are scene values: shared mutable objects, one per look.
#pragma once

#include <memory>

namespace engine {
class GameObject;
class GuiSkin;
}  // namespace engine

namespace driftace {

// Soft dark panels, white rounded buttons with a pressed state, clear type: the menu, the
// dialogs and the popup screens share this skin (and so its font sizes and alignments).
// Paddings and corners follow `screenWidth`; 0 takes the current engine's screen width.
std::shared_ptr<engine::GuiSkin> MakeMenuSkin(int screenWidth = 0);
// The splash's band: a translucent box with large centred type.
std::shared_ptr<engine::GuiSkin> MakeSplashSkin(int screenWidth = 0);

// Adds MenuScript, SplashScreenScript, MenuPopupScript, MenuPlayerSelectScript, HelpScript and
// ShareHelper to `scriptHolder`, with their skins, all disabled (the splash enables itself on
// the first load of a launch; the controller enables the others).
void AttachScreenComponents(engine::GameObject& scriptHolder);

}  // namespace driftace
