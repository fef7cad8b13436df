#include "platform/random.h"

#include "platform/engine.h"

namespace engine {

int Random::Range(int min, int max_exclusive) {
    if (max_exclusive <= min) return min;
    std::uniform_int_distribution<int> d(min, max_exclusive - 1);
    return d(gen_);
}

float Random::Range(float min, float max) {
    if (max <= min) return min;
    std::uniform_real_distribution<float> d(min, max);
    return d(gen_);
}

Random& Random::Game() { return Engine::Current().random(); }

}  // namespace engine
