#include <algorithm>

#include "game/combat_text_manager.h"
#include "game/juice.h"
#include "game/player_script.h"
#include "game/tile_manager.h"
#include "platform/canvas/animator.h"
#include "platform/canvas/canvas.h"
#include "platform/canvas/particles.h"
#include "platform/scene.h"
#include "scene/build_helpers.h"
#include "scene/game_scene.h"

namespace driftace {

namespace sv = scene_values;
using engine::Vec2;
using engine::Vec3;

namespace {

engine::UIText& Text(engine::GameObject& parent, std::string name, std::string text, Vec2 position, int fontSize,
                     engine::Color color, Vec2 size = {900, 200}) {
    engine::GameObject& o = build::Empty(parent, std::move(name), {position.x, position.y, 0});
    auto& t = o.AddComponent<engine::UIText>(std::move(text));
    t.SetFontSize(fontSize);
    t.SetColor(color);
    t.SetSize(size);
    return t;
}

}  // namespace

void BuildScreenCanvas(engine::Scene& scene, engine::GameObject& playerObject) {
    auto& player = *playerObject.GetComponent<PlayerScript>();
    engine::GameObject& canvasObject = scene.Create("ScreenCanvas");
    canvasObject.AddComponent<engine::Canvas>(engine::Canvas::Mode::ScreenSpace);

    // The running score near the top edge; hidden until the first tap.
    auto& score = Text(canvasObject, "ScoreText", "0", {0, -140}, sv::kScoreFontSize, sv::kScoreColor);
    score.SetAnchor({0.5f, 1});
    score.SetPivot({0.5f, 1});
    score.SetEnabled(false);
    score.SetOutline(sv::kScoreOutline, sv::kScoreOutlineWidth);
    score.gameObject().AddComponent<TextPop>();
    player.scoreText = score.self<engine::UIText>();

    // Until the first tap: what starts the run, near the bottom edge.
    auto& prompt = Text(canvasObject, "StartPrompt", PlayerScript::kStartPrompt, {0, sv::kPromptY},
                        sv::kPromptFontSize, sv::kPromptColor, {1000, 160});
    prompt.SetAnchor({0.5f, 0});
    prompt.SetOutline(sv::kPromptOutline, sv::kPromptOutlineWidth);
    player.startPrompt = prompt.self<engine::UIText>();

    // The game-over panel rests invisible (alpha 0) until its trigger plays the pop-in. It and the
    // restart control sit in the upper part of the screen: the rider stops in the lower third,
    // next to the rock face it may have hit, and both stay in view.
    engine::GameObject& panel = build::Empty(canvasObject, "GameOverPanel", {0, sv::kPanelY, 0});
    auto& anim = panel.AddComponent<engine::Animator>();
    anim.AddClip(engine::AnimationClip{"Hidden"}.Alpha(0, 0));
    anim.AddClip(engine::AnimationClip{"Show"}
                     .Alpha(0, 0)
                     .Alpha(0.3f, 1)
                     .Scale(0, {0.7f, 0.7f, 1})
                     .Scale(0.25f, {1.06f, 1.06f, 1})
                     .Scale(0.4f, {1, 1, 1})
                     .Position(0, {0, sv::kPanelY - 100, 0})
                     .Position(0.4f, {0, sv::kPanelY, 0}));
    anim.AddTrigger("GameOver", "Show");
    anim.SetDefaultClip("Hidden");
    player.gameOverAnim = anim.self<engine::Animator>();

    engine::GameObject& bgObject = build::Empty(panel, "Background", {0, 0, 0});
    auto& bg = bgObject.AddComponent<engine::UIImage>();
    bg.SetSize({820, 820});
    bg.SetColor(sv::kPanelColor);
    bg.SetCornerRadius(60);
    player.background = bg.self<engine::UIImage>();

    auto& best = Text(panel, "NewHighScore", "New Best!", {0, 320}, 80, sv::kNewBestColor);
    best.gameObject().AddComponent<TextFlourish>();
    best.gameObject().SetActive(false);
    player.newHighScore = best.self<engine::UIText>();

    // In ScoreText order.
    player.scoreTexts = {
        Text(panel, "ScoreLabel", "SCORE", {0, 200}, 64, sv::kPanelTextColor).self<engine::UIText>(),
        Text(panel, "ScoreValue", "0", {0, 80}, 150, sv::kPanelTextColor).self<engine::UIText>(),
        Text(panel, "BestLabel", "BEST", {0, -80}, 64, sv::kPanelTextColor).self<engine::UIText>(),
        Text(panel, "BestValue", "0", {0, -200}, 120, sv::kPanelTextColor).self<engine::UIText>(),
    };

    // The restart control: shown when the run ends, ignored while the menu is up.
    engine::GameObject& restart = build::Empty(canvasObject, "RestartButton", {0, sv::kRestartY, 0});
    auto& image = restart.AddComponent<engine::UIImage>();
    image.SetSize({560, 170});
    image.SetColor(sv::kRestartColor);
    image.SetCornerRadius(85);
    auto& restartButton = restart.AddComponent<engine::UIButton>();
    restartButton.SetOnClick([] {
        if (TileManager* tiles = TileManager::Instance()) tiles->MenuSafeRestart();
    });
    restartButton.SetSubmitKeys(true);  // Space or Return on a keyboard
    // A player still tapping to turn when the run ends sees the score before a tap restarts.
    restartButton.SetIgnoreInputFor(std::max(sv::kRestartIgnoreSeconds, anim.ClipLength("Show")));
    Text(restart, "Label", "Restart", {0, 0}, 80, sv::kRestartTextColor, {560, 170});
    restart.SetActive(false);
    player.resetBtn = restart.ref();

    player.ps = MakeCoinBurstTemplate();
}

std::shared_ptr<engine::GameObject> MakeCombatTextTemplate() {
    auto text = engine::GameObject::CreateTemplate("CombatText");
    auto& label = text->AddComponent<engine::UIText>("+1");
    label.SetFontSize(sv::kTextFontSize);
    label.SetColor(sv::kTextTemplateColor);
    label.SetOutline(sv::kCoinTextOutline, sv::kCoinTextOutlineWidth);
    label.SetSize(sv::kTextBoxSize);
    // The box's bottom edge sits above the point where the text is made (a coin at waist height),
    // so the text shows over the rider's head instead of behind its body.
    label.SetPivot({0.5f, sv::kTextPivotY});
    auto& anim = text->AddComponent<engine::Animator>();
    auto pop = std::make_shared<engine::AnimationClip>(engine::AnimationClip{"CriticalPop"}
                                                           .Scale(0, {0.1f, 0.1f, 0.1f})
                                                           .Scale(0.15f, {0.18f, 0.18f, 0.18f})
                                                           .Scale(0.5f, {0.1f, 0.1f, 0.1f}));
    anim.AddClip(*pop);
    anim.AddTrigger("Critical", "CriticalPop");
    auto& floating = text->AddComponent<CombatText>();
    floating.animation = pop;
    return text;
}

std::shared_ptr<engine::GameObject> MakeCoinBurstTemplate() {
    auto burst = engine::GameObject::CreateTemplate("CoinBurst");
    engine::ParticleSystem::Settings s;
    s.burst_count = 18;
    s.lifetime = 0.6f;
    s.speed = 3.2f;
    s.spread_angle = 75;
    s.size = 0.18f;
    s.gravity = 0.6f;
    s.start_color = engine::Color::Rgba8(255, 222, 90);
    s.end_color = engine::Color::Rgba8(255, 255, 255, 0);
    burst->AddComponent<engine::ParticleSystem>(s);
    burst->AddComponent<ParticleScript>();
    return burst;
}

void BuildFloatingTexts(engine::Scene& scene, engine::GameObject& camera) {
    engine::GameObject& canvasObject = scene.Create("WorldCanvas");
    canvasObject.AddComponent<engine::Canvas>(engine::Canvas::Mode::WorldSpace);
    engine::GameObject& holder = scene.Create("CombatTextManager");
    auto& manager = holder.AddComponent<CombatTextManager>();
    manager.speed = sv::kTextSpeed;
    manager.direction = sv::kTextDirection;
    manager.fadeTime = sv::kTextFadeTime;
    manager.textTemplate = MakeCombatTextTemplate();
    manager.canvasTransform = canvasObject.ref();
    manager.camTransform = camera.ref();
}

}  // namespace driftace
