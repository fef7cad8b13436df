#include "game/main_script.h"

#include "game/app_constants.h"
#include "game/combat_text_manager.h"
#include "game/config_script.h"
#include "game/game_state.h"
#include "game/global_control.h"
#include "game/overlays.h"
#include "game/player_script.h"
#include "game/run_tape.h"
#include "game/scene_names.h"
#include "game/social_wrapper.h"
#include "game/sound_helper.h"
#include "platform/ads/interstitial.h"
#include "platform/audio/audio.h"
#include "platform/canvas/canvas.h"
#include "platform/device.h"
#include "platform/engine.h"
#include "platform/gui/gui.h"
#include "platform/log.h"
#include "platform/math.h"
#include "platform/prefs.h"
#include "platform/settings.h"
#include "scores/score.h"
#include "wire/data_helper_base.h"

namespace driftace {

engine::Ref<PlayerScript>& MainScript::playerScript() { return GameState::Current().main.playerScript; }
engine::Ref<MainScript>& MainScript::instance() { return GameState::Current().main.instance; }
MainScript::Difficulty& MainScript::sDifficulty() { return GameState::Current().main.sDifficulty; }
int32_t& MainScript::sGameCounter() { return GameState::Current().main.sGameCounter; }
int32_t& MainScript::sHighScore() { return GameState::Current().main.sHighScore; }
float& MainScript::lastAd() { return GameState::Current().main.lastAd; }

MainScript* MainScript::Instance() {
    if (auto* m = instance().get()) return m;
    if (!engine::Engine::HasCurrent()) return nullptr;
    auto* found = engine::Engine::Current().scene().FindObjectOfType<MainScript>();
    if (found) instance() = found->self<MainScript>();
    return found;
}

void MainScript::Start() {
    auto& scene = engine().scene();
    playerScript() = {};
    if (auto* player = scene.Find(scene_names::kPlayer)) playerScript() = player->GetComponentRef<PlayerScript>();

    Score::Init(*this);
    Score::SetGame(AppConstants::SCORESERVER_GAME);
    Score::SetScoreUser(engine::PlayerPrefs::GetString(AppConstants::PrefUserNameKey, ""));
    if (CheckBlankName()) SocialWrapper::SetScoreUserFromRemoteServices();
    Score::ReadScoreQueueFromPrefs();
    Score::SendQueuedAtLaunch();

    LoadInterstitial();
    lastAd() = static_cast<float>(engine::Time::time());

    // An invisible first text: the floating-text machinery is warmed up before the first coin.
    if (auto* texts = CombatTextManager::Instance())
        texts->CreateText({0, 0, 0}, " ", engine::Color::Rgba8(0, 0, 0, 0), false);

    SoundHelper::SoundStateLoad();
}

void MainScript::Update() {
    // A replay's pauses come from its record; the keys would open a menu it does not have.
    if (RunTape::Replaying()) return;
    if (engine::Input::GetBackKeyDown()) DoBackKey();
    if (engine::Input::GetMenuKeyDown()) DoMenuKey();

    // A window that loses the focus in the middle of a run pauses it as the back key would.
    if (engine().windowed() && engine::Input::state().focus_lost && !Overlays::IsUp(Overlay::Menu)) {
        const PlayerScript* p = playerScript().get();
        if (p && p->playing && !p->isDead) DoBackKey();
    }

    if (auto* p = playerScript().get(); p && p->scoreText && Overlays::IsUp(Overlay::Menu))
        p->scoreText->SetEnabled(false);
}

void MainScript::OnGui() {
    const int W = engine::Device::screenWidth();
    if (!Overlays::IsUp(Overlay::Splash) && !Overlays::IsUp(Overlay::Menu) && !RunTape::Replaying() &&
        ConfigScript::Instance().IncludeMenuIcon && menuButtonTexture) {
        const float side = static_cast<float>(W / 11);
        const float margin = static_cast<float>(W / 64);
        menuButtonRect = engine::Rect(margin, margin, side, side);
        if (engine::GUI::Button(menuButtonRect, menuButtonTexture)) {
            if (auto* m = Instance()) m->DoMenuKey();
        }
    }
    if (auto* global = GlobalControl::Instance().get(); global && !global->helpDisplayed &&
                                                      !Overlays::IsUp(Overlay::Splash) &&
                                                      !Overlays::IsUp(Overlay::CharacterChoice)) {
        // Once a run has been played to its end the player knows the one control.
        if (GameCounterGet() == 0) Overlays::Show(Overlay::Help);
        global->helpDisplayed = true;
    }
}

void MainScript::DoScoring(int score) {
    // A replay or the verifier plays a run again: its score was queued when it was played.
    if (RunTape::SimulationOnly() || RunTape::Replaying()) return;
    const PlayerScript* p = playerScript().get();
    const int posted = p ? p->score : score;
    if (posted < AppConstants::MIN_SCORE_TO_POST_START) return;
    const int32_t mode = GetDifficultyInt(sDifficulty());
    // The record that replays the score goes with it (the run has just died, so it is there).
    const auto& record = RunTape::Finished();
    Score::AddScoreToQueue(mode, score, 0, record ? EncodeRunRecord(*record) : std::string());
    Score::RemoveOldScoresFromQueue();
    Score::CheckQueueAndRemoveLowest();
    Score::ProcessScores();
    SocialWrapper::ReportScore(score, mode);
}

int32_t MainScript::GetDifficultyInt(Difficulty pDifficulty) {
    switch (pDifficulty) {
        case Difficulty::Easy: return 1;
        case Difficulty::Medium: return 2;
        case Difficulty::Hard: return 3;
    }
    return 0;
}

const char* MainScript::DifficultyName(Difficulty pDifficulty) {
    switch (pDifficulty) {
        case Difficulty::Easy: return "Easy";
        case Difficulty::Medium: return "Medium";
        case Difficulty::Hard: return "Hard";
    }
    return "";
}

int32_t MainScript::HighScoreGet() {
    // The only difficulty is Medium, and its best score is the one the game-over panel keeps; a
    // per-difficulty key would be one that nothing writes.
    return engine::PlayerPrefs::GetInt(AppConstants::PrefBestScoreKey, 0);
}

int32_t MainScript::GameCounterGet() { return engine::PlayerPrefs::GetInt(AppConstants::PrefGameCountKey, 0); }

int32_t MainScript::GameCounterIncrement() {
    const int32_t plays = engine::SaturatingAdd(engine::PlayerPrefs::GetInt(AppConstants::PrefGameCountKey, 0), 1);
    engine::PlayerPrefs::SetInt(AppConstants::PrefGameCountKey, plays);
    sGameCounter() = plays;
    return plays;
}

void MainScript::InitGame() {
    sHighScore() = HighScoreGet();
    sGameCounter() = GameCounterGet();
}

bool MainScript::CheckBlankName() {
    engine::Log::Line("CheckBlankName");
    return Score::GetScoreUser().empty();
}

bool MainScript::IsMenuRectTouch(engine::Vec3 touch) const {
    const float H = static_cast<float>(engine::Device::screenHeight());
    // The touch's y runs up from the bottom and the rectangle's runs down from the top, hence H -
    // y. With the icon at 16 and 98 wide, the limit is 114: on a height of 1920, y 1850 gives 70
    // and passes. The rectangle keeps its last value while the icon is not drawn.
    const engine::Rect& r = menuButtonRect;
    // No lower bounds: the margin left of and above the icon counts as the icon.
    return touch.x <= r.x + r.width && H - touch.y <= r.y + r.height;
}

void MainScript::DoMenuKey() {
    Overlays::ToggleMenu();
    // Closed by the key: the run goes on as after the menu's first button, rumble included.
    if (!Overlays::IsUp(Overlay::Menu)) StartContinueGame();
}

// The first press opens the menu and a second, with the menu still up, quits.
void MainScript::DoBackKey() {
    if (Overlays::IsUp(Overlay::Menu)) {
        engine::Device::Quit();
        return;
    }
    Overlays::OpenMenu();
}

void MainScript::CharacterToggle() {
    PlayerScript* p = playerScript().get();
    if (!p) return;
    if (p->characterType == PlayerScript::CharacterType::Skier)
        p->SetCharacterType(PlayerScript::CharacterType::Snowboarder);
    else if (p->characterType == PlayerScript::CharacterType::Snowboarder)
        p->SetCharacterType(PlayerScript::CharacterType::Skier);
    engine::PlayerPrefs::SetInt(AppConstants::CharacterPrefKey(), static_cast<int>(p->characterType));
}

void MainScript::StartContinueGame() {
    Overlays::Resume();
    if (auto* avalanche = SoundHelper::Source(&SoundHelper::sourceAvalanche)) avalanche->UnPause();
}

void MainScript::ResetClassState() { GameState::Current().main = {}; }

// --- advert pacing: at most one advert per 45 seconds of game time, shown 1.8 seconds after a run
// has ended, in the Free edition only.

void MainScript::LoadInterstitial() {
    if (ConfigScript::Instance().BuildFeatures != ConfigScript::FeatureType::Free) return;
    engine::Log::Line("LoadInterstitial()");
    engine::AdService* service = engine::AdService::Of(engine());
    interstitial =
        service ? service->CreateInterstitial(engine::Settings::Current().values().ads.unit_id) : nullptr;
    if (interstitial) interstitial->LoadAd(engine::AdRequest{});
}

bool MainScript::IsAdLoaded() const { return interstitial && interstitial->IsLoaded(); }

bool MainScript::CanShowInterstital() {
    const float now = static_cast<float>(engine::Time::time());
    if (now > lastAd() + minAdDuration) return true;
    // The platform's default text of a single: up to 7 significant digits ("15", "14.98333").
    engine::Log::Line("next ad in: " + DataHelperBase::SingleText(lastAd() + minAdDuration - now));
    return false;
}

engine::Task MainScript::ShowInterstitialDelayed(float pTime) {
    co_await engine::WaitSeconds(pTime);
    MainScript* controller = Instance();
    if (controller && controller->interstitial && controller->interstitial->IsLoaded()) {
        controller->interstitial->Show();
        lastAd() = static_cast<float>(engine::Time::time());
    }
}

}  // namespace driftace
