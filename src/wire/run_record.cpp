/*
 * Turns a run record into compact text and back. The encoder lays the fields into one byte string,
 * mostly varints with ticks stored as gaps, and wraps it in base64url; the decoder unwraps it and
 * walks the bytes with a cursor. No field is labelled in the bytes, so both sides must handle them
 * in the same order. The encoder reports no errors: badly ordered ticks are written as they stand,
 * and the decoder is where order and bounds are checked.
 */
#include "wire/run_record.h"

#include <array>

#include "wire/uuid.h"

namespace driftace {
namespace {

// Layout, before base64url (no padding): the format byte, then varints: sim version, seed, the
// seed ticket (length, bytes), the install uid (a kind byte: 1 = the 16 bytes of a lowercase
// 36-character id, 0 = length and bytes), the tap count and the taps as gaps (the first from
// tick 0), the pause count and each pause as (gap from the previous end, length), the score
// (zigzag) and the tick of death.
constexpr uint8_t kFormat = 1;
constexpr uint8_t kUidText = 0;
constexpr uint8_t kUidPacked = 1;

// A character's index is its six-bit value. Sextet computes the inverse by ranges, so the two must
// change together.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Seven bits a byte, lowest group first, the top bit set while more follow: 300 is written as AC
// 02.
void PutVarint(std::string& out, uint64_t v) {
    while (v >= 0x80) {
        out.push_back(static_cast<char>((v & 0x7F) | 0x80));
        v >>= 7;
    }
    out.push_back(static_cast<char>(v));
}

void PutBytes(std::string& out, std::string_view bytes) {
    PutVarint(out, bytes.size());
    out.append(bytes);
}

std::string Base64Url(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    // The step through uint8_t matters where char is signed: a byte from 0x80 up would otherwise
    // sign-extend and spill ones over its neighbours in n.
    auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t n = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
        for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(n >> s) & 63]);
    }
    // One leftover byte gives two characters, two give three. The unused low bits stay zero, which
    // FromBase64Url insists on.
    if (const size_t rest = bytes.size() - i; rest > 0) {
        const uint32_t n = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
        out.push_back(kAlphabet[(n >> 18) & 63]);
        out.push_back(kAlphabet[(n >> 12) & 63]);
        if (rest == 2) out.push_back(kAlphabet[(n >> 6) & 63]);
    }
    return out;
}

int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '-') return 62;
    if (c == '_') return 63;
    return -1;
}

// Canonical unpadded base64url only: a text of length 1 mod 4 or with stray low bits fails.
std::optional<std::string> FromBase64Url(std::string_view text) {
    if (text.size() % 4 == 1) return std::nullopt;
    std::string out;
    out.reserve(text.size() * 3 / 4);
    uint32_t acc = 0;
    int bits = 0;
    for (const char c : text) {
        const int v = Sextet(c);
        if (v < 0) return std::nullopt;
        // Old bits simply fall off the top of acc; at most 12 are pending at a time, so nothing
        // still needed is lost.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // Two final characters leave 4 spare bits, three leave 2. "QQ" reads as "A", while "QR" would
    // give the same byte with a spare bit set and is refused, so one byte string has one text.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

// A cursor over bytes it does not own, so the string behind the view must outlive it. at_ never
// passes the end, which keeps the subtractions below from wrapping. A failed read does not put the
// cursor back; the decoder then gives up the whole record.
class Reader {
public:
    explicit Reader(std::string_view bytes) : bytes_(bytes) {}

    std::optional<uint64_t> Varint() {
        uint64_t v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (at_ >= bytes_.size()) return std::nullopt;
            const auto b = static_cast<uint8_t>(bytes_[at_++]);
            // The tenth byte has room for bit 63 alone, so a larger value would overflow 64 bits.
            if (shift == 63 && b > 1) return std::nullopt;
            v |= uint64_t{b & 0x7Fu} << shift;
            if ((b & 0x80) == 0) {
                // One spelling per number: no trailing zero groups.
                if (b == 0 && shift > 0) return std::nullopt;
                return v;
            }
        }
        return std::nullopt;
    }
    std::optional<uint32_t> Varint32() {
        const auto v = Varint();
        if (!v || *v > UINT32_MAX) return std::nullopt;
        return static_cast<uint32_t>(*v);
    }
    std::optional<std::string> Bytes(size_t max) {
        const auto n = Varint();
        // The length is compared with what is left rather than added to at_, so a huge one cannot
        // wrap round and pass.
        if (!n || *n > max || *n > bytes_.size() - at_) return std::nullopt;
        std::string out(bytes_.substr(at_, *n));
        at_ += *n;
        return out;
    }
    std::optional<uint8_t> Byte() {
        if (at_ >= bytes_.size()) return std::nullopt;
        return static_cast<uint8_t>(bytes_[at_++]);
    }
    bool AtEnd() const { return at_ == bytes_.size(); }
    size_t Left() const { return bytes_.size() - at_; }

private:
    std::string_view bytes_;
    size_t at_ = 0;
};

}  // namespace

std::string EncodeRunRecord(const RunRecord& r) {
    std::string raw;
    raw.reserve(64 + r.seedTicket.size() + r.installUid.size() + r.tapTicks.size() * 2 + r.pauses.size() * 6);
    raw.push_back(static_cast<char>(kFormat));
    PutVarint(raw, r.simVersion);
    PutVarint(raw, r.seed);
    PutBytes(raw, r.seedTicket);
    const auto uid = Uuid::Parse(r.installUid);
    // Decoding rebuilds a packed id through ToString, so only an id that prints back to the very
    // same text may be packed. Another spelling goes out as text and keeps its form.
    if (uid && uid->ToString() == r.installUid) {
        raw.push_back(static_cast<char>(kUidPacked));
        raw.append(reinterpret_cast<const char*>(uid->bytes().data()), uid->bytes().size());
    } else {
        raw.push_back(static_cast<char>(kUidText));
        PutBytes(raw, r.installUid);
    }
    PutVarint(raw, r.tapTicks.size());
    uint32_t previous = 0;
    // Taps at 10, 25 and 40 are written as 10, 15, 15: small gaps mostly fit one byte.
    for (size_t i = 0; i < r.tapTicks.size(); ++i) {
        // A tap at or before the previous one writes a zero gap (or a huge one), which the
        // reader refuses.
        PutVarint(raw, static_cast<uint32_t>(r.tapTicks[i] - previous));
        previous = r.tapTicks[i];
    }
    PutVarint(raw, r.pauses.size());
    previous = 0;
    // Pauses 100-160 and 200-230 become 100, 60, 40, 30. A begin before the previous end, or an
    // end before its begin, wraps to a gap so large that the decoder's sum passes UINT32_MAX and
    // is refused.
    for (const RunPause& p : r.pauses) {
        PutVarint(raw, static_cast<uint32_t>(p.beginTick - previous));
        PutVarint(raw, static_cast<uint32_t>(p.endTick - p.beginTick));
        previous = p.endTick;
    }
    // Zigzag keeps small negative scores short: 5 becomes 10 and -3 becomes 5.
    PutVarint(raw, (static_cast<uint64_t>(r.score) << 1) ^ static_cast<uint64_t>(r.score >> 63));
    PutVarint(raw, r.deathTick);
    return Base64Url(raw);
}

std::optional<RunRecord> DecodeRunRecord(std::string_view text) {
    if (text.empty() || text.size() > kRunRecordMaxText) return std::nullopt;
    const auto raw = FromBase64Url(text);
    if (!raw) return std::nullopt;
    Reader in(*raw);
    // An absent byte is an empty optional, which equals no value, so it fails here like a wrong
    // format.
    if (in.Byte() != kFormat) return std::nullopt;
    RunRecord r;
    const auto simVersion = in.Varint32();
    const auto seed = in.Varint();
    if (!simVersion || !seed || *seed > kRunRecordMaxSeed) return std::nullopt;
    r.simVersion = *simVersion;
    r.seed = *seed;
    auto ticket = in.Bytes(kRunRecordMaxField);
    if (!ticket) return std::nullopt;
    r.seedTicket = std::move(*ticket);
    const auto uidKind = in.Byte();
    if (uidKind == kUidPacked) {
        std::array<uint8_t, 16> bytes{};
        for (auto& b : bytes) {
            const auto v = in.Byte();
            if (!v) return std::nullopt;
            b = *v;
        }
        r.installUid = Uuid(bytes).ToString();
    } else if (uidKind == kUidText) {
        auto uid = in.Bytes(kRunRecordMaxField);
        if (!uid) return std::nullopt;
        r.installUid = std::move(*uid);
    } else {
        return std::nullopt;
    }
    const auto taps = in.Varint();
    // Every tap takes at least a byte, so a count beyond what is left is a lie.
    if (!taps || *taps > kRunRecordMaxTaps || *taps > in.Left()) return std::nullopt;
    r.tapTicks.reserve(*taps);
    // Summed in 64 bits so that passing the 32-bit range shows up instead of wrapping back to a
    // plausible tick.
    uint64_t tick = 0;
    for (uint64_t i = 0; i < *taps; ++i) {
        const auto gap = in.Varint32();
        // Only the first gap may be zero, since a run can open with a tap on tick 0.
        if (!gap || (i > 0 && *gap == 0)) return std::nullopt;
        tick += *gap;
        if (tick > UINT32_MAX) return std::nullopt;
        r.tapTicks.push_back(static_cast<uint32_t>(tick));
    }
    const auto pauses = in.Varint();
    // A pause takes at least two bytes, one for its gap and one for its length. Checking this
    // before the reserve keeps a false count from asking for much memory.
    if (!pauses || *pauses > kRunRecordMaxPauses || *pauses > in.Left() / 2) return std::nullopt;
    r.pauses.reserve(*pauses);
    tick = 0;
    for (uint64_t i = 0; i < *pauses; ++i) {
        const auto gap = in.Varint32();
        const auto length = in.Varint32();
        // Zero is allowed for both here, unlike for taps: a pause may be empty or start on the
        // tick where the last one ended.
        if (!gap || !length) return std::nullopt;
        const uint64_t begin = tick + *gap;
        const uint64_t end = begin + *length;
        if (end > UINT32_MAX) return std::nullopt;
        r.pauses.push_back({static_cast<uint32_t>(begin), static_cast<uint32_t>(end)});
        tick = end;
    }
    const auto score = in.Varint();
    const auto death = in.Varint32();
    // Leftover bytes are refused too, so nothing can ride along behind a record.
    if (!score || !death || !in.AtEnd()) return std::nullopt;
    // Undoes the zigzag: 5 gives 2 ^ -1 = -3, and 10 gives 5 ^ 0 = 5.
    r.score = static_cast<int64_t>(*score >> 1) ^ -static_cast<int64_t>(*score & 1);
    r.deathTick = *death;
    return r;
}

}  // namespace driftace
