#include "game/juice.h"

#include <algorithm>
#include <cmath>

#include "platform/engine.h"
#include "platform/settings.h"

namespace driftace {

bool ReducedMotion() {
    return engine::Settings::Current().values().graphics.reduced_motion;
}

void CameraShake::Shake() {
    if (ReducedMotion()) return;
    if (left_ <= 0) rest_ = transform().localPosition();
    left_ = kSeconds;
    t_ = 0;
}

void CameraShake::Update() {
    if (left_ <= 0) return;
    const float dt = engine::Time::deltaTime();
    left_ -= dt;
    t_ += dt;
    if (left_ <= 0) {
        transform().SetLocalPosition(rest_);
        return;
    }
    // Two incommensurate wobbles, so the shake does not read as a regular swing; no random draw.
    const float fade = left_ / kSeconds;
    const float a = kAmplitude * fade * fade;
    const engine::Vec3 offset{a * std::sin(t_ * 71.0f), a * std::sin(t_ * 53.0f + 1.3f), 0};
    transform().SetLocalPosition(rest_ + transform().localRotation() * offset);
}

void TextPop::Pop() {
    if (ReducedMotion()) return;
    left_ = kSeconds;
}

void TextPop::Update() {
    if (left_ <= 0) return;
    left_ = std::max(0.0f, left_ - engine::Time::deltaTime());
    // Up at once, then eased back down.
    const float k = left_ / kSeconds;
    const float s = 1 + kGrowth * k * k;
    transform().SetLocalScale({s, s, 1});
}

void TextFlourish::Start() { t_ = 0; }

void TextFlourish::Update() {
    t_ += engine::Time::deltaTime();
    if (ReducedMotion()) return;
    // A burst to 1.4 in its first quarter second, then a gentle beat.
    const float burst = t_ < 0.25f ? 1 + 0.4f * std::sin(t_ / 0.25f * 3.14159265f) : 1.0f;
    const float beat = 1 + 0.06f * std::sin(t_ * 6.2831853f);
    const float s = burst * beat;
    transform().SetLocalScale({s, s, 1});
}

}  // namespace driftace
