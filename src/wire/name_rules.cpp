/*
 * Judges names by the Unicode properties of their characters and finds the places where text can
 * be cut without splitting a visible character. Text is first decoded strictly into code points
 * with byte offsets, and props looks each one up in a packed table. Check walks the code points
 * and asks inPlace whether an invisible one is justified by its neighbours. GraphemeStarts and
 * CutToClusters instead run clusterStarts over them and map the resulting indices back to byte
 * offsets. Nothing is kept between calls.
 */
#include "wire/name_rules.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

namespace driftace {
namespace {

// A run covers the code points from its start up to the start of the next run, so the table must
// be sorted by start for the search in props to work.
struct PropertyRun {
    uint32_t start;
    uint32_t value;
};

#include "unicode_tables.inc"  // generated beside this file (scripts/unicode_tables.py)

// The packed value: bits 0-3 Grapheme_Cluster_Break, 4-7 the category class, 8-12 flags, 13-15
// Joining_Type (the generator's lists, in the same order).
enum Gcb : uint8_t { Other, CR, LF, Control, Extend, ZWJ, RegionalIndicator, Prepend, SpacingMark, L, V, T, LV, LVT };
// The order of these enumerators is part of the table's format, since props casts the stored bits
// straight to them. Inserting or moving one changes what the existing table data means.
enum Class : uint8_t { Unassigned, Letter, Mark, Number, PunctSymbol, Space, LineSeparator, ControlChar, Format,
                       Surrogate, PrivateUse };
// Single bits, because one code point can carry several flags at once.
enum Flag : uint8_t { Ignorable = 1, Pictographic = 2, VariationSelector = 4, Virama = 8, ConcatenationMark = 16 };
enum Joining : uint8_t { JoinU, JoinL, JoinR, JoinD, JoinC, JoinT };

struct Props {
    Gcb gcb;
    Class cls;
    uint8_t flags;
    Joining joining;
    bool has(Flag f) const { return (flags & f) != 0; }
};

Props props(uint32_t cp) {
    // The search finds the first run starting after cp, and the run before it holds cp. With
    // starts 10, 20 and 30, cp 25 finds 30 and steps back to 20. A cp before the first run gets 0,
    // which unpacks to Other, Unassigned, no flags and JoinU.
    const auto it = std::upper_bound(kPropertyRuns.begin(), kPropertyRuns.end(), cp,
                                     [](uint32_t c, const PropertyRun& r) { return c < r.start; });
    const uint32_t v = it == kPropertyRuns.begin() ? 0 : std::prev(it)->value;
    // For example, 0xA124 unpacks to Extend (4), Mark (2), Ignorable (1) and JoinT (5).
    return {static_cast<Gcb>(v & 0xF), static_cast<Class>((v >> 4) & 0xF), static_cast<uint8_t>((v >> 8) & 0x1F),
            static_cast<Joining>((v >> 13) & 0x7)};
}

// The byte offset of the lead byte is kept so that an index into the code points can be turned
// back into a position in the text.
struct Decoded {
    uint32_t cp;
    size_t offset;
};

// Code points with their byte offsets; nullopt for invalid UTF-8 (overlong, surrogate, beyond U+10FFFF).
std::optional<std::vector<Decoded>> decode(std::string_view s) {
    std::vector<Decoded> out;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        if (c < 0x80) {
            cp = c, len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F, len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F, len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07, len = 4;
        } else {
            return std::nullopt;
        }
        // A sequence cut off by the end of the text is invalid; without this check the loop below
        // would read past the view.
        if (i + len > s.size()) return std::nullopt;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by sequence length, so entry 0 is unused. C0 AF decodes to 0x2F, below the
        // two-byte minimum 0x80, and is refused as overlong. Lead bytes F5 to F7 pass the pattern
        // test above but give values beyond 0x10FFFF.
        static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        out.push_back({cp, i});
        i += len;
    }
    return out;
}

// Whether a cluster boundary lies between cps[i - 1] and cps[i] (UAX #29, rules GB3 to GB999).
// `emoji`: cps[i - 1] ends "Extended_Pictographic Extend* ZWJ"; `regional`: how many regional
// indicators run up to cps[i - 1].
bool breakBefore(const Props& before, const Props& after, bool emoji, size_t regional) {
    // The first rule that matches decides, so the order matters: CR LF has to be kept together
    // before the next line breaks after every CR.
    const Gcb a = before.gcb, b = after.gcb;
    if (a == CR && b == LF) return false;                                // GB3
    if (a == Control || a == CR || a == LF) return true;                 // GB4
    if (b == Control || b == CR || b == LF) return true;                 // GB5
    if (a == L && (b == L || b == V || b == LV || b == LVT)) return false;  // GB6
    if ((a == LV || a == V) && (b == V || b == T)) return false;        // GB7
    if ((a == LVT || a == T) && b == T) return false;                   // GB8
    if (b == Extend || b == ZWJ || b == SpacingMark) return false;      // GB9, GB9a
    if (a == Prepend) return false;                                     // GB9b
    if (emoji && after.has(Pictographic)) return false;                 // GB11
    // An even count means the indicators so far are all paired. In a run of four, the counts
    // before the second, third and fourth are 1, 2 and 3, so the only break is in the middle and
    // two pairs result.
    if (a == RegionalIndicator && b == RegionalIndicator) return regional % 2 == 0;  // GB12, GB13
    return true;                                                        // GB999
}

// Cluster starts as indices into `cps`, then cps.size().
std::vector<size_t> clusterStarts(const std::vector<uint32_t>& cps) {
    // For e, U+0301, x the result is 0, 2, 3: the combining mark stays with the e, and 3 is the
    // end marker. Empty input gives an empty list without an end marker.
    std::vector<size_t> starts;
    if (cps.empty()) return starts;
    starts.push_back(0);
    Props previous = props(cps[0]);
    bool pictRun = previous.has(Pictographic);  // inside "ExtPict Extend*"
    bool emoji = false;                         // ... followed by ZWJ
    size_t regional = previous.gcb == RegionalIndicator ? 1 : 0;
    for (size_t i = 1; i < cps.size(); ++i) {
        const Props current = props(cps[i]);
        if (breakBefore(previous, current, emoji, regional)) starts.push_back(i);
        // This must use pictRun as it stood before the current character. A ZWJ ends the run on
        // the next line, so with the two lines swapped the emoji state would be lost and joined
        // emoji would split.
        emoji = pictRun && current.gcb == ZWJ;
        pictRun = current.has(Pictographic) || (pictRun && current.gcb == Extend);
        regional = current.gcb == RegionalIndicator ? regional + 1 : 0;
        previous = current;
    }
    starts.push_back(cps.size());
    return starts;
}

// Where the standard gives a default-ignorable or format character a job.
bool inPlace(const std::vector<uint32_t>& cps, size_t i) {
    const uint32_t cp = cps[i];
    const Props p = props(cp);
    if (p.has(ConcatenationMark)) return true;  // visible signs that span the digits after them
    // Looks at cps[k - 1], so k must be at least 1; the branches below check for i == 0 before
    // they call it.
    const auto before = [&](size_t k) { return props(cps[k - 1]); };
    if (cp == 0x200D) {  // zero width joiner: an emoji ZWJ sequence, or a conjunct after a virama
        if (i == 0 || i + 1 >= cps.size()) return false;
        if (before(i).has(Virama)) return true;
        // Steps back over Extend characters, such as a variation selector, to reach the
        // pictograph. In U+2764 U+FE0F U+200D U+1F525, k goes from 2 to 1 and lands on the heart.
        size_t k = i;
        while (k > 0 && (props(cps[k - 1]).gcb == Extend)) --k;
        return k > 0 && props(cps[k - 1]).has(Pictographic) && props(cps[i + 1]).has(Pictographic);
    }
    if (cp == 0x200C) {  // zero width non-joiner: after a virama, or between letters that would join
        if (i == 0 || i + 1 >= cps.size()) return false;
        if (before(i).has(Virama)) return true;
        // Transparent marks are skipped on both sides, as they do not affect joining. The letter
        // before must be able to join forwards (L or D) and the one after backwards (R or D);
        // between Latin letters, which do not join, the character is refused.
        size_t k = i;
        while (k > 0 && props(cps[k - 1]).joining == JoinT) --k;
        if (k == 0 || (props(cps[k - 1]).joining != JoinL && props(cps[k - 1]).joining != JoinD)) return false;
        size_t m = i + 1;
        while (m < cps.size() && props(cps[m]).joining == JoinT) ++m;
        return m < cps.size() && (props(cps[m]).joining == JoinR || props(cps[m]).joining == JoinD);
    }
    if (p.has(VariationSelector)) {  // selects a form of the character before it
        if (i == 0) return false;
        // Only the character directly before counts, so a second selector in a row is refused.
        const Props base = before(i);
        return !base.has(Ignorable) && !base.has(VariationSelector) && base.cls != Format && base.cls != Space &&
               base.cls != ControlChar;
    }
    if (cp >= 0xE0020 && cp <= 0xE007F) {  // an emoji tag sequence: pictograph, tags, cancel tag
        // Finds the whole tag run around i, so each of its characters gets the same verdict. With
        // a flag at 0, tags at 1 to 5 and the cancel tag at 6, first becomes 1 and last 6 whether
        // i is 3 or 6.
        size_t first = i;
        while (first > 0 && cps[first - 1] >= 0xE0020 && cps[first - 1] <= 0xE007E) --first;
        size_t last = i;
        while (last < cps.size() && cps[last] >= 0xE0020 && cps[last] <= 0xE007E) ++last;
        if (cp == 0xE007F) last = i;  // a cancel tag ends the run before it
        // first == last means a cancel tag with no tags before it, and first == 0 means there is
        // no base for the sequence.
        if (last >= cps.size() || cps[last] != 0xE007F || first == 0 || first == last) return false;
        size_t base = first - 1;
        // One variation selector may stand between the pictograph and its tags.
        if (props(cps[base]).has(VariationSelector) && base > 0) --base;
        return props(cps[base]).has(Pictographic);
    }
    return false;
}

}  // namespace

NameProblem NameRules::Check(std::string_view name, size_t maxCodePoints) {
    const auto decoded = decode(name);
    if (!decoded) return NameProblem::NotUtf8;
    // The limit counts code points, not bytes or visible characters: e followed by U+0301 counts
    // as 2.
    if (decoded->size() > maxCodePoints) return NameProblem::TooLong;
    std::vector<uint32_t> cps;
    cps.reserve(decoded->size());
    for (const auto& d : *decoded) cps.push_back(d.cp);
    bool visible = false;
    for (size_t i = 0; i < cps.size(); ++i) {
        const Props p = props(cps[i]);
        // Unassigned depends on the table, so regenerating it from newer Unicode data can change
        // which names pass.
        if (p.cls == ControlChar || p.cls == LineSeparator || p.cls == Unassigned || p.cls == PrivateUse ||
            p.cls == Surrogate)
            return NameProblem::ControlCharacters;
        if ((p.has(Ignorable) || p.cls == Format) && !inPlace(cps, i)) return NameProblem::Invisible;
        // Punctuation, symbols and spaces alone do not make a name visible, so "..." ends as
        // NothingVisible. One letter, number, pictograph or regional indicator is enough.
        if (!p.has(Ignorable) &&
            (p.cls == Letter || p.cls == Number || p.has(Pictographic) || p.gcb == RegionalIndicator))
            visible = true;
    }
    // An empty name gives None, not NothingVisible.
    if (!cps.empty() && !visible) return NameProblem::NothingVisible;
    return NameProblem::None;
}

// The views point at string literals, so they stay valid for the whole run.
std::string_view NameRules::Reason(NameProblem problem) {
    switch (problem) {
        case NameProblem::None: return "";
        case NameProblem::NotUtf8: return "name is not UTF-8";
        case NameProblem::TooLong: return "name too long";
        case NameProblem::ControlCharacters:
            return "name holds control, line-break, private-use or unassigned characters";
        case NameProblem::Invisible:
            return "name holds invisible characters outside the places Unicode gives them";
        case NameProblem::NothingVisible: return "name shows no letter, digit or emoji";
    }
    return "";
}

std::vector<size_t> NameRules::GraphemeStarts(std::string_view text) {
    std::vector<size_t> out;
    const auto decoded = decode(text);
    if (!decoded) {
        // In text that is not UTF-8 every byte counts as a cluster, so two such bytes give 0, 1,
        // 2.
        for (size_t i = 0; i <= text.size() && !text.empty(); ++i) out.push_back(i);
        return out;
    }
    std::vector<uint32_t> cps;
    for (const auto& d : *decoded) cps.push_back(d.cp);
    // The end marker has no decoded entry and maps to text.size(). For e, U+0301, x the indices 0,
    // 2, 3 become the byte offsets 0, 3, 4.
    for (const size_t k : clusterStarts(cps)) out.push_back(k < decoded->size() ? (*decoded)[k].offset : text.size());
    return out;
}

std::string NameRules::CutToClusters(std::string_view text, size_t maxCodePoints) {
    const auto decoded = decode(text);
    // Text that is not UTF-8 has no code points to count, so the limit is applied to bytes.
    if (!decoded) return std::string(text.substr(0, std::min(text.size(), maxCodePoints)));
    std::vector<uint32_t> cps;
    for (const auto& d : *decoded) cps.push_back(d.cp);
    size_t end = 0;
    for (const size_t k : clusterStarts(cps)) {
        // Keeps the last boundary within the limit. For e, U+0301, x a limit of 2 keeps the
        // accented letter, while a limit of 1 gives empty text, because the first cluster does not
        // fit.
        if (k > maxCodePoints) break;
        end = k;
    }
    return std::string(text.substr(0, end < decoded->size() ? (*decoded)[end].offset : text.size()));
}

}  // namespace driftace
