/*
 * Walks UTF-8 text one code point at a time, with Decode as the single judge of what is well
 * formed. The other functions step by the length it returns, which is at least 1 before the end of
 * the text, so their loops finish on malformed input too. They differ in what they do with a
 * malformed byte: Length and Prefix count it as one character, OneLine keeps it and Clean drops
 * it.
 */
#include "platform/gui/utf8.h"

namespace engine::utf8 {

size_t Decode(std::string_view text, size_t pos, long& cp) {
    if (pos >= text.size()) {
        cp = -1;
        return 0;
    }
    const auto b0 = static_cast<unsigned char>(text[pos]);
    // Set before the checks, so each early return of 1 below reports a malformed byte.
    cp = -1;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    size_t len;
    long value;
    long min;
    // The lead byte gives the length and top bits: C3 A9 starts with value 3, and the next byte
    // makes it (3 << 6) | 0x29 = 0xE9.
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, value = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, value = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, value = b0 & 0x07, min = 0x10000;
    } else {
        return 1;  // stray continuation byte or invalid lead
    }
    if (pos + len > text.size()) return 1;
    for (size_t i = 1; i < len; ++i) {
        const auto b = static_cast<unsigned char>(text[pos + i]);
        if ((b & 0xC0) != 0x80) return 1;
        value = (value << 6) | (b & 0x3F);
    }
    // Refuses overlong forms (C0 80 decodes to 0, below the minimum 0x80), surrogates and values
    // past the Unicode range.
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
    cp = value;
    return len;
}

size_t Length(std::string_view text) {
    size_t count = 0;
    long cp;
    for (size_t pos = 0; pos < text.size(); ++count) pos += Decode(text, pos, cp);
    return count;
}

std::string Prefix(std::string_view text, size_t count) {
    size_t pos = 0;
    long cp;
    for (size_t n = 0; n < count && pos < text.size(); ++n) pos += Decode(text, pos, cp);
    return std::string(text.substr(0, pos));
}

void PopBack(std::string& text) {
    if (text.empty()) return;
    // Walk back over continuation bytes to a lead byte, then make sure the sequence from there
    // is one whole character; if not, the last byte alone is malformed and goes by itself.
    size_t start = text.size() - 1;
    while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    long cp;
    const size_t len = Decode(text, start, cp);
    // For C3 A9 80 the walk stops at C3, but its sequence ends one byte early, so only the stray
    // 80 goes.
    if (cp >= 0 && start + len == text.size())
        text.resize(start);
    else
        text.pop_back();
}

std::string OneLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    long cp;
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = Decode(text, pos, cp);
        // Malformed bytes have cp = -1, which is also below 0x20; the first test keeps them from
        // turning into spaces.
        const bool control = cp >= 0 && (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0));
        if (control)
            out.push_back(' ');
        else
            out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

std::string Clean(std::string_view text, bool drop_controls) {
    std::string out;
    out.reserve(text.size());
    long cp;
    for (size_t pos = 0; pos < text.size();) {
        const size_t len = Decode(text, pos, cp);
        const bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
        if (cp >= 0 && !(drop_controls && control)) out.append(text.substr(pos, len));
        pos += len;
    }
    return out;
}

}  // namespace engine::utf8
