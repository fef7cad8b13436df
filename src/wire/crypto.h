// Digests, ciphers and encodings of the wire formats, on OpenSSL. Every operation is a pure function of
// its arguments; operations that can fail on their input (bad key or IV size, broken Base64 or
// hex) return nullopt instead of throwing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace driftace::crypto {

using Bytes = std::vector<uint8_t>;

// The bytes of a text as they are stored (UTF-8 for the game's texts).
inline std::span<const uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// SHA-1 (FIPS 180-4), 20 bytes.
std::array<uint8_t, 20> Sha1(std::span<const uint8_t> data);
inline std::array<uint8_t, 20> Sha1(std::string_view text) { return Sha1(AsBytes(text)); }

// AES in CBC mode with PKCS#7 padding. The key length picks the variant (16, 24 or 32 bytes for
// AES-128, -192, -256); the IV must be 16 bytes. nullopt for any other size. The ciphertext is
// 16 * (n / 16 + 1) bytes for n plaintext bytes.
std::optional<Bytes> AesCbcEncrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                   std::span<const uint8_t> plaintext);
// The reverse; nullopt also when the padding does not check out.
std::optional<Bytes> AesCbcDecrypt(std::span<const uint8_t> key, std::span<const uint8_t> iv,
                                   std::span<const uint8_t> ciphertext);

// PBKDF2 (RFC 2898) with HMAC-SHA-1: `length` bytes from the password, salt and iteration count.
// nullopt when the count is below 1 or the length is 0.
std::optional<Bytes> Pbkdf2HmacSha1(std::span<const uint8_t> password, std::span<const uint8_t> salt, int iterations,
                                    size_t length);

// Standard Base64 alphabet with "=" padding and no line breaks.
std::string Base64Encode(std::span<const uint8_t> data);
// nullopt for text that is not canonical padded Base64 (line breaks and blanks included).
std::optional<Bytes> Base64Decode(std::string_view text);

// Two hexadecimal digits per byte, high nibble first, no separators.
std::string HexUpper(std::span<const uint8_t> data);
std::string HexLower(std::span<const uint8_t> data);

}  // namespace driftace::crypto
