// Digests, AES-CBC, PBKDF2 and Base64 against published test vectors.
#include <gtest/gtest.h>

#include "wire/crypto.h"

namespace crypto = driftace::crypto;

namespace {

// Checks the digests, the AES-CBC cipher, the key derivation and the text encodings against fixed
// results, with binary values written as hex. FromHex turns such text into bytes for the inputs,
// and HexLower turns most of the outputs back for comparison. Operations that can refuse their
// input return a result that tests false on failure, so the tests assert it before using the
// bytes. The tests share no state and can run in any order.
crypto::Bytes FromHex(const std::string& hex) {
    crypto::Bytes out;
    // Comparing i + 1 with the size drops an unpaired last digit and copes with empty text, where
    // size() - 1 would wrap around.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(Sha1, KnownDigests) {
    EXPECT_EQ(crypto::HexLower(crypto::Sha1("abc")), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(crypto::HexLower(crypto::Sha1("")), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // This message has 56 bytes. With the marker byte and the 8-byte length it needs 65, one more
    // than a block holds, so the padding runs into a second block.
    EXPECT_EQ(crypto::HexLower(crypto::Sha1("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
}

TEST(AesCbc, NistVectorThenPaddingBlock) {
    // SP 800-38A F.2.1 (AES-128) and F.2.5 (AES-256), first block; PKCS#7 adds one full block.
    const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
    const auto plain = FromHex("6bc1bee22e409f96e93d7e117393172a");
    const auto c128 = crypto::AesCbcEncrypt(FromHex("2b7e151628aed2a6abf7158809cf4f3c"), iv, plain);
    ASSERT_TRUE(c128);
    // 16 bytes of data and 16 of padding; only the first half is compared with the vector.
    ASSERT_EQ(c128->size(), 32u);
    EXPECT_EQ(crypto::HexLower(std::span(*c128).first(16)), "7649abac8119b246cee98e9b12e9197d");
    const auto c256 =
        crypto::AesCbcEncrypt(FromHex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"), iv, plain);
    ASSERT_TRUE(c256);
    EXPECT_EQ(crypto::HexLower(std::span(*c256).first(16)), "f58c4c04d6e5f1ba779eabfb5f7bfbd6");
}

TEST(AesCbc, LengthsSizesAndRoundTrip) {
    // Parentheses give a count and a value: 16 bytes of 7. Braces would make a two-byte key.
    const crypto::Bytes key(16, 7), iv(16, 0);
    for (size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u}) {
        const crypto::Bytes plain(n, 0x41);
        const auto c = crypto::AesCbcEncrypt(key, iv, plain);
        ASSERT_TRUE(c);
        // Padding always adds at least one byte, so a full block grows by a whole block: 15 bytes
        // give 16, 16 give 32 and 100 give 112.
        EXPECT_EQ(c->size(), 16 * (n / 16 + 1)) << n;
        EXPECT_EQ(crypto::AesCbcDecrypt(key, iv, *c), plain) << n;
    }
    const crypto::Bytes plain(5, 1);
    // Keys of 16, 24 and 32 bytes are accepted. Other key lengths tried here, and an
    // initialization vector one byte short, are refused without producing output.
    EXPECT_TRUE(crypto::AesCbcEncrypt(crypto::Bytes(24, 1), iv, plain));
    EXPECT_TRUE(crypto::AesCbcEncrypt(crypto::Bytes(32, 1), iv, plain));
    EXPECT_FALSE(crypto::AesCbcEncrypt(crypto::Bytes(20, 1), iv, plain));
    EXPECT_FALSE(crypto::AesCbcEncrypt(crypto::Bytes(0), iv, plain));
    EXPECT_FALSE(crypto::AesCbcEncrypt(key, crypto::Bytes(15, 0), plain));
    EXPECT_FALSE(crypto::AesCbcDecrypt(key, iv, crypto::Bytes(16, 0)));  // padding does not check out
}

TEST(Pbkdf2HmacSha1, Rfc6070Vectors) {
    struct Case {
        std::string password, salt;
        int iterations;
        size_t length;
        std::string hex;
    };
    // The length of 25 goes past one 20-byte digest, so a second block has to be derived and cut.
    // The last row passes explicit string lengths because its texts contain a zero byte, at which
    // a plain literal would end.
    const Case cases[] = {
        {"password", "salt", 1, 20, "0c0420aeb2698345cf5eac70bf2d83c965ad8ee6"},
        {"password", "salt", 2, 20, "ea600e44311f192490414fa62d3027f05da0c066"},
        {"password", "salt", 4096, 20, "4b26e5f19ecd8cad1b1bff6b7839d8b12183b633"},
        {"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096, 25,
         "3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038"},
        {std::string("pass\0word", 9), std::string("sa\0lt", 5), 4096, 16, "56fa6aa75548099dcc37d7f03425e0c3"},
    };
    for (const auto& c : cases) {
        const auto key =
            crypto::Pbkdf2HmacSha1(crypto::AsBytes(c.password), crypto::AsBytes(c.salt), c.iterations, c.length);
        ASSERT_TRUE(key);
        EXPECT_EQ(crypto::HexLower(*key), c.hex) << c.password << " " << c.iterations;
    }
    // Zero iterations and a zero output length are errors, while an empty password and salt are
    // valid input.
    EXPECT_FALSE(crypto::Pbkdf2HmacSha1(crypto::AsBytes("p"), crypto::AsBytes("s"), 0, 16));
    EXPECT_FALSE(crypto::Pbkdf2HmacSha1(crypto::AsBytes("p"), crypto::AsBytes("s"), 1, 0));
    EXPECT_TRUE(crypto::Pbkdf2HmacSha1({}, {}, 1, 32));
}

TEST(Base64, Rfc4648VectorsBothWays) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : cases) {
        EXPECT_EQ(crypto::Base64Encode(crypto::AsBytes(plain)), encoded);
        const auto back = crypto::Base64Decode(encoded);
        // Empty text decodes to a present but empty result, which differs from the failure result.
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
    // Long input: no line breaks.
    EXPECT_EQ(crypto::Base64Encode(crypto::Bytes(300, 0xFF)).find('\n'), std::string::npos);
    // The bits regroup as 62, 63 and 60, which are "+", "/" and "8", so this covers the two
    // symbols that URL-safe alphabets replace.
    EXPECT_EQ(crypto::Base64Encode(crypto::Bytes{0xFB, 0xFF}), "+/8=");
}

TEST(Base64, RejectsMalformedText) {
    // Besides wrong lengths, padding and foreign characters, the decoder refuses leftover bits
    // that are not zero: "Zh==" would give the same byte as "Zg==", and "Zm9=" the same two as
    // "Zm8=".
    for (const char* bad : {"Zg=", "Zg", "Z===", "Zh==", "Zm9=", "Zm9v\n", "Zm 9", "Zg==Zg==", "=Zg=", "Zm9v!A=="}) {
        EXPECT_FALSE(crypto::Base64Decode(bad)) << bad;
    }
}

TEST(Hex, BothCases) {
    // 0x0F and 0x00 show that each byte keeps two digits, leading zero included.
    const crypto::Bytes b{0x0F, 0xA0, 0x00, 0xFF};
    EXPECT_EQ(crypto::HexUpper(b), "0FA000FF");
    EXPECT_EQ(crypto::HexLower(b), "0fa000ff");
}

}  // namespace
