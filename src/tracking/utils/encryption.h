// Payload encryption of the tracking records.
//
// The shared-key cipher (getKeyBytes + EncryptBytes: AES-128-CBC, PKCS#7, zero IV, key from the API
// key and secret) is a wire contract with the message server. The pass-phrase cipher (Encrypt on a
// text: PBKDF2-HMAC-SHA-1 key, AES-CBC, Base64 out) takes its parameters from the [cipher]
// settings; its derived key is cached once per process whatever later calls pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tracking/utils/hash.h"  // Hash was declared here first; its users still include this header

namespace driftace {

using ByteArray = std::vector<uint8_t>;

// Parameters of the pass-phrase cipher. The secret ones come from the [cipher] settings and are
// registered with the log's mask when read.
struct EncryptionParms {
    static std::string encPassPhrase();  // 14 printable ASCII characters
    static std::string encSaltValue();   // 8 printable ASCII characters
    static constexpr std::string_view encHashAlgorithm = "SHA1";
    static constexpr int encPasswordIterations = 2;
    static std::string encInitVector();  // 16 printable ASCII characters
    static constexpr int encKeySize = 256;
    static std::string encKeyShared();   // 15 letters and a zero; nothing reads it
};

class Encryption {
public:
    // SHA-1 of "0:" + key + "1:" + secret, bytes 2 to 17.
    static std::array<uint8_t, 16> getKeyBytes(std::string_view pApiKey, std::string_view pSecret);
    // AES-CBC with PKCS#7 and a zero IV; the key size picks AES-128/192/256. nullopt for a key
    // length AES does not accept.
    static std::optional<ByteArray> EncryptBytes(std::span<const uint8_t> pDataBytes, std::span<const uint8_t> pKey);
    // EncryptBytes, then one character per ciphertext byte up to the first zero byte. Lossy.
    static std::optional<std::string> EncryptString(std::span<const uint8_t> pDataBytes, std::span<const uint8_t> pKey);
    // PBKDF2-HMAC-SHA-1 key of keySize / 8 bytes, derived on the first call and cached for the
    // process: later calls get the first key whatever they pass. nullopt when the derivation fails
    // (nothing is cached then).
    static std::optional<ByteArray> GetKeyBytes(std::string_view passPhrase, int passwordIterations, int keySize,
                                                std::string_view saltValue);

    // The pass-phrase cipher with the configured parameters; Base64 text.
    std::optional<std::string> Encrypt(std::string_view plainText) const;
    // The pass-phrase cipher with explicit parameters; Base64 text.
    std::optional<std::string> Encrypt(std::string_view plainText, std::string_view passPhrase, std::string_view saltValue,
                                       int passwordIterations, std::string_view initVector, int keySize) const;
    // The AES core: CBC, PKCS#7, key size from the key, 16-byte IV. nullopt for bad sizes.
    std::optional<ByteArray> Encrypt(std::span<const uint8_t> plainTextBytes, std::span<const uint8_t> keyBytes,
                                     std::span<const uint8_t> initVectorBytes) const;

    // Forgets the cached pass-phrase key (tests).
    static void ResetForTests();
};

}  // namespace driftace
