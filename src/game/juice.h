// Presentation that answers the run without touching it: a short camera shake at a crash and a
// text that pops (grows and settles) when its number changes. Both read only game time and move
// only what is drawn, never the rider, the course or a random draw, so a seeded run ends as it
// would without them. The `graphics.reduced_motion` setting turns both off.
#pragma once

#include "platform/math.h"
#include "platform/object.h"

namespace driftace {

// True when the player asked for less motion on the screen (no shake, no pops).
bool ReducedMotion();

// On the camera: Shake moves it around where it stands for a moment, then puts it back.
class CameraShake : public engine::ComponentOf<CameraShake> {
public:
    static constexpr float kSeconds = 0.35f;
    static constexpr float kAmplitude = 0.18f;  // scene units at the start, fading to none

    // Starts (or restarts) a shake from where the camera is now; nothing with reduced motion.
    void Shake();
    void Update() override;
    bool shaking() const { return left_ > 0; }

private:
    engine::Vec3 rest_{};
    float left_ = 0;
    float t_ = 0;
};

// On a canvas text's object: Pop scales it up by kGrowth and back to its own scale in kSeconds.
class TextPop : public engine::ComponentOf<TextPop> {
public:
    static constexpr float kSeconds = 0.18f;
    static constexpr float kGrowth = 0.3f;

    // Starts a pop; nothing with reduced motion.
    void Pop();
    void Update() override;
    bool popping() const { return left_ > 0; }

private:
    float left_ = 0;
};

// On a canvas text's object: while active it breathes (grows and shrinks a little, one beat a
// second) after a first burst; reduced motion keeps it still.
class TextFlourish : public engine::ComponentOf<TextFlourish> {
public:
    void Start() override;
    void Update() override;

private:
    float t_ = 0;
};

}  // namespace driftace
