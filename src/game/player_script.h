// The rider: the whole control scheme of the game. The first tap starts the run, every further
// tap swaps the direction between forward and left, the rider moves at a constant speed, coins
// add a growing bonus, and the run ends when the ground is lost or a cliff is hit. At the end it
// starts the collapse of the slope, fills the game-over panel and hands the run to the
// controller. Travel is a per-frame translation, not physics; the body only falls.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/math.h"
#include "platform/object.h"
#include "platform/task.h"

namespace engine {
class Animator;
class UIImage;
class UIText;
}  // namespace engine

namespace driftace {

class PlayerScript : public engine::ComponentOf<PlayerScript> {
public:
    enum class CharacterType : int32_t { Snowboarder = 0, Skier = 1 };

    static constexpr engine::Vec3 kForward{0, 0, 1};
    static constexpr engine::Vec3 kLeft{-1, 0, 0};
    // World height below which the fall-off scream plays.
    static constexpr float screamHeight = 2.7f;
    // Radius of the ground probe around the contact point, scene units.
    static constexpr float kGroundProbeRadius = 0.06f;

    float speed = 4.0f;
    engine::Vec3 dir{};
    std::shared_ptr<engine::GameObject> ps;
    bool isDead = false;
    engine::Ref<engine::GameObject> resetBtn;
    int32_t score = -1;
    engine::Ref<engine::UIText> scoreText;
    // What starts the run, shown until the first tap (absent in scenes without it).
    engine::Ref<engine::UIText> startPrompt;
    static constexpr const char* kStartPrompt = "Click, tap or press Space\nto start";
    // The game-over panel after a new best: a blue deep enough for its white texts (5.0:1); the
    // lighter (128, 128, 246) of old gave 3.3:1.
    static constexpr engine::Color kNewBestPanelColor = engine::Color::Rgba8(96, 96, 220, 255);
    // The floating text of a coin: bright gold (its dark ring is the template's).
    static constexpr engine::Color kCoinTextColor = engine::Color::Rgba8(255, 214, 64, 255);
    engine::Ref<engine::Animator> gameOverAnim;
    engine::Ref<engine::UIText> newHighScore;
    engine::Ref<engine::UIImage> background;
    std::vector<engine::Ref<engine::UIText>> scoreTexts;
    engine::Ref<engine::GameObject> contactPoint;
    uint32_t whatIsGround = 0;
    bool playing = false;
    engine::Ref<engine::GameObject> character;
    engine::Ref<engine::GameObject> skier;
    engine::Ref<engine::GameObject> snowboarder;
    int32_t bonusAmount = 1;
    CharacterType characterType = CharacterType::Snowboarder;
    bool hitCliff = false;
    bool playerScream = false;

    void Start() override;
    void Update() override;
    void OnTriggerEnter(engine::Collider& other) override;

    void SetCharacterType(CharacterType pCharactorType);
    CharacterType GetCharacterType() const { return characterType; }
    bool IsGameOver() const { return isDead; }
    int32_t GetScore() const { return score; }

    void PlayerDead();
    void GameOver();
    void DisconnectCamera();
    bool IsGrounded() const;
    // The ground check of the rider's last update (the one query of a physics step); what a bot
    // steering the rider looks at instead of a query of its own.
    bool WasGrounded() const { return wasGrounded; }

    engine::Task StartCliffCollapse();
    engine::Task StartCliffCollapseSound();

private:
    void ShowScore();
    bool wasGrounded = false;
};

}  // namespace driftace
