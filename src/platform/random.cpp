#include "platform/random.h"

#include "platform/engine.h"

namespace engine {

int Random::Range(int min, int max_exclusive) {
    if (max_exclusive <= min) return min;
    const uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(max_exclusive) - min);
    // Rejection sampling: drop the top values that would make the low residues likelier.
    const uint64_t limit = UINT64_MAX - (UINT64_MAX % span + 1) % span;
    uint64_t draw = gen_();
    while (draw > limit) draw = gen_();
    return static_cast<int>(min + static_cast<int64_t>(draw % span));
}

float Random::Range(float min, float max) {
    if (max <= min) return min;
    // 24 random bits fill a float's mantissa exactly, so the step is the same on every build.
    const float unit = static_cast<float>(gen_() >> 40) * (1.0f / 16777215.0f);
    const float value = min + unit * (max - min);
    return value > max ? max : value;
}

Random& Random::Game() { return Engine::Current().random(); }

uint64_t Random::SecureSeed() {
    std::random_device source;
    return static_cast<uint64_t>(source()) << 32 | source();
}

}  // namespace engine
