// Player names by Unicode's rules: which names pass and why others do not, the grapheme clusters
// against the standard's own test file, and cuts that keep clusters whole.
#include "wire/name_rules.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace driftace {
namespace {

TEST(NameRulesTest, RealNamesPassAndBlankOrInvisibleOnesAreRefusedWithTheirReason) {
    struct Case {
        const char* what;
        std::string name;
        NameProblem problem;
    };
    // Several code points pass or fail by their surroundings. A zero width joiner passes between
    // emoji or after a virama but not between Latin letters or at the end; a non-joiner passes in
    // Persian but not between A and B. Tag characters need a flag before them and the cancel tag
    // after them. A Braille blank is refused only when nothing visible stands beside it, whereas a
    // Hangul filler is reported as Invisible. Some literals are split so that a following letter
    // or digit is not read into the hex escape.
    const Case cases[] = {
        {"plain", "Ann", NameProblem::None},
        {"no name yet", "", NameProblem::None},
        {"accents and spaces", "José Müller", NameProblem::None},
        {"CJK", "山田太郎", NameProblem::None},
        {"Hangul syllables", "김민준", NameProblem::None},
        {"Arabic", "محمد", NameProblem::None},
        {"woman technologist (ZWJ)", "👩‍💻", NameProblem::None},
        {"rainbow flag (VS16 and ZWJ)", "🏳️‍🌈", NameProblem::None},
        {"family", "Ann 👨‍👩‍👧‍👦", NameProblem::None},
        {"skin tone then ZWJ", "🧑🏽‍🚀", NameProblem::None},
        {"Persian with ZWNJ", "می‌خواهم", NameProblem::None},
        {"Hindi conjunct with ZWJ after virama", "क्‍ष", NameProblem::None},
        {"Hindi with ZWNJ after virama", "क्‌ष", NameProblem::None},
        {"Scotland's flag (tags)", "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7\xF3\xA0\x81\xA2\xF3\xA0\x81\xB3\xF3\xA0\x81\xA3"
                                   "\xF3\xA0\x81\xB4\xF3\xA0\x81\xBF", NameProblem::None},
        {"regional indicators", "🇩🇪", NameProblem::None},
        {"keycap", "1️⃣", NameProblem::None},
        {"Arabic number sign (visible format)", "\xD8\x80" "12", NameProblem::None},
        {"Hangul filler only", "\xE3\x85\xA4\xE3\x85\xA4", NameProblem::Invisible},
        {"Hangul choseong filler", "\xE1\x85\x9F", NameProblem::Invisible},
        {"soft hyphen", "An\xC2\xADn", NameProblem::Invisible},
        {"interlinear annotation anchor", "Ann\xEF\xBF\xB9", NameProblem::Invisible},
        {"zero width space", "A\xE2\x80\x8B" "B", NameProblem::Invisible},
        {"right-to-left override", "\xE2\x80\xAE" "Ann", NameProblem::Invisible},
        {"ZWJ between letters", "A\xE2\x80\x8D" "B", NameProblem::Invisible},
        {"ZWJ after an emoji at the end", "👩\xE2\x80\x8D", NameProblem::Invisible},
        {"ZWNJ between Latin letters", "A\xE2\x80\x8C" "B", NameProblem::Invisible},
        {"tags without a flag", "Ann\xF3\xA0\x81\xA7\xF3\xA0\x81\xBF", NameProblem::Invisible},
        {"tags without the cancel tag", "\xF0\x9F\x8F\xB4\xF3\xA0\x81\xA7", NameProblem::Invisible},
        {"variation selector first", "\xEF\xB8\x8F" "A", NameProblem::Invisible},
        {"line separator", "Ann\xE2\x80\xA8" "Bob", NameProblem::ControlCharacters},
        {"newline", "Ann\nBob", NameProblem::ControlCharacters},
        {"C1 control", "Ann\xC2\x85", NameProblem::ControlCharacters},
        {"private use", "\xEE\x80\x80", NameProblem::ControlCharacters},
        {"unassigned", "\xF0\xB0\x80\x80\xF3\xAF\xBF\xBF", NameProblem::ControlCharacters},
        {"Braille blank only", "\xE2\xA0\x80\xE2\xA0\x80", NameProblem::NothingVisible},
        {"spaces only", "   ", NameProblem::NothingVisible},
        {"a mark alone", "\xCC\x81", NameProblem::NothingVisible},
        {"Braille blank beside a letter", "A\xE2\xA0\x80", NameProblem::None},
        {"overlong", "\xC0\xAF", NameProblem::NotUtf8},
        {"surrogate", "\xED\xA0\x80", NameProblem::NotUtf8},
        {"17 code points", std::string(17, 'a'), NameProblem::TooLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The limit of 16 counts code points, not bytes: "Ann " with the family emoji is 11 code
        // points in 29 bytes and passes, while 17 plain letters are too long.
        EXPECT_EQ(NameRules::Check(c.name, 16), c.problem);
        // The reason text must be empty exactly when there is no problem, so a new NameProblem
        // value needs a text of its own.
        EXPECT_EQ(NameRules::Reason(NameRules::Check(c.name, 16)).empty(), c.problem == NameProblem::None);
    }
}

// Every line of the standard's GraphemeBreakTest.txt (Debian's unicode-data).
TEST(NameRulesTest, GraphemeClustersFollowTheStandardsTests) {
    std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    // The file belongs to a system package, so a machine without it skips the test instead of
    // failing it.
    if (!in) GTEST_SKIP() << "unicode-data is not installed";
    // Encodes one code point as one to four bytes, by range. For 0x308 the two-byte branch gives
    // 0xC0 | 0xC = 0xCC and 0x80 | 0x08 = 0x88. Surrogates must be filtered out by the caller, as
    // the three-byte branch would encode them too.
    const auto utf8 = [](uint32_t cp) {
        std::string s;
        if (cp < 0x80) {
            s += static_cast<char>(cp);
        } else if (cp < 0x800) {
            s += static_cast<char>(0xC0 | (cp >> 6));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            s += static_cast<char>(0xE0 | (cp >> 12));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            s += static_cast<char>(0xF0 | (cp >> 18));
            s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            s += static_cast<char>(0x80 | (cp & 0x3F));
        }
        return s;
    };
    size_t lines = 0;
    for (std::string line; std::getline(in, line);) {
        // Drops the trailing remark; a line without '#' stays whole, since substr accepts npos as
        // its length. Lines that held only a remark are then skipped as blank.
        line = line.substr(0, line.find('#'));
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        // "÷ 0020 × 0308 ÷": the text, and where its clusters start.
        std::istringstream items(line);
        std::string text;
        std::vector<size_t> expected;
        for (std::string item; items >> item;) {
            // The division sign marks a boundary and records the current byte offset; the
            // multiplication sign (C3 97) marks a place without one and adds nothing. For "÷ 0020
            // × 0308 ÷" the text is the bytes 20 CC 88 and the offsets are 0 and 3, so the list
            // ends with the length of the text.
            if (item == "\xC3\xB7") {
                expected.push_back(text.size());
            } else if (item != "\xC3\x97") {
                const uint32_t cp = static_cast<uint32_t>(std::stoul(item, nullptr, 16));
                if (cp >= 0xD800 && cp <= 0xDFFF) {  // not UTF-8; such lines test UTF-16 code units
                    // Emptying the list is the signal that makes the check after the loop skip the
                    // whole line, because break leaves only the inner loop.
                    expected.clear();
                    break;
                }
                text += utf8(cp);
            }
        }
        if (expected.empty()) continue;
        ++lines;
        EXPECT_EQ(NameRules::GraphemeStarts(text), expected) << line;
    }
    // A truncated file or a changed format could leave hardly any lines to compare; this keeps the
    // test from passing on next to nothing.
    EXPECT_GT(lines, 500u);
}

TEST(NameRulesTest, CutsKeepClustersWhole) {
    struct Case {
        std::string text;
        size_t max;
        std::string cut;
    };
    const std::string family = "👨‍👩‍👧‍👦";  // seven code points, one cluster
    // The limit counts code points, but a cluster that does not fit is dropped whole. "AB" with
    // the family is 2 + 7 = 9 code points: a limit of 9 keeps it all, and a limit of 8 leaves just
    // "AB" rather than part of the family. "Jose" with its combining accent is five, so a limit of
    // 4 would fall between the e and the accent, and the cut moves back to "Jos".
    const Case cases[] = {
        {"Ann", 16, "Ann"},
        {"abcdefghij", 4, "abcd"},
        {"AB" + family, 8, "AB"},
        {"AB" + family, 9, "AB" + family},
        {"Jose\xCC\x81", 4, "Jos"},  // e and its accent go together
        {"", 4, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(NameRules::CutToClusters(c.text, c.max), c.cut) << c.text;
}

}  // namespace
}  // namespace driftace
