// The 128-bit ids of queued records and scores, and their 36-character text form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace driftace {

// A 128-bit id written as 32 lowercase hexadecimal digits in groups 8-4-4-4-12.
class Uuid {
public:
    Uuid() = default;
    explicit Uuid(std::array<uint8_t, 16> bytes) : bytes_(bytes) {}
    // Sixteen bytes from the system's secure source, marked as a random (version 4) id.
    static Uuid New();
    // Accepts the 36-character form (either case); nullopt otherwise.
    static std::optional<Uuid> Parse(std::string_view text);
    std::string ToString() const;
    const std::array<uint8_t, 16>& bytes() const { return bytes_; }
    bool operator==(const Uuid&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

// Where one run's ids come from. Headless runs (tests, bots, replays) repeat exactly: with a seed
// (the run's) the ids come from a generator seeded with it; without one, from the secure source.
class UuidSource {
public:
    explicit UuidSource(std::optional<uint64_t> seed = std::nullopt);
    Uuid Next();

private:
    std::optional<std::mt19937_64> seeded_;
};

}  // namespace driftace
