// Texts from outside (files, stores, servers) made safe to echo in one line of a message or the
// log: control characters, quotes and backslashes escaped, invalid UTF-8 bytes shown as \xNN.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

// `text` as printable, valid UTF-8 on one line: \n \r \t \" \\ and \xNN for other control bytes
// and for bytes that are not valid UTF-8; \u00NN for the C1 controls (a terminal reads some of
// them as escapes). At most `max_chars` characters of `text` are shown, then "...".
std::string Printable(std::string_view text, size_t max_chars = 200);

}  // namespace engine
