/*
 * Encrypts in two ways that meet in the byte version of Encrypt, which is AES in CBC mode. Raw
 * data uses a key the caller passes in, such as the one getKeyBytes makes from the API key and
 * secret. Text uses a key derived from the pass phrase and salt, and comes out as Base64. That
 * derived key is the shared state: it is kept behind a mutex until ResetForTests. A failure
 * travels up as nullopt.
 */
#include "tracking/utils/encryption.h"

#include <mutex>

#include "platform/crypto/crypto.h"
#include "platform/log.h"
#include "platform/settings.h"
#include "tracking/utils/log_secrets.h"
#include "tracking/utils/strings.h"

namespace driftace {
namespace {

std::string SecretSetting(const char* key) {
    std::string value = engine::Settings::Current().GetString(key);
    MaskSecretInLog(value);
    return value;
}

struct KeyCache {
    std::mutex saltValueLocker;
    std::optional<ByteArray> keyBytesGlobal;
};

KeyCache& Cache() {
    // Built on first use, which the language makes thread-safe, so no start-up order between
    // source files matters.
    static KeyCache cache;
    return cache;
}

}  // namespace

std::string EncryptionParms::encPassPhrase() { return SecretSetting("cipher.pass_phrase"); }
std::string EncryptionParms::encSaltValue() { return SecretSetting("cipher.salt"); }
std::string EncryptionParms::encInitVector() { return SecretSetting("cipher.init_vector"); }
std::string EncryptionParms::encKeyShared() { return SecretSetting("cipher.shared_key"); }

std::array<uint8_t, 16> Encryption::getKeyBytes(std::string_view pApiKey, std::string_view pSecret) {
    std::string text;
    // The 4 extra characters are the two markers "0:" and "1:". For the key "ab" and the secret
    // "cd" the hashed text is "0:ab1:cd".
    text.reserve(pApiKey.size() + pSecret.size() + 4);
    text += "0:";
    text += pApiKey;
    text += "1:";
    text += pSecret;
    const auto digest = engine::crypto::Sha1(text);
    std::array<uint8_t, 16> key{};
    // A SHA-1 digest has 20 bytes and the key needs 16, so bytes 2 to 17 are taken and two are
    // dropped at each end.
    std::copy(digest.begin() + 2, digest.begin() + 18, key.begin());
    return key;
}

std::optional<ByteArray> Encryption::EncryptBytes(std::span<const uint8_t> pDataBytes, std::span<const uint8_t> pKey) {
    static constexpr uint8_t kZeroIv[16] = {};
    return Encryption().Encrypt(pDataBytes, pKey, kZeroIv);
}

std::optional<std::string> Encryption::EncryptString(std::span<const uint8_t> pDataBytes, std::span<const uint8_t> pKey) {
    auto bytes = EncryptBytes(pDataBytes, pKey);
    if (!bytes) return std::nullopt;
    return Strings::FromByteArrayZeroTerminated(*bytes);
}

std::optional<ByteArray> Encryption::GetKeyBytes(std::string_view passPhrase, int passwordIterations, int keySize,
                                                 std::string_view saltValue) {
    auto& cache = Cache();
    std::lock_guard lock(cache.saltValueLocker);
    // Once a key is held, it is returned whatever the arguments are. The result is a copy made
    // while the lock is held, so callers share nothing with the cache.
    if (cache.keyBytesGlobal) return cache.keyBytesGlobal;
    // The size is in bits, so 128 gives 16 bytes and anything below 8 would give none. Nothing is
    // cached here, and a later call with a valid size can still derive the key.
    if (keySize < 8) return std::nullopt;
    cache.keyBytesGlobal = engine::crypto::Pbkdf2HmacSha1(engine::crypto::AsBytes(passPhrase),
                                                          engine::crypto::AsBytes(saltValue), passwordIterations,
                                                          static_cast<size_t>(keySize / 8));
    return cache.keyBytesGlobal;
}

std::optional<std::string> Encryption::Encrypt(std::string_view plainText) const {
    return Encrypt(plainText, EncryptionParms::encPassPhrase(), EncryptionParms::encSaltValue(),
                   EncryptionParms::encPasswordIterations, EncryptionParms::encInitVector(), EncryptionParms::encKeySize);
}

std::optional<std::string> Encryption::Encrypt(std::string_view plainText, std::string_view passPhrase,
                                               std::string_view saltValue, int passwordIterations,
                                               std::string_view initVector, int keySize) const {
    auto key = GetKeyBytes(passPhrase, passwordIterations, keySize, saltValue);
    if (!key) return std::nullopt;
    auto cipher = Encrypt(engine::crypto::AsBytes(plainText), *key, engine::crypto::AsBytes(initVector));
    if (!cipher) return std::nullopt;
    return engine::crypto::Base64Encode(*cipher);
}

std::optional<ByteArray> Encryption::Encrypt(std::span<const uint8_t> plainTextBytes, std::span<const uint8_t> keyBytes,
                                             std::span<const uint8_t> initVectorBytes) const {
    return engine::crypto::AesCbcEncrypt(keyBytes, initVectorBytes, plainTextBytes);
}

// Needed after a change of pass phrase, salt, iterations or key size, since GetKeyBytes would
// otherwise go on returning the key made from the old values.
void Encryption::ResetForTests() {
    auto& cache = Cache();
    std::lock_guard lock(cache.saltValueLocker);
    cache.keyBytesGlobal.reset();
}

}  // namespace driftace
