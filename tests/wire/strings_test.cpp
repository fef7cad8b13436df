// Escaping, the key=value parser and the small string and hex utilities of the record texts.
#include <gtest/gtest.h>

#include "wire/strings.h"

using driftace::KeyValueMap;
using driftace::Notes;
using driftace::Strings;

namespace {

// Besides the exact escaped form, each row checks the way back, so decoding must undo encoding for
// text that holds no escape sequence of its own. The last row shows that the bytes of a multi-byte
// character pass through and only the "=" after them changes.
TEST(Escaping, ReplacesExactlyTheThreeSeparators) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"plain", "plain"},
        {"a=b,c|d", "a%3Db%2Cc%7Cd"},
        {"==,,||", "%3D%3D%2C%2C%7C%7C"},
        {"100% ;x", "100% ;x"},
        {"Gr\xc3\xbc\xc3\x9f=", "Gr\xc3\xbc\xc3\x9f%3D"},
    };
    for (const auto& [raw, escaped] : cases) {
        EXPECT_EQ(Strings::encodeDataValues(raw), escaped) << raw;
        EXPECT_EQ(Strings::decodeDataValues(escaped), raw) << escaped;
    }
    // "%" is not escaped, so a raw escape sequence comes back as its character.
    EXPECT_EQ(Strings::decodeDataValues(Strings::encodeDataValues("x%2Cy")), "x,y");
    // Escaping twice leaves the first escapes alone.
    EXPECT_EQ(Strings::encodeDataValues(Strings::encodeDataValues("a=b")), "a%3Db");
}

TEST(KeyValueParse, ReadsPairsAsWritten) {
    const auto map =
        Strings::keyValueParse("t=i,iu=0b7c2f3e-1d2a-1c3b-8e4f-5a6b7c8d9e0f,pn=com.korvalin.driftace,ipn=null,ref=");
    // Stops the test when there is no map, since dereferencing an empty optional below would be
    // undefined.
    ASSERT_TRUE(map);
    const KeyValueMap expected{{"t", "i"},
                               {"iu", "0b7c2f3e-1d2a-1c3b-8e4f-5a6b7c8d9e0f"},
                               {"pn", "com.korvalin.driftace"},
                               {"ipn", "null"},
                               {"ref", ""}};
    EXPECT_EQ(*map, expected);

    // A second "=" ends the value, so "a=b=c" gives "b" and the "c" is dropped. Escapes stay as
    // written: "%3D" is not turned into "=" here, so decoding is a separate step for the caller.
    EXPECT_EQ(*Strings::keyValueParse("a=b=c,d=%3D"), (KeyValueMap{{"a", "b"}, {"d", "%3D"}}));
    EXPECT_EQ(*Strings::keyValueParse("=v"), (KeyValueMap{{"", "v"}}));
    EXPECT_EQ(*Strings::keyValueParse("a=1|b=2", '|'), (KeyValueMap{{"a", "1"}, {"b", "2"}}));
    // With "|" as separator the comma is an ordinary character, so "1,2" stays one value.
    EXPECT_EQ(*Strings::keyValueParse("a=1,2|b=2", '|'), (KeyValueMap{{"a", "1,2"}, {"b", "2"}}));
}

// An empty piece, a piece without "=" or a repeated key rejects the whole text; the pairs already
// read are not returned.
TEST(KeyValueParse, MalformedTextGivesNoMapAndOneNote) {
    for (const char* bad : {"t=i,", ",t=i", "t=i,,a=b", "t=i,abc", "abc", ",", "t=i,t=j", "a=1,b=2,a=3"}) {
        // Fresh for each input, so the count of one below belongs to this call alone.
        Notes notes;
        EXPECT_FALSE(Strings::keyValueParse(bad, &notes)) << bad;
        ASSERT_EQ(notes.size(), 1u) << bad;
        EXPECT_TRUE(notes[0].starts_with("Exception in keyValueParse:")) << notes[0];
        EXPECT_FALSE(Strings::keyValueParse(bad)) << bad;  // without a place for notes
    }
    // Empty text also gives no map but leaves no note, unlike the malformed texts above. The same
    // list is used again below, where the count of one relies on it still being empty.
    Notes notes;
    EXPECT_FALSE(Strings::keyValueParse("", &notes));
    EXPECT_TRUE(notes.empty());
    // A repeated key from a damaged text is quoted only in part.
    const std::string longKey(300, 'k');
    EXPECT_FALSE(Strings::keyValueParse(longKey + "=1," + longKey + "=2", &notes));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "Exception in keyValueParse:the key '" + std::string(200, 'k') + "...' appears twice");
}

TEST(Left, CutsWholeCharacters) {
    EXPECT_EQ(Strings::left("DriftAce", 5), "Drift");
    EXPECT_EQ(Strings::left("Ace", 16), "Ace");
    EXPECT_EQ(Strings::left("", 3), "");
    EXPECT_EQ(Strings::left("abc", 0), "");
    EXPECT_EQ(Strings::left("abc", -1), "");
    // The limit counts characters, not bytes: two characters here take three bytes, because the
    // second one is two bytes long.
    EXPECT_EQ(Strings::left("J\xc3\xb6rg", 2), "J\xc3\xb6");  // never half a character
    EXPECT_EQ(Strings::left("\xe2\x82\xac\xe2\x82\xac", 1), "\xe2\x82\xac");
}

TEST(SmallHelpers, SafeArrayAndWhiteSpace) {
    const std::vector<std::string> a{"x", "y"};
    EXPECT_EQ(Strings::safeArray(a, 1), "y");
    // An index past the end or below zero gives an empty string instead of an error.
    EXPECT_EQ(Strings::safeArray(a, 2), "");
    EXPECT_EQ(Strings::safeArray(a, -1), "");
    EXPECT_EQ(Strings::safeArray({}, 0), "");
    EXPECT_TRUE(Strings::IsNullOrWhiteSpace(""));
    EXPECT_TRUE(Strings::IsNullOrWhiteSpace(" \t\r\n"));
    EXPECT_FALSE(Strings::IsNullOrWhiteSpace(" a "));
}

TEST(Markers, TextBetweenAndAfter) {
    struct Case {
        std::string input, first, second, between, reverse;
    };
    // The two searches differ when the first marker occurs more than once. In
    // "/data/data/com.x/files/data/y/files" the forward one starts after the first "data/" and
    // gives "data/com.x", while the reverse one starts after the "data/" nearest before the first
    // "/files" and gives "com.x". A missing marker or the wrong order gives an empty string.
    const Case cases[] = {
        {"/storage/emulated/0/Android/data/com.korvalin.driftace/files", "data/", "/files", "com.korvalin.driftace",
         "com.korvalin.driftace"},
        {"/data/user/0/com.korvalin.driftace/files", "data/", "/files", "user/0/com.korvalin.driftace",
         "user/0/com.korvalin.driftace"},
        {"/data/data/com.x/files/data/y/files", "data/", "/files", "data/com.x", "com.x"},
        {"no markers", "data/", "/files", "", ""},
        {"/files/data/", "data/", "/files", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Strings::StringBetweenStrings(c.input, c.first, c.second), c.between) << c.input;
        EXPECT_EQ(Strings::StringBetweenStringsReverse(c.input, c.first, c.second), c.reverse) << c.input;
    }
    EXPECT_EQ(Strings::StringAfterStart("key=value=x", "="), "value=x");
    EXPECT_EQ(Strings::StringAfterStart("key", "="), "");
}

TEST(Hex, BytesAndTextForms) {
    const std::vector<uint8_t> bytes{0x0F, 0xA0};
    EXPECT_EQ(Strings::ByteArrayToHexString(bytes), "0FA0");
    EXPECT_EQ(Strings::HexStringToByteArray("0fa0"), bytes);
    EXPECT_EQ(Strings::HexStringToByteArray("0FA0"), bytes);
    // Empty text is valid and gives an empty array, which is distinct from the missing result for
    // an odd length or a bad digit.
    EXPECT_EQ(Strings::HexStringToByteArray(""), std::vector<uint8_t>{});
    EXPECT_EQ(Strings::HexStringToByteArray(":@"), std::vector<uint8_t>{0});  // the gap codes count as 0
    EXPECT_FALSE(Strings::HexStringToByteArray("0FA"));
    EXPECT_FALSE(Strings::HexStringToByteArray("0G"));
    EXPECT_FALSE(Strings::HexStringToByteArray("/0"));

    // Codes are written without padding, so the newline is "a" and not "0a", and the digits can't
    // always be split back into characters.
    EXPECT_EQ(Strings::AsciiToHex("\nA"), "a41");
    // The character's code 233 is written, not its two UTF-8 bytes.
    EXPECT_EQ(Strings::AsciiToHex("\xc3\xa9"), "e9");
    // Digits are read in pairs, 41 and 42; the single one left over is ignored.
    EXPECT_EQ(Strings::HexToAscii("41420"), "AB");
    EXPECT_EQ(Strings::HexToAscii("e9"), "\xc3\xa9");
    EXPECT_FALSE(Strings::HexToAscii("zz"));
}

TEST(ZeroTerminated, StopsAtTheFirstZeroByte) {
    EXPECT_EQ(Strings::FromByteArrayZeroTerminated(std::vector<uint8_t>{0x41, 0x00, 0x42}), "A");
    EXPECT_EQ(Strings::FromByteArrayZeroTerminated(std::vector<uint8_t>{0x41, 0x42}), "AB");
    EXPECT_EQ(Strings::FromByteArrayZeroTerminated(std::vector<uint8_t>{0x00, 0x41}), "");
    EXPECT_EQ(Strings::FromByteArrayZeroTerminated(std::vector<uint8_t>{0xE9}), "\xc3\xa9");  // code 233 as UTF-8
}

}  // namespace
