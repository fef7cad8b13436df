// The truncated SHA-1 digest behind the keyed score hash.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace driftace {

class Hash {
public:
    // The first pHashLengthBytes bytes (1 to 20; any other value gives all 20) of SHA-1 over the
    // UTF-8 bytes of the text.
    static std::vector<uint8_t> GetHashString(std::string_view pStringToHash, int pHashLengthBytes);
};

}  // namespace driftace
