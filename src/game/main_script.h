// The game controller: one per scene. It answers the back and menu keys and the optional menu
// icon, opens the menu (and so pauses the game) through the overlay registry, opens the help once
// per launch until a run has been finished, keeps the per-install counters and hands finished runs to the score
// queue. It is the menu's IMenuCallback.
//
// Class-wide fields (one per game, in GameState) survive scene reloads (a new run is a reload); references to components of
// an unloaded scene read as absent.
#pragma once

#include <cstdint>
#include <memory>

#include "game/menu_callback.h"
#include "platform/math.h"
#include "platform/object.h"
#include "platform/task.h"

namespace engine {
class InterstitialAd;
class Texture;
}  // namespace engine

namespace driftace {

class PlayerScript;

class MainScript : public engine::ComponentOf<MainScript>, public IMenuCallback {
public:
    enum class Difficulty : int32_t { Easy = 0, Medium = 1, Hard = 2 };

    // Class-wide, one per game (GameState).
    static engine::Ref<PlayerScript>& playerScript();
    static engine::Ref<MainScript>& instance();
    static Difficulty& sDifficulty();
    static int32_t& sGameCounter();
    static int32_t& sHighScore();
    // Game time of the last advert shown or of the last scene start, whichever is later.
    static float& lastAd();

    // Least game time, in seconds, between the pacing reference and the next advert.
    static constexpr float minAdDuration = 45.0f;

    // The menu icon's picture (a scene value; may be absent).
    std::shared_ptr<const engine::Texture> menuButtonTexture;
    // The current interstitial advert; absent until the first load and in the Pro edition.
    std::shared_ptr<engine::InterstitialAd> interstitial;
    // Where the menu icon was drawn last, GUI pixels.
    engine::Rect menuButtonRect{0, 0, 0, 0};

    // After the configuration, before the sound's users and the splash.
    int ExecutionOrder() const override { return -50; }
    void Start() override;
    void Update() override;
    void OnGui() override;

    // The cached controller, or the first active one of the scene; nullptr when there is none.
    static MainScript* Instance();

    static void DoScoring(int score);
    // The score server's mode of a difficulty: Easy 1, Medium 2, Hard 3, anything else 0.
    static int32_t GetDifficultyInt(Difficulty pDifficulty);
    static const char* DifficultyName(Difficulty pDifficulty);
    static int32_t HighScoreGet();
    static int32_t GameCounterGet();
    // Raises "Plays" by one (not flushed) and returns the new count.
    static int32_t GameCounterIncrement();

    // Advert pacing.
    static bool CanShowInterstital();
    static engine::Task ShowInterstitialDelayed(float pTime);
    void LoadInterstitial();
    bool IsAdLoaded() const;

    void InitGame();
    bool CheckBlankName();
    // `touch` in screen pixels, origin bottom-left.
    bool IsMenuRectTouch(engine::Vec3 touch) const;
    void DoMenuKey();
    void DoBackKey();
    void CharacterToggle();

    // IMenuCallback.
    void StartContinueGame() override;
    void EndGame() override {}
    bool IsInGame() override { return true; }
    void DifficultyToggle() override {}
    void ModeToggle() override {}
    bool IsAllowedToShare() override { return sGameCounter() > 0; }

    // This game's class-wide fields back to launch values (tests).
    static void ResetClassState();
};

}  // namespace driftace
