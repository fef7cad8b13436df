/*
 * Makes 128-bit ids and converts them to and from text. Bytes come from the system's random source
 * or, given a seed, from a repeatable generator; both get the same version and variant bits. Parse
 * does not check those bits.
 */
#include "wire/uuid.h"

#include <unistd.h>

#include <random>
#include <stdexcept>

namespace driftace {

namespace {
Uuid MarkedAsRandom(std::array<uint8_t, 16> b) {
    // 0xAB becomes 0x4B here: the low nibble stays random.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(b);
}
}  // namespace

UuidSource::UuidSource(std::optional<uint64_t> seed) {
    // Seed 0 counts as a seed; only an absent one leaves `seeded_` empty.
    if (seed) seeded_.emplace(*seed ^ 0x9E3779B97F4A7C15ull);  // apart from the game's own draws
}

Uuid UuidSource::Next() {
    if (!seeded_) return Uuid::New();
    std::array<uint8_t, 16> b{};
    // One draw per byte, 16 per id: changing this changes the ids every seed gives.
    for (auto& byte : b) byte = static_cast<uint8_t>((*seeded_)() >> 56);
    return MarkedAsRandom(b);
}

Uuid Uuid::New() {
    std::array<uint8_t, 16> b{};
    // getentropy: getrandom on Linux, crypto.getRandomValues in the browser.
    if (getentropy(b.data(), b.size()) != 0) throw std::runtime_error("the system's random source failed");
    return MarkedAsRandom(b);
}

std::string Uuid::ToString() const {
    static constexpr const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
        out.push_back(hex[bytes_[i] >> 4]);
        out.push_back(hex[bytes_[i] & 0xF]);
    }
    return out;
}

std::optional<Uuid> Uuid::Parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<uint8_t, 16> b{};
    size_t bi = 0;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    // Groups have even lengths, so a pair never straddles a dash place; the last starts at 34, so
    // `i + 1` stays in range.
    for (size_t i = 0; i < 36;) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        b[bi++] = static_cast<uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(b);
}

}  // namespace driftace
