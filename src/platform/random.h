// Randomness: a seedable generator for game draws (repeatable runs), and 128-bit ids from the
// system's secure source.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace engine {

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

private:
    std::mt19937_64 gen_;
};

// A 128-bit id written as 32 lowercase hexadecimal digits in groups 8-4-4-4-12.
class Uuid {
public:
    Uuid() = default;
    explicit Uuid(std::array<uint8_t, 16> bytes) : bytes_(bytes) {}
    // Sixteen bytes from the system's secure source, marked as a random (version 4) id.
    static Uuid New();
    // Headless runs (tests, bots, replays) repeat exactly: the runner makes ids come from a
    // generator seeded with the run's seed instead. nullopt returns to the secure source.
    static void UseSeededSource(std::optional<uint64_t> seed);
    // Accepts the 36-character form (either case); nullopt otherwise.
    static std::optional<Uuid> Parse(std::string_view text);
    std::string ToString() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const Uuid&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace engine
