/*
 * Checks the helpers that count, cut, delete and filter text by whole code points instead of
 * bytes. Most cases use one shared sample of 11 bytes but 5 code points, with sequences of every
 * length from one to four bytes, so a helper that counted bytes would give a different result. The
 * rest feed in malformed sequences and control characters, which the cleaning helper removes and
 * the one-line helper treats differently: controls become spaces and bad bytes stay.
 */
#include "platform/gui/utf8.h"

#include <gtest/gtest.h>

namespace {

using namespace engine;

// "é" is 2 bytes, "€" 3, "😀" 4.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";

TEST(Utf8, CountsAndCutsWholeCodePoints) {
    EXPECT_EQ(utf8::Length(""), 0u);
    EXPECT_EQ(utf8::Length(kMixed), 5u);
    struct Case {
        size_t count;
        std::string expected;
    };
    for (const auto& c : {Case{0, ""}, Case{1, "a"}, Case{2, "a\xC3\xA9"}, Case{3, "a\xC3\xA9\xE2\x82\xAC"},
                          Case{4, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, Case{5, kMixed}, Case{99, kMixed}}) {
        // A count of 3 keeps 1 + 2 + 3 = 6 bytes; a count past the end, such as 99, returns the
        // whole text.
        EXPECT_EQ(utf8::Prefix(kMixed, c.count), c.expected) << c.count;
    }
}

TEST(Utf8, PopBackRemovesOneWholeCodePoint) {
    std::string s = kMixed;
    // Five pops empty the text; the sixth shows that popping from an empty string leaves it empty.
    const std::vector<std::string> expected = {
        "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC", "a\xC3\xA9", "a", "", ""};
    for (const auto& e : expected) {
        utf8::PopBack(s);
        EXPECT_EQ(s, e);
    }
    // A truncated sequence at the end goes one malformed byte at a time.
    std::string broken = "ab\xE2\x82";
    utf8::PopBack(broken);
    EXPECT_EQ(broken, "ab\xE2");
}

TEST(Utf8, CleanDropsMalformedBytesAndOptionallyControls) {
    struct Case {
        std::string in;
        bool drop_controls;
        std::string out;
    };
    // Some literals are split in two because a hex escape takes in every hex digit after it: \xFF
    // followed by b would be read as one escape.
    const Case cases[] = {
        {kMixed, true, kMixed},
        {"a\xFF"
         "b",
         false, "ab"},                      // invalid byte
        {"a\xC3", false, "a"},              // truncated at the end
        {"\xC0\xAF", false, ""},            // overlong '/'
        {"\xED\xA0\x80x", false, "x"},      // surrogate half
        {"\xF4\x90\x80\x80y", false, "y"},  // beyond U+10FFFF
        {"a\tb\r\n\x7F"
         "c",
         true, "abc"},  // controls refused in a one-line field
        {"a\tb", false, "a\tb"},
        {"\xC2\x85"
         "d",
         true, "d"},  // C1 control (NEL)
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::Clean(c.in, c.drop_controls), c.out) << c.in;
}

TEST(Utf8, OneLineShowsEveryControlAsOneSpace) {
    // Spaces are not merged: \r, \n and \x7F give three. The two bytes \xC2\x85 are one control
    // and give one.
    EXPECT_EQ(utf8::OneLine("Ann\nBo\tCy\r\n\x7F"
                            "d\xC2\x85"
                            "e"),
              "Ann Bo Cy   d e");
    EXPECT_EQ(utf8::OneLine("日本語 é"), "日本語 é");
    EXPECT_EQ(utf8::OneLine("a\xFF"
                            "b"),
              "a\xFF"
              "b")
        << "malformed bytes are no business of this";
}

}  // namespace
