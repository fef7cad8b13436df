/*
 * Makes a one-line, escaped copy of a byte string in a single pass from left to right. Printable
 * deals with ASCII bytes itself and asks Utf8Length about each byte from 0x80 up. The answer
 * decides whether a whole sequence is copied, a code point is escaped, or one bad byte is escaped
 * and decoding resumes at the very next byte.
 */
#include "platform/printable.h"

#include <cstdio>

namespace engine {
namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 (overlong forms, surrogates and values above
// U+10FFFF are not valid).
size_t Utf8Length(std::string_view s, size_t at, unsigned& code) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned b0 = byte(at);
    size_t n = 0;
    unsigned min = 0;
    // C0 and C1 are left out because they could only start overlong forms; `min` catches the
    // longer ones after decoding. E2 82 AC gives 0x2, 0x82, then 0x20AC, which is at least 0x800,
    // so the length is 3.
    if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; code = b0 & 0x1F; min = 0x80; }
    else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; code = b0 & 0x0F; min = 0x800; }
    else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; code = b0 & 0x07; min = 0x10000; }
    else return 0;
    // A sequence cut off by the end of the text is rejected before any byte past it is read.
    if (at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        const unsigned b = byte(at + i);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string Printable(std::string_view text, size_t max_chars) {
    std::string out;
    out.reserve(text.size() < max_chars ? text.size() + 8 : max_chars + 8);
    char buf[8];
    size_t shown = 0;
    for (size_t at = 0; at < text.size(); ++shown) {
        // Counts input characters, so an escape such as \x1B counts as one. The test runs only
        // while text remains: exactly `max_chars` characters get no dots.
        if (shown == max_chars) {
            out += "...";
            break;
        }
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x80) {
            switch (c) {
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        std::snprintf(buf, sizeof buf, "\\x%02X", c);
                        out += buf;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++at;
            continue;
        }
        unsigned code = 0;
        const size_t n = Utf8Length(text, at, code);
        if (n == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
            ++at;
        } else if (code < 0xA0) {
            std::snprintf(buf, sizeof buf, "\\u%04X", code);
            out += buf;
            at += n;
        } else {
            out.append(text.substr(at, n));
            at += n;
        }
    }
    return out;
}

}  // namespace engine
