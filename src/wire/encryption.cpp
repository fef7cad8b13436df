/*
 * Runs two AES-CBC schemes on top of the crypto functions. The shared-key one takes a ready key,
 * such as getKeyBytes makes, with a fixed IV; the pass-phrase one derives its key from a text and
 * wraps the ciphertext in Base64. Settings and derived key live in two process-wide stores, each
 * behind its own mutex. The first successful GetKeyBytes fixes the key for later encryption, so
 * Configure has to run before it. Decrypting a text derives the key anew and leaves the cache
 * alone.
 */
#include "wire/encryption.h"

#include <algorithm>
#include <mutex>

#include "wire/crypto.h"
#include "wire/strings.h"

namespace driftace {
namespace {

struct KeyCache {
    std::mutex saltValueLocker;
    // Empty until a derivation succeeds; after that only ResetForTests clears it.
    std::optional<ByteArray> keyBytesGlobal;
};

// Built on first use, so it also works when called during static initialisation.
KeyCache& Cache() {
    static KeyCache cache;
    return cache;
}

// One lock covers the whole set, which keeps a reader from seeing half-replaced parameters.
struct ParmsStore {
    std::mutex lock;
    EncryptionParms parms;
};

ParmsStore& Parms() {
    static ParmsStore store;
    return store;
}

// Sixteen bytes, the only IV length AesCbc accepts. EncryptBytes and DecryptBytes must share it,
// or the first block would not decrypt.
constexpr uint8_t kZeroIv[16] = {};

}  // namespace

// Returns a copy, so the caller keeps one consistent set after the lock is released.
EncryptionParms EncryptionParms::Current() {
    auto& store = Parms();
    std::lock_guard lock(store.lock);
    return store.parms;
}

// Replaces the whole set and does not touch a key that is already cached.
void EncryptionParms::Configure(EncryptionParms parms) {
    auto& store = Parms();
    std::lock_guard lock(store.lock);
    store.parms = std::move(parms);
}

// Key "ab" and secret "cd" are hashed as "0:ab1:cd". The order and both labels shape the digest,
// so changing either gives another key.
std::array<uint8_t, 16> Encryption::getKeyBytes(std::string_view pApiKey, std::string_view pSecret) {
    std::string text;
    text.reserve(pApiKey.size() + pSecret.size() + 4);
    text += "0:";
    text += pApiKey;
    text += "1:";
    text += pSecret;
    const auto digest = crypto::Sha1(text);
    std::array<uint8_t, 16> key{};
    // Takes 16 of the 20 digest bytes, leaving out two at each end; that length selects AES-128.
    std::copy(digest.begin() + 2, digest.begin() + 18, key.begin());
    return key;
}

std::optional<ByteArray> Encryption::EncryptBytes(std::span<const uint8_t> pDataBytes, std::span<const uint8_t> pKey) {
    return Encryption().Encrypt(pDataBytes, pKey, kZeroIv);
}

std::optional<ByteArray> Encryption::DecryptBytes(std::span<const uint8_t> pCipherBytes,
                                                  std::span<const uint8_t> pKey) {
    return Encryption().Decrypt(pCipherBytes, pKey, kZeroIv);
}

std::optional<std::string> Encryption::EncryptString(std::span<const uint8_t> pDataBytes,
                                                     std::span<const uint8_t> pKey) {
    auto bytes = EncryptBytes(pDataBytes, pKey);
    if (!bytes) return std::nullopt;
    return Strings::FromByteArrayZeroTerminated(*bytes);
}

std::optional<ByteArray> Encryption::GetKeyBytes(std::string_view passPhrase, int passwordIterations, int keySize,
                                                 std::string_view saltValue) {
    auto& cache = Cache();
    // Held through the derivation, so threads arriving together wait for one result instead of
    // each deriving their own.
    std::lock_guard lock(cache.saltValueLocker);
    if (cache.keyBytesGlobal) return cache.keyBytesGlobal;
    // A failed derivation assigns nullopt, so the cache stays empty and the next call tries again.
    cache.keyBytesGlobal = DeriveKeyBytes(passPhrase, passwordIterations, keySize, saltValue);
    return cache.keyBytesGlobal;
}

std::optional<ByteArray> Encryption::DeriveKeyBytes(std::string_view passPhrase, int passwordIterations, int keySize,
                                                    std::string_view saltValue) {
    // Sizes are in bits: 256 gives 32 bytes and so AES-256. The check also stops negative sizes,
    // which would turn into huge lengths in the cast to size_t.
    if (keySize < 8) return std::nullopt;
    return crypto::Pbkdf2HmacSha1(crypto::AsBytes(passPhrase), crypto::AsBytes(saltValue), passwordIterations,
                                  static_cast<size_t>(keySize / 8));
}

std::optional<std::string> Encryption::Encrypt(std::string_view plainText) const {
    // This local copy outlives the call below, so the text views passed on stay valid.
    const EncryptionParms p = EncryptionParms::Current();
    return Encrypt(plainText, p.encPassPhrase, p.encSaltValue, p.encPasswordIterations, p.encInitVector, p.encKeySize);
}

std::optional<std::string> Encryption::Encrypt(std::string_view plainText, std::string_view passPhrase,
                                               std::string_view saltValue, int passwordIterations,
                                               std::string_view initVector, int keySize) const {
    auto key = GetKeyBytes(passPhrase, passwordIterations, keySize, saltValue);
    if (!key) return std::nullopt;
    auto cipher = Encrypt(crypto::AsBytes(plainText), *key, crypto::AsBytes(initVector));
    if (!cipher) return std::nullopt;
    return crypto::Base64Encode(*cipher);
}

std::optional<ByteArray> Encryption::Encrypt(std::span<const uint8_t> plainTextBytes, std::span<const uint8_t> keyBytes,
                                             std::span<const uint8_t> initVectorBytes) const {
    return crypto::AesCbcEncrypt(keyBytes, initVectorBytes, plainTextBytes);
}

std::optional<std::string> Encryption::Decrypt(std::string_view cipherText) const {
    const EncryptionParms p = EncryptionParms::Current();
    return Decrypt(cipherText, p.encPassPhrase, p.encSaltValue, p.encPasswordIterations, p.encInitVector, p.encKeySize);
}

std::optional<std::string> Encryption::Decrypt(std::string_view cipherText, std::string_view passPhrase,
                                               std::string_view saltValue, int passwordIterations,
                                               std::string_view initVector, int keySize) const {
    // Decoding comes first, so malformed text is turned away before the costlier key derivation.
    auto cipher = crypto::Base64Decode(cipherText);
    if (!cipher) return std::nullopt;
    // Made from the arguments on each call. It equals the key Encrypt uses when the arguments
    // match those that filled the cache.
    auto key = DeriveKeyBytes(passPhrase, passwordIterations, keySize, saltValue);
    if (!key) return std::nullopt;
    auto plain = Decrypt(*cipher, *key, crypto::AsBytes(initVector));
    // Also reached with a wrong key when its output fails the padding check.
    if (!plain) return std::nullopt;
    return std::string(plain->begin(), plain->end());
}

std::optional<ByteArray> Encryption::Decrypt(std::span<const uint8_t> cipherBytes, std::span<const uint8_t> keyBytes,
                                             std::span<const uint8_t> initVectorBytes) const {
    return crypto::AesCbcDecrypt(keyBytes, initVectorBytes, cipherBytes);
}

// Takes the same lock as GetKeyBytes; the configured parameters stay as they are.
void Encryption::ResetForTests() {
    auto& cache = Cache();
    std::lock_guard lock(cache.saltValueLocker);
    cache.keyBytesGlobal.reset();
}

}  // namespace driftace
