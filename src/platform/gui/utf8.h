// UTF-8 helpers for text the GUI edits and measures. A "character" here is one Unicode code
// point; nothing in this file ever splits the byte sequence of one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine::utf8 {

// Number of code points; each malformed byte counts as one.
size_t Length(std::string_view text);
// The first `count` code points (all of `text` when it has fewer).
std::string Prefix(std::string_view text, size_t count);
// Removes the last code point, if any.
void PopBack(std::string& text);
// Keeps only well-formed code points, dropping malformed bytes, surrogates and overlong forms;
// with `drop_controls` also C0 controls, DEL and C1 controls (what a one-line field must refuse).
std::string Clean(std::string_view text, bool drop_controls);

// The text on one line: every control character (line breaks, tabs, other C0, DEL, C1) becomes
// one space; everything else stays as it is.
std::string OneLine(std::string_view text);

// Decodes the code point at `text[pos]`. Returns its byte length (0 at the end of the text) and
// sets `cp`; a malformed sequence gives length 1 and cp = -1.
size_t Decode(std::string_view text, size_t pos, long& cp);

}  // namespace engine::utf8
