/*
 * Forwards requests from the screens to the controller, the player component, the sound helper and
 * the game's constants. The game objects are looked up again on each call and no pointer to them
 * is kept here, so a scene change leaves nothing stale behind. Lookups of the player and the
 * controller try the registered instance first and search the current scene only when there is
 * none.
 */
#include "screens/game_link.h"

#include "game/app_constants.h"
#include "game/config_script.h"
#include "game/global_control.h"
#include "game/main_script.h"
#include "game/menu_callback.h"
#include "game/player_script.h"
#include "game/scene_names.h"
#include "game/sound_helper.h"
#include "platform/audio/audio.h"
#include "platform/canvas/canvas.h"
#include "platform/engine.h"
#include "screens/screens_state.h"

namespace driftace::game_link {

namespace {

// Null when neither the registered reference nor the scene yields a player, so callers test the
// result.
PlayerScript* Player() {
    if (auto* p = MainScript::playerScript().get()) return p;
    if (!engine::Engine::HasCurrent()) return nullptr;
    auto* object = engine::Engine::Current().scene().Find(scene_names::kPlayer);
    return object ? object->GetComponent<PlayerScript>() : nullptr;
}


}  // namespace

engine::Component* Controller() {
    if (auto* main = MainScript::Instance()) return main;
    // Any other implementation of the menu's callback (a tool's or a test's controller).
    if (!engine::Engine::HasCurrent()) return nullptr;
    engine::Component* found = nullptr;
    // Returning true ends the walk, so the first active object with a matching component wins.
    engine::Engine::Current().scene().ForEachActiveUntil([&](engine::GameObject& o) {
        for (auto& c : o.components())
            if (dynamic_cast<IMenuCallback*>(c.get())) {
                found = c.get();
                return true;
            }
        return false;
    });
    return found;
}

int ControllerDifficulty() { return static_cast<int>(MainScript::sDifficulty()); }
int ControllerHighScore() { return MainScript::sHighScore(); }

void CharacterToggle() {
    if (auto* main = MainScript::Instance()) main->CharacterToggle();
}

// The menu compares this with kSkier, so the -1 of a missing player shows there as "Snowboard".
int PlayerCharacterType() {
    const auto* p = Player();
    return p ? static_cast<int>(p->characterType) : -1;
}

// The cast does no range check: pass kSnowboarder or kSkier.
void SetPlayerCharacterType(int type) {
    if (auto* p = Player()) p->SetCharacterType(static_cast<PlayerScript::CharacterType>(type));
}

void HidePlayerScoreText() {
    if (auto* p = Player(); p && p->scoreText) p->scoreText->SetEnabled(false);
}

bool IncludeFacebook() { return ConfigScript::Instance().IncludeFacebook; }

void PlaySoundMenuItem() { SoundHelper::PlaySoundMenuItem(); }
int SoundEnabled() { return SoundHelper::sSoundEnabled(); }
void SoundStateToggle() { SoundHelper::SoundStateToggle(); }
// MenuScript::Update calls this on every run, so a rumble that starts while the menu is up is
// paused again.
void PauseAvalanche() {
    if (auto* avalanche = SoundHelper::Source(&SoundHelper::sourceAvalanche)) avalanche->Pause();
}

// Reads the flag from the same place the setter below writes it: GlobalControl when it exists,
// else the screens' own state. Both must keep the same test, or a flag just set would read as
// unset.
bool SplashScreenDisplayed() {
    if (auto* global = GlobalControl::Instance().get()) return global->splashScreenDisplayed;
    return ScreensState::Current().splashDisplayed;
}
void SetSplashScreenDisplayed() {
    if (auto* global = GlobalControl::Instance().get())
        global->splashScreenDisplayed = true;
    else
        ScreensState::Current().splashDisplayed = true;
}

std::string CharacterPrefKey() { return AppConstants::CharacterPrefKey(); }
std::string UserNamePrefKey() { return AppConstants::PrefUserNameKey; }
int MaxUserNameLength() { return AppConstants::MAX_USERNAME_LENGTH; }

std::string StoreGoogle() { return AppConstants::STORE_GOOGLE(); }
std::string StoreAmazon() { return AppConstants::STORE_AMAZON(); }
std::string StoreApple() { return AppConstants::STORE_APPLE(); }
std::string ShareImage() { return AppConstants::FB_SHARE_IMAGE(); }
std::string ShareName() { return AppConstants::FB_SHARE_NAME; }

}  // namespace driftace::game_link
