/*
 * Escapes and splits the record texts, cuts text at markers and converts to and from hex. The
 * escaping and keyValueParse rely on each other: an escaped value holds no "," or "=", so the
 * parser can split by plain search and leaves decoding to its caller. Functions that count or
 * convert characters read them through NextCodePoint, and those that turn byte codes into text
 * write through AppendCodePoint. Nothing is kept between calls, and text results are copies that
 * may outlive the views passed in.
 */
#include "wire/strings.h"

namespace driftace {
namespace {

// Each following byte carries six bits and the lead byte takes what remains. Code 0xE9 becomes
// 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void AppendCodePoint(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Length in bytes of the UTF-8 sequence that starts with `lead`; a stray byte counts as one.
size_t SequenceLength(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    // Leads from 0xF8 up miss the test above and count as one byte here. Continuation bytes, 0x80
    // to 0xBF, fall through to the last line and also count as one.
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

// Decodes the code point at `at` and advances past it; malformed bytes decode as themselves.
uint32_t NextCodePoint(std::string_view s, size_t& at) {
    const auto lead = static_cast<unsigned char>(s[at]);
    const size_t n = SequenceLength(lead);
    // A sequence cut off by the end of the text gives up its lead byte alone. Each path through
    // this function moves on by at least one byte, so loops over it end; the caller must ensure
    // that `at` is inside the text.
    if (n == 1 || at + n > s.size()) {
        ++at;
        return lead;
    }
    // The mask removes the length marker from the lead, and the loop adds six bits per byte: C3 A9
    // starts as 3 and becomes (3 << 6) | 0x29, which is 0xE9.
    uint32_t cp = n == 2 ? (lead & 0x1F) : n == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (size_t k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[at + k]);
        // Only the lead is consumed when a follower is wrong, so the bytes after it are read
        // afresh: C3 41 gives 0xC3 and then "A".
        if ((c & 0xC0) != 0x80) {
            ++at;
            return lead;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    at += n;
    return cp;
}

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string Strings::ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    size_t at = 0;
    while (true) {
        const size_t hit = text.find(from, at);
        // An empty `from` would be found at the same place for ever, so it ends the loop and the
        // text comes back unchanged.
        if (hit == std::string_view::npos || from.empty()) break;
        out.append(text.substr(at, hit - at));
        out.append(to);
        // The search resumes behind the match in the source, so the inserted text is never
        // searched again.
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

std::string Strings::encodeDataValues(std::string_view value) {
    // No replacement holds a character that a later pass looks for, so nothing is escaped twice:
    // "a=b|c" becomes "a%3Db%7Cc".
    return ReplaceAll(ReplaceAll(ReplaceAll(value, "=", "%3D"), ",", "%2C"), "|", "%7C");
}

std::string Strings::decodeDataValues(std::string_view value) {
    // Only the upper-case forms are undone; "%2c" stays as it stands.
    return ReplaceAll(ReplaceAll(ReplaceAll(value, "%3D", "="), "%2C", ","), "%7C", "|");
}

std::optional<KeyValueMap> Strings::keyValueParse(std::string_view sKV, Notes* notes) {
    return keyValueParse(sKV, ',', notes);
}

std::optional<KeyValueMap> Strings::keyValueParse(std::string_view sKV, char delim, Notes* notes) {
    auto fail = [notes](std::string reason) -> std::optional<KeyValueMap> {
        if (notes) notes->push_back("Exception in keyValueParse:" + reason);
        return std::nullopt;
    };
    if (sKV.empty()) return std::nullopt;
    KeyValueMap map;
    size_t start = 0;
    while (true) {
        const size_t end = sKV.find(delim, start);
        const std::string_view piece =
            sKV.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const size_t eq = piece.find('=');
        // An empty piece also ends here, so a trailing delimiter as in "a=1," fails the whole
        // text.
        if (eq == std::string_view::npos) return fail("a pair has no '='");
        const std::string_view key = piece.substr(0, eq);
        std::string_view value = piece.substr(eq + 1);
        value = value.substr(0, value.find('='));  // a second "=" ends the value
        // emplace does not overwrite, so a repeated key is caught here and fails the parse instead
        // of letting the first or last value win silently.
        if (!map.emplace(std::string(key), std::string(value)).second) {
            // The key comes from outside (a stored or received text): the note keeps a bounded part.
            constexpr int kKeyCharsKept = 200;
            std::string shown = left(key, kKeyCharsKept);
            // Sizes are compared in bytes although the cut counts characters; a shorter result
            // means that something was cut, and only then are the dots added.
            if (shown.size() < key.size()) shown += "...";
            return fail("the key '" + shown + "' appears twice");
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return map;
}

std::string Strings::left(std::string_view s, int count) {
    if (count <= 0) return {};
    size_t at = 0;
    // Malformed bytes count as one character each, so broken text is still cut at a definite
    // place.
    for (int i = 0; i < count && at < s.size(); ++i) NextCodePoint(s, at);
    return std::string(s.substr(0, at));
}

std::string Strings::safeArray(const std::vector<std::string>& s, long long pos) {
    if (pos < 0 || static_cast<unsigned long long>(pos) >= s.size()) return {};
    return s[static_cast<size_t>(pos)];
}

bool Strings::IsNullOrWhiteSpace(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
    return true;
}

std::string Strings::StringBetweenStrings(std::string_view pInput, std::string_view pFirst, std::string_view pSecond) {
    const size_t first = pInput.find(pFirst);
    const size_t second = pInput.find(pSecond);
    if (first == std::string_view::npos || second == std::string_view::npos) return {};
    const size_t from = first + pFirst.size();
    // The second marker is not searched for again behind the first. In "b]a[c]" with "[" and "]"
    // it is found at 1 and the text would start at 4, so the result is empty.
    if (second < from) return {};
    return std::string(pInput.substr(from, second - from));
}

std::string Strings::StringBetweenStringsReverse(std::string_view pInput, std::string_view pFirst,
                                                 std::string_view pSecond) {
    const size_t second = pInput.find(pSecond);
    if (second == std::string_view::npos) return {};
    const std::string_view head = pInput.substr(0, second);
    // Searching backwards gives the innermost text: "[a[b]c" with "[" and "]" yields "b", where
    // StringBetweenStrings yields "a[b".
    const size_t first = head.rfind(pFirst);
    if (first == std::string_view::npos) return {};
    return std::string(head.substr(first + pFirst.size()));
}

std::string Strings::StringAfterStart(std::string_view pInput, std::string_view pStart) {
    const size_t at = pInput.find(pStart);
    if (at == std::string_view::npos) return {};
    return std::string(pInput.substr(at + pStart.size()));
}

std::string Strings::ByteArrayToHexString(std::span<const uint8_t> Bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Bytes.size() * 2);
    for (uint8_t b : Bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

std::optional<std::vector<uint8_t>> Strings::HexStringToByteArray(std::string_view Hex) {
    // Indexed by (upper-cased character - '0'); the seven codes between '9' and 'A' count as 0.
    static constexpr int kTable[23] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0, 0, 10, 11, 12, 13, 14, 15};
    if (Hex.size() % 2 != 0) return std::nullopt;
    std::vector<uint8_t> out(Hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int v[2];
        for (int k = 0; k < 2; ++k) {
            char c = Hex[2 * i + k];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            const int index = c - '0';
            // The upper-casing above covers all letters, and this range test turns away those past
            // "F": "F" has index 22, "G" has 23.
            if (index < 0 || index >= 23) return std::nullopt;
            v[k] = kTable[index];
        }
        out[i] = static_cast<uint8_t>(v[0] * 16 + v[1]);
    }
    return out;
}

std::string Strings::AsciiToHex(std::string_view ascii) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    size_t at = 0;
    while (at < ascii.size()) {
        uint32_t cp = NextCodePoint(ascii, at);
        std::string digits;
        // The low digit comes out first, so digits are inserted at the front. The body runs at
        // least once, so code 0 still gives "0". Widths vary: a line feed gives just "a".
        do {
            digits.insert(digits.begin(), kDigits[cp & 0xF]);
            cp >>= 4;
        } while (cp != 0);
        out += digits;
    }
    return out;
}

std::optional<std::string> Strings::HexToAscii(std::string_view hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = HexDigitValue(hex[i]);
        const int lo = HexDigitValue(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // Codes from 0x80 up take two bytes in the result: "E9" is written as C3 A9.
        AppendCodePoint(out, static_cast<uint32_t>(hi * 16 + lo));
    }
    return out;
}

std::string Strings::FromByteArrayZeroTerminated(std::span<const uint8_t> b) {
    std::string out;
    for (uint8_t byte : b) {
        // Without a zero byte the whole span is converted, so no terminator is required.
        if (byte == 0) break;
        AppendCodePoint(out, byte);
    }
    return out;
}

}  // namespace driftace
