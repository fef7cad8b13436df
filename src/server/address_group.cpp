/*
 * Turns a peer address into the key its limits are counted under, by parsing it to 16 bytes,
 * clearing the host bits and printing it again.
 */
#include "server/address_group.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace driftace::server {

std::string addressGroup(const std::string& address, int prefixLength) {
    std::array<uint8_t, 16> bytes{};
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), bytes.data()) != 1)
        return address;
    static constexpr std::array<uint8_t, 12> kMapped = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(kMapped.begin(), kMapped.end(), bytes.begin())) {
        char text[INET_ADDRSTRLEN];
        if (inet_ntop(AF_INET, bytes.data() + 12, text, sizeof text)) return text;
        return address;
    }
    if (prefixLength >= 128 || prefixLength < 0) return address;
    // Clears bit by bit from the prefix on: with length 60, bits 60 to 63 are the low four of byte
    // 7, and bytes 8 to 15 become zero.
    for (int bit = prefixLength; bit < 128; ++bit) bytes[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, bytes.data(), text, sizeof text)) return address;
    return std::string(text) + "/" + std::to_string(prefixLength);
}

}  // namespace driftace::server
