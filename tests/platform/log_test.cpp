// The debug log's form for texts from outside: escaped controls, valid UTF-8, a length cap.
#include <gtest/gtest.h>

#include <string>

#include "platform/log.h"
#include "support/temp_dir.h"

namespace {

TEST(LogOutside, ControlsAndMalformedBytesAreEscapedAndLongTextsCut) {
    struct Case {
        const char* what;
        std::string in;
        size_t max;
        std::string out;
    };
    // The largest size_t, so these cases are never cut.
    const size_t all = std::string_view::npos;
    // The limit counts characters of the input. With 4, the line break, é, a and b are kept and
    // "..." is added on top. The text with a zero byte needs its explicit length of 7, or it would
    // end at that zero.
    const Case cases[] = {
        {"plain text stays", "Ana Bo, 12=x|y \\ \"q\"", all, "Ana Bo, 12=x|y \\ \"q\""},
        {"line breaks and tabs", "a\nb\r\nc\td", all, "a\\nb\\r\\nc\\td"},
        {"other C0 controls and DEL", std::string("\x1b[2J\x00\x07\x7f", 7), all, "\\x1b[2J\\x00\\x07\\x7f"},
        {"C1 controls and line separators",
         "a\xc2\x85"
         "b\xe2\x80\xa8"
         "c\xe2\x80\xa9",
         all, "a\\u0085b\\u2028c\\u2029"},
        {"well-formed UTF-8 stays", "\xc3\xa9\xe5\x90\x8d\xf0\x9f\x8f\x82", all,
         "\xc3\xa9\xe5\x90\x8d\xf0\x9f\x8f\x82"},
        {"stray, truncated, overlong and surrogate bytes", "\xff\xc3 \xc0\xaf \xed\xa0\x80", all,
         "\\xff\\xc3 \\xc0\\xaf \\xed\\xa0\\x80"},
        {"cut after max characters, escapes counting as one",
         "\n\xc3\xa9"
         "abcdef",
         4,
         "\\n\xc3\xa9"
         "ab..."},
        {"a text of exactly max characters is not cut", "abcd", 4, "abcd"},
        {"an empty text", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(engine::Log::Outside(c.in, c.max), c.out);
    }
}

}  // namespace
