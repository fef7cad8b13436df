// Payload encryption of the tracking records, and the decryption that a receiving server needs.
//
// The shared-key cipher (getKeyBytes + EncryptBytes: AES-128-CBC, PKCS#7, zero IV, key from the API
// key and secret) is a wire contract with the message server. The pass-phrase cipher (Encrypt on a
// text: PBKDF2-HMAC-SHA-1 key, AES-CBC, Base64 out) takes its parameters from EncryptionParms; its
// derived key is cached once per process whatever later calls pass.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "wire/hash.h"  // Hash was declared here first; its users still include this header

namespace driftace {

using ByteArray = std::vector<uint8_t>;

// Parameters of the pass-phrase cipher. The secret texts are deployment configuration: the game
// fills them from its settings, a server from each app's settings.
struct EncryptionParms {
    std::string encPassPhrase;              // 14 printable ASCII characters
    std::string encSaltValue;               // 8 printable ASCII characters
    std::string encHashAlgorithm = "SHA1";  // nothing reads it: the derivation is always HMAC-SHA-1
    int encPasswordIterations = 2;
    std::string encInitVector;  // 16 printable ASCII characters
    int encKeySize = 256;       // bits
    std::string encKeyShared;   // 15 letters and a zero; nothing reads it

    // The process-wide parameters that Encrypt(plainText) uses; the texts are empty until
    // Configure is called.
    static EncryptionParms Current();
    static void Configure(EncryptionParms parms);
};

class Encryption {
public:
    // SHA-1 of "0:" + key + "1:" + secret, bytes 2 to 17.
    static std::array<uint8_t, 16> getKeyBytes(std::string_view pApiKey, std::string_view pSecret);
    // AES-CBC with PKCS#7 and a zero IV; the key size picks AES-128/192/256. nullopt for a key
    // length AES does not accept.
    static std::optional<ByteArray> EncryptBytes(std::span<const uint8_t> pDataBytes, std::span<const uint8_t> pKey);
    // The reverse of EncryptBytes; nullopt also for a length that is not whole blocks or padding
    // that does not check out (a wrong key, mostly).
    static std::optional<ByteArray> DecryptBytes(std::span<const uint8_t> pCipherBytes, std::span<const uint8_t> pKey);
    // EncryptBytes, then one character per ciphertext byte up to the first zero byte. Lossy: it has
    // no reverse.
    static std::optional<std::string> EncryptString(std::span<const uint8_t> pDataBytes, std::span<const uint8_t> pKey);
    // PBKDF2-HMAC-SHA-1 key of keySize / 8 bytes, derived on the first call and cached for the
    // process: later calls get the first key whatever they pass. nullopt when the derivation fails
    // (nothing is cached then).
    static std::optional<ByteArray> GetKeyBytes(std::string_view passPhrase, int passwordIterations, int keySize,
                                                std::string_view saltValue);
    // The same derivation without the cache, for callers that hold several parameter sets.
    static std::optional<ByteArray> DeriveKeyBytes(std::string_view passPhrase, int passwordIterations, int keySize,
                                                   std::string_view saltValue);

    // The pass-phrase cipher with the configured parameters; Base64 text.
    std::optional<std::string> Encrypt(std::string_view plainText) const;
    // The pass-phrase cipher with explicit parameters; Base64 text.
    std::optional<std::string> Encrypt(std::string_view plainText, std::string_view passPhrase,
                                       std::string_view saltValue, int passwordIterations, std::string_view initVector,
                                       int keySize) const;
    // The AES core: CBC, PKCS#7, key size from the key, 16-byte IV. nullopt for bad sizes.
    std::optional<ByteArray> Encrypt(std::span<const uint8_t> plainTextBytes, std::span<const uint8_t> keyBytes,
                                     std::span<const uint8_t> initVectorBytes) const;

    // The reverse of Encrypt(plainText): Base64 text in, the plain text out.
    std::optional<std::string> Decrypt(std::string_view cipherText) const;
    // The reverse of the explicit pass-phrase cipher. The key is derived from the parameters given
    // (DeriveKeyBytes, not the cache), so a receiver decrypts each sender with its own parameters;
    // it matches what Encrypt produced whenever the sender's cache holds the key of the same
    // parameters. nullopt for text that is not Base64, bad sizes or padding.
    std::optional<std::string> Decrypt(std::string_view cipherText, std::string_view passPhrase,
                                       std::string_view saltValue, int passwordIterations, std::string_view initVector,
                                       int keySize) const;
    // The reverse of the AES core.
    std::optional<ByteArray> Decrypt(std::span<const uint8_t> cipherBytes, std::span<const uint8_t> keyBytes,
                                     std::span<const uint8_t> initVectorBytes) const;

    // Forgets the cached pass-phrase key.
    static void ResetForTests();
};

}  // namespace driftace
