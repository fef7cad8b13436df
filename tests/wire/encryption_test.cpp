// The payload key, the shared-key cipher (checked against OpenSSL directly), the cached
// pass-phrase key, the decryption of both ciphers, and the truncated digest.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include "wire/crypto.h"
#include "wire/encryption.h"
#include "wire/hash.h"

using driftace::ByteArray;
using driftace::Encryption;
using driftace::EncryptionParms;
using driftace::Hash;
namespace crypto = driftace::crypto;

namespace {

// Expected digests are made here with OpenSSL itself, so they do not depend on the Hash code under
// test. The vector needs its 20 bytes, the size of a SHA-1 digest, before SHA1 writes into it.
std::vector<uint8_t> Sha1Of(const std::string& text) {
    std::vector<uint8_t> d(20);
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
    return d;
}

// Independent decryption with the OpenSSL API.
std::optional<std::string> Decrypt(const EVP_CIPHER* cipher, const uint8_t* key, const uint8_t* iv,
                                   const ByteArray& data) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // EVP_DecryptUpdate may write up to one block more than its input, so the buffer gets 16 spare
    // bytes.
    std::string out(data.size() + 16, '\0');
    int n = 0, tail = 0;
    // The chain stops at the first step that fails. EVP_DecryptFinal_ex checks the padding and
    // writes behind the n bytes already produced. The result is kept in ok so that the context is
    // freed on both outcomes.
    bool ok = EVP_DecryptInit_ex(ctx, cipher, nullptr, key, iv) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n, data.data(),
                                static_cast<int>(data.size())) == 1 &&
              EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    // Cuts the buffer to the real plaintext. For 16 bytes of text the ciphertext has 32 bytes and
    // the buffer 48, while n + tail is 16.
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

TEST(PayloadKey, IsDigestBytesTwoToSeventeen) {
    const auto key = Encryption::getKeyBytes("devkey0001", "devsecret0001");
    // The hashed text is "0:" plus the first argument, then "1:" plus the second. The 1 after
    // devkey0001 therefore belongs to the tag "1:" and not to the key.
    const auto digest = Sha1Of("0:devkey00011:devsecret0001");
    // The comparison runs for the length of the key, starting at the third digest byte. A 16-byte
    // key covers digest bytes 2 to 17.
    EXPECT_TRUE(std::equal(key.begin(), key.end(), digest.begin() + 2));
    EXPECT_EQ(Encryption::getKeyBytes("devkey0001", "devsecret0001"), key);
    // Exchanged arguments land behind the other tags, so the order of the two texts matters.
    EXPECT_NE(Encryption::getKeyBytes("devsecret0001", "devkey0001"), key);
    // Empty texts are no error: the two tags alone are still hashed and give a key.
    const auto empty = Encryption::getKeyBytes("", "");
    const auto empty_digest = Sha1Of("0:1:");
    EXPECT_TRUE(std::equal(empty.begin(), empty.end(), empty_digest.begin() + 2));
}

TEST(SharedKeyCipher, Aes128CbcZeroIvThatOpenSslDecrypts) {
    const auto key = Encryption::getKeyBytes("k", "s");
    const uint8_t zero_iv[16] = {};
    // The lengths lie on both sides of a block edge, where padding changes the number of blocks.
    for (size_t n : {0u, 15u, 16u, 17u, 200u}) {
        const std::string text(n, 'r');
        const auto cipher = Encryption::EncryptBytes(crypto::AsBytes(text), key);
        ASSERT_TRUE(cipher);
        // Padding adds at least one byte, so a whole block of text gains another block: 15 bytes
        // give 16, 16 give 32 and 17 give 32.
        EXPECT_EQ(cipher->size(), 16 * (n / 16 + 1)) << n;
        EXPECT_EQ(Decrypt(EVP_aes_128_cbc(), key.data(), zero_iv, *cipher), text) << n;
    }
    // Twenty bytes is no AES key size. The call must answer with an empty result and not cut the
    // key down to 16.
    const ByteArray bad_key(20, 1);
    EXPECT_FALSE(Encryption::EncryptBytes(crypto::AsBytes("x"), bad_key));
    // The second array is the IV, and its eight bytes are half an AES block.
    EXPECT_FALSE(Encryption().Encrypt(crypto::AsBytes("x"), ByteArray(16, 1), ByteArray(8, 0)));
}

TEST(SharedKeyCipher, TextVariantEndsAtTheFirstZeroByte) {
    const auto key = Encryption::getKeyBytes("k", "s");
    // Find plaintexts whose ciphertext starts with a zero byte and one that has none in its first
    // block; AES is deterministic, so the search always ends the same way.
    bool found_leading_zero = false;
    // About one ciphertext in 256 starts with a zero byte, so 5000 tries leave ample room. The
    // texts tried before the hit are checked too, which covers zeros further in and ciphertexts
    // without one.
    for (int i = 0; i < 5000 && !found_leading_zero; ++i) {
        const std::string text = "record " + std::to_string(i);
        const auto bytes = *Encryption::EncryptBytes(crypto::AsBytes(text), key);
        const auto as_text = Encryption::EncryptString(crypto::AsBytes(text), key);
        ASSERT_TRUE(as_text);
        // Without a zero byte, find returns the end and the whole ciphertext is expected as text.
        const auto zero = std::find(bytes.begin(), bytes.end(), 0);
        size_t expected_chars = static_cast<size_t>(zero - bytes.begin());
        size_t chars = 0;  // count UTF-8 characters of the text
        // One character stands for one cipher byte, but bytes from 0x80 up take two in UTF-8.
        // Continuation bytes have the form 10xxxxxx and are skipped, so C3 A9 counts once.
        for (unsigned char c : *as_text) chars += (c & 0xC0) != 0x80;
        EXPECT_EQ(chars, expected_chars);
        if (bytes[0] == 0) {
            EXPECT_EQ(*as_text, "");
            found_leading_zero = true;
        }
    }
    EXPECT_TRUE(found_leading_zero);
}

// The IV text has 16 characters, one AES block. Iterations and key size keep their defaults, which
// the tests below expect to be 2 and 256 bits.
EncryptionParms DevParms() {
    EncryptionParms p;
    p.encPassPhrase = "Dev#Phrase2026";
    p.encSaltValue = "Salt1234";
    p.encInitVector = "DevInitVector#16";
    p.encKeyShared = "DevSharedKeyXYZ0";
    return p;
}

// The derived key and the configured parameters are shared by all Encryption objects in the
// process. Resetting both before and after a test keeps one test's key from deciding the next
// one's result.
class PassPhraseCipher : public ::testing::Test {
protected:
    void SetUp() override {
        Encryption::ResetForTests();
        EncryptionParms::Configure(DevParms());
    }
    void TearDown() override {
        Encryption::ResetForTests();
        EncryptionParms::Configure({});
    }
};

TEST_F(PassPhraseCipher, UsesTheConfiguredParameters) {
    const auto text = Encryption().Encrypt("hello record");
    ASSERT_TRUE(text);
    const auto cipher = crypto::Base64Decode(*text);
    ASSERT_TRUE(cipher);
    EXPECT_EQ(cipher->size(), 16u);
    // PBKDF2-HMAC-SHA-1, 2 iterations, 32 bytes, then AES-256-CBC with the IV text's bytes.
    uint8_t key[32];
    // The numbers 14 and 8 are the byte lengths of the phrase and the salt and must follow
    // DevParms() if those texts change.
    PKCS5_PBKDF2_HMAC("Dev#Phrase2026", 14, reinterpret_cast<const unsigned char*>("Salt1234"), 8, 2, EVP_sha1(), 32,
                      key);
    EXPECT_EQ(Decrypt(EVP_aes_256_cbc(), key, reinterpret_cast<const uint8_t*>("DevInitVector#16"), *cipher),
              "hello record");
}

TEST_F(PassPhraseCipher, TheFirstDerivedKeyServesEveryLaterCall) {
    const auto first = Encryption::GetKeyBytes("one pass", 2, 256, "saltsalt");
    // Phrase, iterations, key size and salt all differ, yet the cached 32-byte key comes back even
    // though 128 bits are asked for.
    const auto second = Encryption::GetKeyBytes("other pass", 1000, 128, "pepper");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), 32u);
    EXPECT_EQ(second, first);
    // So the configured cipher now runs with that cached key as well.
    const auto a = Encryption().Encrypt("x");
    // The phrase, salt and count passed here have no effect once a key is cached. The IV equals
    // the configured one so that the two ciphertexts can agree.
    const auto b = Encryption().Encrypt("x", "ignored", "ignored", 9, "DevInitVector#16", 256);
    EXPECT_EQ(a, b);
}

TEST_F(PassPhraseCipher, AFailedDerivationCachesNothing) {
    EXPECT_FALSE(Encryption::GetKeyBytes("p", 0, 256, "s"));
    // Zero iterations gave no key above. Had that empty result been cached, this valid call would
    // fail as well.
    const auto key = Encryption::GetKeyBytes("p", 2, 256, "s");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 32u);
    // A wrong IV length fails the cipher, not the program.
    EXPECT_FALSE(Encryption().Encrypt("x", "p", "s", 2, "short", 256));
}

TEST_F(PassPhraseCipher, DecryptsWhatItEncrypts) {
    // The last text holds a byte that is not valid UTF-8, so decryption has to return raw bytes
    // without converting them.
    const std::string texts[] = {
        "", "x", std::string(15, 'r'), std::string(16, 'r'), "t=sd,iu=u,pn=a%3Db,l=0;0;0", "Zo\xc3\xab \x01\xff"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        const auto cipher = Encryption().Encrypt(text);
        ASSERT_TRUE(cipher);
        EXPECT_EQ(Encryption().Decrypt(*cipher), text);
        const auto p = DevParms();
        EXPECT_EQ(Encryption().Decrypt(*cipher, p.encPassPhrase, p.encSaltValue, p.encPasswordIterations,
                                       p.encInitVector, p.encKeySize),
                  text);
    }
}

TEST_F(PassPhraseCipher, DecryptionRefusesWhatItCannotRead) {
    const auto good = *Encryption().Encrypt("hello record");
    const auto p = DevParms();
    // Exclamation marks lie outside the Base64 alphabet, and 15 bytes decode well but do not fill
    // a block. The other pass phrase shows that decryption derives its key from its own arguments
    // and not from the key cached by Encrypt.
    struct Case {
        const char* label;
        std::string text, pass, iv;
    } cases[] = {
        {"not Base64", "hello!!", p.encPassPhrase, p.encInitVector},
        {"not whole blocks", crypto::Base64Encode(std::vector<uint8_t>(15, 1)), p.encPassPhrase, p.encInitVector},
        {"other pass phrase", good, "Other#Phrase26", p.encInitVector},
        {"short IV", good, p.encPassPhrase, "short"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A wrong key can still unpad by chance; the text then differs, it never crashes.
        const auto back = Encryption().Decrypt(c.text, c.pass, p.encSaltValue, 2, c.iv, 256);
        EXPECT_NE(back, std::optional<std::string>("hello record"));
    }
    // Zero iterations fail here although Encrypt has derived a key before, so no cached key steps
    // in.
    EXPECT_FALSE(Encryption().Decrypt(good, p.encPassPhrase, p.encSaltValue, 0, p.encInitVector, 256));
}

TEST(SharedKeyCipher, DecryptsWhatItEncrypts) {
    const auto key = Encryption::getKeyBytes("devkey0001", "devsecret0001");
    for (size_t n : {0u, 15u, 16u, 17u, 200u}) {
        const std::string text(n, 'r');
        const auto cipher = Encryption::EncryptBytes(crypto::AsBytes(text), key);
        ASSERT_TRUE(cipher);
        const auto back = Encryption::DecryptBytes(*cipher, key);
        ASSERT_TRUE(back) << n;
        EXPECT_EQ(std::string(back->begin(), back->end()), text);
    }
    const auto cipher = *Encryption::EncryptBytes(crypto::AsBytes("record"), key);
    EXPECT_FALSE(Encryption::DecryptBytes(std::span(cipher).first(cipher.size() - 1), key));  // truncated
    EXPECT_FALSE(Encryption::DecryptBytes(cipher, ByteArray(20, 1)));                         // bad key size
    const auto other = Encryption::getKeyBytes("devkey0002", "devsecret0001");
    const auto wrong = Encryption::DecryptBytes(cipher, other);
    // Both outcomes are accepted because a garbled last byte of 0x01 already counts as valid
    // padding, which happens about once in 256 wrong keys.
    EXPECT_TRUE(!wrong || std::string(wrong->begin(), wrong->end()) != "record");
}

TEST(TruncatedDigest, LengthsOutsideOneToTwentyGiveTheWholeDigest) {
    const auto digest = Sha1Of("0:key1:secret");
    // Pairs of the length asked for and the length returned. 0, 21 and -1 are no errors but fall
    // back to 20 bytes.
    const std::pair<int, size_t> cases[] = {{5, 5}, {1, 1}, {20, 20}, {0, 20}, {21, 20}, {-1, 20}};
    for (const auto& [asked, length] : cases) {
        const auto h = Hash::GetHashString("0:key1:secret", asked);
        ASSERT_EQ(h.size(), length) << asked;
        // A shorter digest is the front part of the full one, so the comparison starts at its
        // first byte.
        EXPECT_TRUE(std::equal(h.begin(), h.end(), digest.begin())) << asked;
    }
}

}  // namespace
