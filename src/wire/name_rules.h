// Player names by Unicode's own rules, for the server's check of a posted score and for the
// game's name field alike: valid UTF-8; no control, line-break, private-use or unassigned
// characters; no default-ignorable or format character except where the standard gives it a job
// (a zero-width joiner inside an emoji sequence or after a virama, a non-joiner after a virama or
// between joining letters, a variation selector after its base, tag characters in an emoji flag);
// and at least one letter, digit or emoji, so a name never shows as blank. Text is cut by
// extended grapheme clusters, never inside one. The properties come from a table generated from
// the Unicode Character Database (scripts/unicode_tables.py).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace driftace {

enum class NameProblem {
    None,
    NotUtf8,
    TooLong,            // over the caller's limit of code points
    ControlCharacters,  // control, line or paragraph separator, private use, unassigned, surrogate
    Invisible,          // default-ignorable or format characters outside their places
    NothingVisible,     // no letter, digit or emoji: blank, or only marks, spaces and punctuation
};

class NameRules {
public:
    // The empty name passes: it is the game's "no name yet", not a name.
    static NameProblem Check(std::string_view name, size_t maxCodePoints);
    // One line for a log or a refusal ("name holds invisible characters ..."), "" for None.
    static std::string_view Reason(NameProblem problem);

    // Byte offsets where the extended grapheme clusters of `text` start, then text.size(); empty
    // for the empty text. Invalid UTF-8 counts byte by byte.
    static std::vector<size_t> GraphemeStarts(std::string_view text);
    // The longest run of whole clusters from the start with at most `maxCodePoints` code points.
    static std::string CutToClusters(std::string_view text, size_t maxCodePoints);
};

}  // namespace driftace
