// Floating texts and one-shot particles. CombatTextManager makes a short label (a coin's "+N")
// where something happened, on a world-space canvas; each CombatText turns away from the camera,
// drifts and fades out, then removes itself. A critical text first holds still while its
// emphasis animation plays. ParticleScript removes a burst's object once the burst is over.
#pragma once

#include <memory>
#include <string>

#include "platform/math.h"
#include "platform/object.h"
#include "platform/task.h"

namespace engine {
class ParticleSystem;
struct AnimationClip;
}  // namespace engine

namespace driftace {

class CombatTextManager : public engine::ComponentOf<CombatTextManager> {
public:
    static engine::Ref<CombatTextManager>& instance();  // one per game (GameState)
    float speed = 1.0f;
    engine::Vec3 direction{0, 1, 0};
    std::shared_ptr<engine::GameObject> textTemplate;
    engine::Ref<engine::GameObject> canvasTransform;
    float fadeTime = 1.0f;
    engine::Ref<engine::GameObject> camTransform;

    static CombatTextManager* Instance();
    // `position` in world space; `color` as the text's colour.
    void CreateText(engine::Vec3 position, const std::string& text, engine::Color color, bool critical);
};

class CombatText : public engine::ComponentOf<CombatText> {
public:
    float speed = 0;
    engine::Vec3 direction{0, 0, 0};
    float fadeTime = 1;
    // The emphasis animation of a critical text; only its length is used.
    std::shared_ptr<const engine::AnimationClip> animation;
    bool stay = true;

    void Initialize(float pSpeed, engine::Vec3 pDirection, float pFadeTime, bool critical);
    void Start() override;
    void Update() override;

    engine::Task FadeOut();
    engine::Task Critical();
};

class ParticleScript : public engine::ComponentOf<ParticleScript> {
public:
    engine::Ref<engine::ParticleSystem> ps;

    void Start() override;
    void Update() override;
};

}  // namespace driftace
