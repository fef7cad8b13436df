// Randomness: a seedable generator for game draws, so that runs repeat.
#pragma once

#include <cstdint>
#include <random>

namespace engine {

// The draws are our own on top of std::mt19937_64, whose output the standard fixes bit for bit:
// the library's distributions are not specified that way (libstdc++, libc++ and Android's differ),
// so a seed gives the same course on every build only if we map the raw numbers ourselves.
class Random {
public:
    explicit Random(uint64_t seed = 0) : gen_(seed) {}
    void Seed(uint64_t seed) { gen_.seed(seed); }
    // Uniform integer in [min, max_exclusive); min when the range is empty.
    int Range(int min, int max_exclusive);
    // Uniform float in [min, max].
    float Range(float min, float max);
    // Uniform float in [0, 1].
    float Value() { return Range(0.0f, 1.0f); }

    // The current engine's generator.
    static Random& Game();
    // A seed from the system's secure source, for runs that are not to repeat.
    static uint64_t SecureSeed();

private:
    std::mt19937_64 gen_;
};

}  // namespace engine
