/*
 * Takes the full SHA-1 digest and copies out its leading bytes, so a bad length gives 20 bytes,
 * not an error.
 */
#include "wire/hash.h"

#include "wire/crypto.h"

namespace driftace {

std::vector<uint8_t> Hash::GetHashString(std::string_view pStringToHash, int pHashLengthBytes) {
    const int n = (pHashLengthBytes >= 1 && pHashLengthBytes <= 20) ? pHashLengthBytes : 20;
    const auto digest = crypto::Sha1(pStringToHash);
    return std::vector<uint8_t>(digest.begin(), digest.begin() + n);
}

}  // namespace driftace
