/*
 * Turns the JSON text of a board into a LeaderboardResponse and back again. Reading starts in
 * TryReadFromJson, which parses the text and then pulls the fields out through small typed
 * readers. Those readers throw Malformed on a value they refuse, and the throw ends the whole
 * read, so a caller gets either a complete board or none. An absent or null field reads as zero or
 * empty text, except "t", which must be present. ToJson goes the other way and names the keys a
 * second time, so a new key has to be added on both sides.
 */
#include "wire/leaderboard.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

namespace driftace {
namespace {

using Json = nlohmann::json;

// Thrown inside the reader when a value breaks the reading rules; caught in TryReadFromJson.
struct Malformed {};

// A key set to null counts as missing, so callers have a single absent case to handle. The pointer
// refers into obj and must not outlive that document.
const Json* Member(const Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

// Integers come as JSON integers or as strings holding decimal integer text. A number written with
// a point or an exponent (2.0, 1e3) is not an integer text, and a value out of the field's range
// does not read either.
template <class I>
I IntegerOf(const Json& obj, const char* key) {
    const Json* v = Member(obj, key);
    if (!v) return 0;
    // is_number_integer() is also true for unsigned values, and the parser stores non-negative
    // literals as unsigned, so for parsed text this branch takes the negative ones.
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        const auto n = v->get<int64_t>();
        if (n < std::numeric_limits<I>::min() || n > std::numeric_limits<I>::max()) throw Malformed{};
        return static_cast<I>(n);
    }
    if (v->is_number_unsigned()) {
        const auto n = v->get<uint64_t>();
        // Casting the limit keeps the comparison unsigned. For int32_t, 2147483647 passes and
        // 2147483648 is Malformed instead of wrapping to a negative number.
        if (n > static_cast<uint64_t>(std::numeric_limits<I>::max())) throw Malformed{};
        return static_cast<I>(n);
    }
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        I n{};
        const auto res = std::from_chars(s.data(), s.data() + s.size(), n, 10);
        // The end pointer check refuses trailing characters such as "12a", and an overflow shows
        // up in ec. Empty text is refused too, although ReadInt32 would read it as 0.
        if (s.empty() || res.ec != std::errc() || res.ptr != s.data() + s.size()) throw Malformed{};
        return n;
    }
    throw Malformed{};
}

double DoubleOf(const Json& obj, const char* key) {
    const Json* v = Member(obj, key);
    if (!v) return 0;
    if (v->is_number()) return v->get<double>();
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        // ReadDouble gives 0 for empty text, so that case has to be refused before the call.
        if (s.empty()) throw Malformed{};
        auto d = DataHelperBase::ReadDouble(s);
        if (!d) throw Malformed{};
        return *d;
    }
    throw Malformed{};
}

// Texts come as strings, or as the text of a number or truth value.
std::string TextOf(const Json& obj, const char* key) {
    const Json* v = Member(obj, key);
    if (!v) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number() || v->is_boolean()) return v->dump();
    throw Malformed{};
}

// Decodes one UTF-8 sequence; returns the code point and advances `i`, or -1 when broken.
long CodePointAt(const std::string& s, size_t& i) {
    // The caller must keep i below s.size(). For the bytes C3 A9, 0xC3 >> 5 is 6, so the length is
    // 2, the code point is (0x03 << 6) | 0x29 = 0xE9, and i moves on by 2.
    const auto c = static_cast<unsigned char>(s[i]);
    int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return -1;
    long cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

// The board type: exactly one 16-bit character.
char16_t TypeOf(const Json& obj) {
    const Json* v = Member(obj, "t");
    if (!v) throw Malformed{};
    const std::string text = v->is_string()                        ? v->get<std::string>()
                             : (v->is_number() || v->is_boolean()) ? v->dump()
                                                                   : "";
    size_t i = 0;
    if (text.empty()) throw Malformed{};
    const long cp = CodePointAt(text, i);
    // One decoded character must use up the whole text: "w" ends at i = 1 of 1, while "wa" stops
    // at 1 of 2 and is refused. Code points above 0xFFFF would not fit in a char16_t.
    if (cp < 0 || cp > 0xFFFF || i != text.size()) throw Malformed{};
    return static_cast<char16_t>(cp);
}

// The board type as a one-character UTF-8 text (a lone surrogate comes out as broken bytes, which
// the JSON writer replaces).
std::string CharText(char16_t c) {
    std::string out;
    // A 16-bit value needs at most three bytes, so there is no four-byte case. 0x20AC becomes E2
    // 82 AC.
    const uint32_t cp = c;
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
    return out;
}

LeaderboardItem ItemOf(const Json& e) {
    // A throw from any row passes through to TryReadFromJson, so one bad row among those read
    // rejects the whole board.
    if (!e.is_object()) throw Malformed{};
    LeaderboardItem item;
    item.rank = IntegerOf<int32_t>(e, "r");
    item.logTimeStamp = DoubleOf(e, "d");
    item.leftInstallUid = TextOf(e, "iu");
    item.valueMajor = IntegerOf<int64_t>(e, "v");
    item.valueMinor = IntegerOf<int64_t>(e, "v2");
    item.userName = TextOf(e, "n");
    item.platform = IntegerOf<int32_t>(e, "p");
    item.checked = IntegerOf<int32_t>(e, "c") != 0;
    return item;
}

}  // namespace

LeaderboardRequest LeaderboardRequestHelper::CreateLeaderboardRequest(int32_t pGame, int32_t pMode, char16_t pType,
                                                                      double pDate) {
    LeaderboardRequest r;
    r.gameId = pGame;
    r.modeId = pMode;
    r.type = pType;
    r.date = pDate;
    r.status = LeaderboardRequest::Status::Pending;
    return r;
}

std::optional<LeaderboardResponse> LeaderboardResponseHelper::TryReadFromJson(std::string_view pJsonString,
                                                                              ReadError* error, Notes* notes) {
    auto fail = [&](ReadError e) -> std::optional<LeaderboardResponse> {
        if (error) *error = e;
        return std::nullopt;
    };
    // Reset first, so that a variable reused from an earlier failed read does not keep its old
    // reason.
    if (error) *error = ReadError::None;
    // Blank text has to be caught before parsing, because the parser would discard it and it would
    // be reported as Malformed.
    if (pJsonString.find_first_not_of(" \t\r\n") == std::string_view::npos) return fail(ReadError::NoDocument);
    // The final false turns parser exceptions off; text that is not JSON comes back as a discarded
    // value.
    const Json doc = Json::parse(pJsonString.begin(), pJsonString.end(), nullptr, false);
    if (doc.is_discarded() || doc.is_array()) return fail(ReadError::Malformed);
    if (!doc.is_object()) return fail(ReadError::NoDocument);
    try {
        LeaderboardResponse board;
        board.error = IntegerOf<int32_t>(doc, "err");
        board.gameId = IntegerOf<int32_t>(doc, "g");
        board.modeId = IntegerOf<int32_t>(doc, "m");
        board.message = TextOf(doc, "msg");
        board.modeText = TextOf(doc, "mt");
        board.timestampResponse = DoubleOf(doc, "tsr");
        board.duration = IntegerOf<int32_t>(doc, "d");
        board.type = TypeOf(doc);
        // A missing or null "i" leaves items unset, while "[]" gives a set but empty list. ToJson
        // keeps the two apart.
        if (const Json* items = Member(doc, "i")) {
            if (!items->is_array()) throw Malformed{};
            board.items.emplace();
            // With 1200 rows, 1000 are read and the note reports 1000 of 1200. A broken element
            // after the cut goes unnoticed, since ItemOf is not called on it.
            const size_t rows = std::min(items->size(), kMaxRows);
            board.items->reserve(rows);
            for (size_t i = 0; i < rows; ++i) board.items->push_back(ItemOf((*items)[i]));
            if (items->size() > rows && notes)
                notes->push_back("Leaderboard cut to its first " + std::to_string(rows) + " of " +
                                 std::to_string(items->size()) + " rows");
        }
        return board;
    } catch (const Malformed&) {
        return fail(ReadError::Malformed);
    } catch (const nlohmann::json::exception&) {
        return fail(ReadError::Malformed);
    }
}

LeaderboardResponse LeaderboardResponseHelper::getFromJson(std::string_view pJsonString) {
    // Neither an error nor a notes pointer is passed, so the caller learns nothing of why a board
    // is empty or that rows were cut.
    return TryReadFromJson(pJsonString).value_or(LeaderboardResponse{});
}

std::string LeaderboardResponseHelper::ToJson(const LeaderboardResponse& board) {
    Json doc = Json::object();
    doc["g"] = board.gameId;
    doc["m"] = board.modeId;
    doc["mt"] = board.modeText;
    doc["t"] = CharText(board.type);
    doc["d"] = board.duration;
    if (board.items) {
        Json items = Json::array();
        for (const auto& item : *board.items) {
            Json row{{"r", item.rank},        {"d", item.logTimeStamp}, {"iu", item.leftInstallUid},
                     {"v", item.valueMajor}, {"v2", item.valueMinor},  {"n", item.userName},
                     {"p", item.platform}};
            if (item.checked) row["c"] = 1;
            items.push_back(std::move(row));
        }
        doc["i"] = std::move(items);
    }
    doc["tsr"] = board.timestampResponse;
    doc["err"] = board.error;
    doc["msg"] = board.message;
    // The -1 gives compact output on one line, and the false leaves non-ASCII text as UTF-8. The
    // replace handler matters because the default one throws on broken UTF-8. Keys come out sorted
    // by name, not in the order assigned above.
    return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace driftace
