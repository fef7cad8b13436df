/*
 * Clones a label template for each text and lets the clone run on its own tasks until it destroys
 * its object. CreateText passes the manager's speed, direction and fade time to the clone, whose
 * stay flag then decides whether Update moves it. A critical text waits in Critical first, then
 * joins the ordinary path at FadeOut.
 */
#include "game/combat_text_manager.h"

#include "game/game_state.h"
#include "game/scene_names.h"
#include "platform/canvas/animator.h"
#include "platform/canvas/canvas.h"
#include "platform/canvas/particles.h"
#include "platform/engine.h"

namespace driftace {

engine::Ref<CombatTextManager>& CombatTextManager::instance() { return GameState::Current().combatTextManager; }

// Searches the scene only when the stored reference yields null, and stores what it finds. Returns
// null without a current engine or a manager in the scene.
CombatTextManager* CombatTextManager::Instance() {
    if (auto* m = instance().get()) return m;
    if (!engine::Engine::HasCurrent()) return nullptr;
    auto* found = engine::Engine::Current().scene().FindObjectOfType<CombatTextManager>();
    if (found) instance() = found->self<CombatTextManager>();
    return found;
}

void CombatTextManager::CreateText(engine::Vec3 position, const std::string& text, engine::Color color, bool critical) {
    if (!textTemplate) return;
    engine::GameObject& copy = engine().scene().Instantiate(*textTemplate, position, engine::Quat::Identity());
    if (auto* canvas = canvasTransform.get()) copy.transform().SetParent(&canvas->transform(), true);
    copy.transform().SetLocalScale({0.1f, 0.1f, 0.1f});
    if (auto* floating = copy.GetComponent<CombatText>()) floating->Initialize(speed, direction, fadeTime, critical);
    if (auto* label = copy.GetComponent<engine::UIText>()) {
        label->SetText(text);
        label->SetColor(color);
    }
}

void CombatText::Initialize(float pSpeed, engine::Vec3 pDirection, float pFadeTime, bool critical) {
    speed = pSpeed;
    direction = pDirection;
    fadeTime = pFadeTime;
    stay = critical;
    if (!critical) {
        StartTask(FadeOut());
        return;
    }
    if (auto* anim = gameObject().GetComponent<engine::Animator>()) anim->SetTrigger("Critical");
    StartTask(Critical());
}

void CombatText::Start() {
    engine::GameObject* cam = nullptr;
    if (auto* manager = CombatTextManager::Instance()) cam = manager->camTransform.get();
    if (!cam) cam = engine().scene().FindWithTag(scene_names::kMainCameraTag);
    if (!cam) return;
    const engine::Vec3 here = transform().position();
    // The target is the camera mirrored through the text: text at z 10 and camera at z 4 give z
    // 16.
    transform().LookAt(here * 2.0f - cam->transform().position());
}

void CombatText::Update() {
    if (!stay) transform().Translate(direction * (speed * engine::Time::deltaTime()));
}

engine::Task CombatText::FadeOut() {
    const auto* first = gameObject().GetComponent<engine::UIText>();
    const float startAlpha = first ? first->color().a : 0.0f;
    // A fade time of 2 gives 0.5 per second; zero or less gives a rate so large that practically
    // one frame ends the loop, with no division by zero.
    const float rate = fadeTime > 0 ? 1.0f / fadeTime : 1e9f;
    float progress = 0;
    while (progress < 1) {
        if (auto* label = gameObject().GetComponent<engine::UIText>()) {
            engine::Color c = label->color();
            c.a = startAlpha + (0.0f - startAlpha) * progress;
            label->SetColor(c);
        }
        progress += rate * engine::Time::deltaTime();
        co_await engine::NextFrame{};
    }
    engine().scene().Destroy(gameObject());
}

engine::Task CombatText::Critical() {
    co_await engine::WaitSeconds(animation ? animation->length() : 0.0);
    // Lets Update drift the text while it fades.
    stay = false;
    StartTask(FadeOut());
}

void ParticleScript::Start() { ps = gameObject().GetComponentRef<engine::ParticleSystem>(); }

void ParticleScript::Update() {
    const engine::ParticleSystem* system = ps.get();
    // A missing particle system counts as finished, so the object cannot linger.
    if (!system || !system->isPlaying()) engine().scene().Destroy(gameObject());
}

}  // namespace driftace
