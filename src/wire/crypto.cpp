/*
 * Wraps OpenSSL's EVP interface for the digests, ciphers and text encodings. Both AES directions
 * share one routine, which picks the cipher by key length, checks the IV size and runs OpenSSL's
 * init, update and final steps in that order. The two hex writers likewise share one loop and
 * differ in their digit table. Base64 encoding goes through OpenSSL, while decoding is done by
 * hand so that only canonical text passes.
 */
#include "wire/crypto.h"

#include <openssl/evp.h>

#include <memory>

namespace driftace::crypto {
namespace {

// Lets unique_ptr release the context on every early return of AesCbc.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const EVP_CIPHER* AesCbcForKey(size_t key_size) {
    switch (key_size) {
        case 16: return EVP_aes_128_cbc();
        case 24: return EVP_aes_192_cbc();
        case 32: return EVP_aes_256_cbc();
        default: return nullptr;
    }
}

std::optional<Bytes> AesCbc(bool encrypt, std::span<const uint8_t> key, std::span<const uint8_t> iv,
                            std::span<const uint8_t> input) {
    const EVP_CIPHER* cipher = AesCbcForKey(key.size());
    // OpenSSL gets bare pointers for key and IV and cannot see their lengths, so both sizes must
    // be settled before the init call.
    if (!cipher || iv.size() != 16) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), encrypt ? 1 : 0) != 1) {
        return std::nullopt;
    }
    // PKCS#7 padding is OpenSSL's default for block ciphers.
    Bytes out(input.size() + 16);
    int written = 0;
    // Update emits whole blocks only and, when decrypting, holds the last one back for the padding
    // check. The 16 spare bytes in the buffer make room for padding: 16 plaintext bytes become 32.
    if (EVP_CipherUpdate(ctx.get(), out.data(), &written, input.data(), static_cast<int>(input.size())) != 1) {
        return std::nullopt;
    }
    int tail = 0;
    // Final continues at the offset Update reached. It writes the padded last block when
    // encrypting; when decrypting it strips the padding and fails if the input is not whole
    // blocks.
    if (EVP_CipherFinal_ex(ctx.get(), out.data() + written, &tail) != 1) return std::nullopt;
    // For 20 plaintext bytes, 16 from Update and 16 from Final leave 32 of the 36 allotted.
    out.resize(static_cast<size_t>(written + tail));
    return out;
}

std::string Hex(std::span<const uint8_t> data, const char* digits) {
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::array<uint8_t, 20> Sha1(std::span<const uint8_t> data) {
    std::array<uint8_t, 20> digest{};
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha1(), nullptr);
    return digest;
}

std::optional<Bytes> AesCbcEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                   std::span<const uint8_t> plaintext) {
    return AesCbc(true, key, iv, plaintext);
}

std::optional<Bytes> AesCbcDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                   std::span<const uint8_t> ciphertext) {
    return AesCbc(false, key, iv, ciphertext);
}

std::optional<Bytes> Pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt, int iterations,
                                    size_t length) {
    if (iterations < 1 || length == 0) return std::nullopt;
    Bytes out(length);
    // OpenSSL wants a non-null password pointer even for an empty password.
    static const char empty = 0;
    const char* pass = password.empty() ? &empty : reinterpret_cast<const char*>(password.data());
    if (PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), salt.data(), static_cast<int>(salt.size()),
                          iterations, EVP_sha1(), static_cast<int>(length), out.data()) != 1) {
        return std::nullopt;
    }
    return out;
}

std::string Base64Encode(std::span<const uint8_t> data) {
    // The extra byte holds the terminating NUL that EVP_EncodeBlock writes but does not count.
    // Four input bytes allot 9 characters, and the resize cuts them to 8.
    std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(), static_cast<int>(data.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<Bytes> Base64Decode(std::string_view text) {
    // Empty text passes and yields an empty result, not nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only in the last two places of the final group. Anywhere else "="
            // reaches Base64Value, which returns -1, and the text is refused.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++pad;
                continue;
            }
            if (pad > 0) return std::nullopt;  // data after padding
            v[k] = Base64Value(c);
            if (v[k] < 0) return std::nullopt;
        }
        // Four 6-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, so 0x4D6100; with one pad
        // the bytes 4D and 61 are kept.
        const uint32_t triple =
            (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<uint8_t>(triple >> 16));
        if (pad < 2) out.push_back(static_cast<uint8_t>(triple >> 8));
        if (pad < 1) out.push_back(static_cast<uint8_t>(triple));
        // Canonical form only: the bits that padding drops must be zero.
        if ((pad == 1 && (v[2] & 0x3)) || (pad == 2 && (v[1] & 0xF))) return std::nullopt;
    }
    return out;
}

std::string HexUpper(std::span<const uint8_t> data) { return Hex(data, "0123456789ABCDEF"); }
std::string HexLower(std::span<const uint8_t> data) { return Hex(data, "0123456789abcdef"); }

}  // namespace driftace::crypto
