// The screens' view of the gameplay side: the controller, the player, the sound and the build
// configuration. Calls from a screen into the game go through here (the overlay registry aside,
// which the screens use directly), so that the coupling to the game sits in one file.
//
// Each call is safe when the game object it needs is absent (no controller in the scene, no
// sound component): it does nothing and answers the value the game has at launch.
#pragma once

#include <string>

namespace engine {
class Component;
}

namespace driftace {

namespace game_link {

// The controller component (implements IMenuCallback), or nullptr.
engine::Component* Controller();
// The controller's current difficulty (Easy 0, Medium 1, Hard 2).
int ControllerDifficulty();
// The controller's high score for the current difficulty.
int ControllerHighScore();
// Swaps skier and snowboarder and stores the choice.
void CharacterToggle();

// The player's character type (Snowboarder 0, Skier 1), -1 without a player.
// The rider's character types, as the player component numbers them.
inline constexpr int kSnowboarder = 0;
inline constexpr int kSkier = 1;
int PlayerCharacterType();
void SetPlayerCharacterType(int type);
// Switches the player's running-score text off.
void HidePlayerScoreText();

// The build configuration's social-network switch.
bool IncludeFacebook();

void PlaySoundMenuItem();
// 1 when sound is on, 0 when off.
int SoundEnabled();
void SoundStateToggle();
// Pauses the looping avalanche rumble.
void PauseAvalanche();

// The once-per-launch splash flag of GlobalControl.
bool SplashScreenDisplayed();
void SetSplashScreenDisplayed();

// Preference keys and limits of the game.
std::string CharacterPrefKey();
std::string UserNamePrefKey();
int MaxUserNameLength();

// Store and picture addresses.
std::string StoreGoogle();
std::string StoreAmazon();
std::string StoreApple();
std::string ShareImage();
std::string ShareName();

}  // namespace game_link
}  // namespace driftace
