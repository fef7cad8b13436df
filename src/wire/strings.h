// Text utilities of the record texts: the value escaping and the key=value parser, prefix cuts,
// text between markers and hex forms.
//
// Texts are UTF-8 std::strings. An absent text and the empty text are the same here: every writer
// turns both into an empty value, so nothing downstream can tell them apart.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace driftace {

// A parsed record text: key -> value, values exactly as written (still escaped).
using KeyValueMap = std::map<std::string, std::string, std::less<>>;

// Lines that a reader leaves for its caller's log, in the order they arose. The wire formats have
// no log of their own: the game writes these lines to its log, a server may count them.
using Notes = std::vector<std::string>;

class Strings {
public:
    // "=" -> "%3D", then "," -> "%2C", then "|" -> "%7C"; nothing else (not even "%") is touched.
    static std::string encodeDataValues(std::string_view value);
    // The reverse, in the same order. A raw "%3D" in the original comes back as "=".
    static std::string decodeDataValues(std::string_view value);

    // Splits at `delim` (empty pieces kept), each piece at "=" (key, value; further parts dropped).
    // A piece without "=" or a repeated key gives nullopt and the note "Exception in
    // keyValueParse:" + the reason; the empty text gives nullopt without a note.
    static std::optional<KeyValueMap> keyValueParse(std::string_view sKV, Notes* notes = nullptr);
    static std::optional<KeyValueMap> keyValueParse(std::string_view sKV, char delim, Notes* notes = nullptr);

    // The first `count` characters (code points, so a multi-byte character is never cut in half);
    // the whole text when it is shorter, the empty text for a negative count.
    static std::string left(std::string_view s, int count);
    // The element at `pos`, or the empty text when out of range.
    static std::string safeArray(const std::vector<std::string>& s, long long pos);
    // True when `s` is empty or only ASCII white space.
    static bool IsNullOrWhiteSpace(std::string_view s);

    // What lies after the first `pFirst` up to the first `pSecond` (both searched from the start).
    // The empty text when a marker is missing or the second ends before the first.
    static std::string StringBetweenStrings(std::string_view pInput, std::string_view pFirst, std::string_view pSecond);
    // Cuts the input before the first `pSecond`, then returns what follows the last `pFirst` in
    // the rest. The empty text when a marker is missing there.
    static std::string StringBetweenStringsReverse(std::string_view pInput, std::string_view pFirst,
                                                   std::string_view pSecond);
    // Everything after the first `pStart`; the empty text when it does not occur.
    static std::string StringAfterStart(std::string_view pInput, std::string_view pStart);

    // Two upper-case hex digits per byte, high nibble first.
    static std::string ByteArrayToHexString(std::span<const uint8_t> Bytes);
    // Two characters per byte, either case. nullopt for an odd length or a character outside
    // "0"-"9", "A"-"F", "a"-"f" and the seven codes between "9" and "A" (which count as 0).
    static std::optional<std::vector<uint8_t>> HexStringToByteArray(std::string_view Hex);
    // Each character's code point in lower-case hex without leading zeros, concatenated.
    static std::string AsciiToHex(std::string_view ascii);
    // Each pair of hex digits becomes the character of that code (0-255); a last odd character is
    // ignored. nullopt when a pair is not hexadecimal.
    static std::optional<std::string> HexToAscii(std::string_view hex);
    // One character per byte (codes 0-255, written as UTF-8) up to the first zero byte.
    static std::string FromByteArrayZeroTerminated(std::span<const uint8_t> b);

    // Replaces every occurrence of `from` (non-empty) by `to`, left to right.
    static std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);
};

}  // namespace driftace
