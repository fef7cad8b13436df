/*
 * Makes score records with their keyed hash, and turns them and the queue's wrapper around them
 * into record text and back. A new record has its values set first and is then hashed over them.
 * Reading splits the text into pairs and requires the numbers, install uid, hash and name to be
 * present. In a wrapper the record text is itself an escaped value, so its escapes are undone
 * before the inner pairs are read, and a separate path finds the name there by key or by position.
 * The run record is optional, travels in its own percent escapes and takes no part in the hash.
 */
#include "wire/score_data.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "wire/hash.h"
#include "wire/strings.h"

namespace driftace {
namespace {

// The record readers need every number present: an empty value is as bad as a missing one.
std::optional<int32_t> Int32Of(const KeyValueMap& items, std::string_view key) {
    auto v = DataHelperBase::Lookup(items, key);
    if (!v || v->empty()) return std::nullopt;
    return DataHelperBase::ReadInt32(*v);
}

std::optional<int64_t> Int64Of(const KeyValueMap& items, std::string_view key) {
    auto v = DataHelperBase::Lookup(items, key);
    if (!v || v->empty()) return std::nullopt;
    return DataHelperBase::ReadInt64(*v);
}

// Every field but the user name, from a parsed record.
std::optional<ScoreData> RecordWithoutName(const KeyValueMap& items) {
    // The name is left to the caller because its escapes may or may not have been undone already.
    // The type pair is not looked at, and an install uid or hash that is present but empty is
    // accepted.
    ScoreData d;
    auto game = Int32Of(items, ScoreDataKeys::game);
    auto mode = Int32Of(items, ScoreDataKeys::mode);
    auto major = Int64Of(items, ScoreDataKeys::valueMajor);
    auto minor = Int64Of(items, ScoreDataKeys::valueMinor);
    auto platform = Int32Of(items, ScoreDataKeys::platform);
    auto iu = DataHelperBase::Lookup(items, ScoreDataKeys::installUid);
    auto hash = DataHelperBase::Lookup(items, ScoreDataKeys::hash);
    if (!game || !mode || !major || !minor || !platform || !iu || !hash) return std::nullopt;
    d.game = *game;
    d.mode = *mode;
    d.valueMajor = *major;
    d.valueMinor = *minor;
    d.platform = *platform;
    d.installUid = *iu;
    d.hash = *hash;
    // Optional, so its absence does not fail the record.
    if (auto rr = DataHelperBase::Lookup(items, ScoreDataKeys::runRecord))
        d.runRecord = ScoreDataHelper::RunRecordFromValue(*rr);
    return d;
}

// The pairs of a record text that splits cleanly by its keys: every pair holds exactly one "=",
// every key is one of the record's and none repeats. Any name holding "=" or "," breaks one of
// these rules (the writer puts every key in every record), so a clean split reads the name whole.
std::optional<KeyValueMap> CleanRecordPairs(std::string_view text) {
    // A key added to the writer must be added here as well, or records carrying it will no longer
    // count as clean and will be read by position instead.
    static constexpr std::string_view known[] = {
        ScoreDataKeys::type,       ScoreDataKeys::game,       ScoreDataKeys::mode,
        ScoreDataKeys::valueMajor, ScoreDataKeys::valueMinor, ScoreDataKeys::installUid,
        ScoreDataKeys::userName,   ScoreDataKeys::hash,       ScoreDataKeys::platform,
        ScoreDataKeys::runRecord};
    KeyValueMap pairs;
    for (size_t start = 0;;) {
        // Without a further comma the pair runs to the end of the text. Empty text or a trailing
        // comma yields an empty pair, which has no "=" and is refused.
        const size_t end = std::min(text.find(',', start), text.size());
        const std::string_view pair = text.substr(start, end - start);
        const size_t eq = pair.find('=');
        if (eq == std::string_view::npos || pair.find('=', eq + 1) != std::string_view::npos) return std::nullopt;
        const std::string_view key = pair.substr(0, eq);
        if (std::find(std::begin(known), std::end(known), key) == std::end(known)) return std::nullopt;
        // emplace does not overwrite, so a repeated key shows as false. A name "a,g=5" brings in a
        // "g" of its own, and the record's real "g" then fails here.
        if (!pairs.emplace(std::string(key), std::string(pair.substr(eq + 1))).second) return std::nullopt;
        if (end == text.size()) break;
        start = end + 1;
    }
    return pairs;
}

}  // namespace

ScoreData ScoreDataHelper::CreateScoreData(int32_t pGame, std::string_view pUserName, int64_t pValueMajor,
                                           int64_t pValueMinor, int32_t pMode, const ScoreRecordOrigin& origin) {
    ScoreData d;
    PopulateScoreData(d, pGame, pUserName, pValueMajor, pValueMinor, pMode, origin);
    return d;
}

// The run record is not touched: a reused record keeps the one it had, and a new one has none.
void ScoreDataHelper::PopulateScoreData(ScoreData& pScoreData, int32_t pGame, std::string_view pUserName,
                                        int64_t pValueMajor, int64_t pValueMinor, int32_t pMode,
                                        const ScoreRecordOrigin& origin) {
    pScoreData.userName = std::string(pUserName);
    pScoreData.game = pGame;
    pScoreData.mode = pMode;
    pScoreData.valueMajor = pValueMajor;
    pScoreData.valueMinor = pValueMinor;
    pScoreData.installUid = origin.installUid;
    // The hash is computed from the record itself, so the name, game, mode and both values must be
    // set by now. The install uid and platform do not enter it; changing one of the hashed fields
    // later leaves the hash stale.
    pScoreData.hash = ComputeHash(pScoreData, origin.apiKey, origin.secret, DateText(origin.unixTime));
    pScoreData.platform = PLATFORM;
}

// Five bytes of hash at two hex digits each make the ten digits of the record's hash field.
std::string ScoreDataHelper::ComputeHash(const ScoreData& record, std::string_view pApiKey, std::string_view pSecret,
                                         std::string_view yymmdd) {
    return Strings::ByteArrayToHexString(Hash::GetHashString(HashInput(record, pApiKey, pSecret, yymmdd), 5));
}

// Maker and checker must build this text byte for byte alike, so labels and their order are fixed.
// With key K, secret S, game 1, mode 0, values 1200 and 0, name Bob and date 240131 it reads
// "0:K1:S2:13:04:12005:06:Bob7:240131". The name goes in unescaped, so a reader must restore it
// exactly before the hash can match.
std::string ScoreDataHelper::HashInput(const ScoreData& record, std::string_view pApiKey, std::string_view pSecret,
                                       std::string_view yymmdd) {
    std::string s;
    s.reserve(96 + record.userName.size());
    s += "0:";
    s += pApiKey;
    s += "1:";
    s += pSecret;
    s += "2:" + std::to_string(record.game);
    s += "3:" + std::to_string(record.mode);
    s += "4:" + std::to_string(record.valueMajor);
    s += "5:" + std::to_string(record.valueMinor);
    s += "6:";
    s += record.userName;
    s += "7:";
    s += yymmdd;
    return s;
}

std::string ScoreDataHelper::DateText(double unixSeconds) {
    using namespace std::chrono;
    // Out-of-range or broken clocks fall back to the epoch rather than overflow the conversion.
    const double s = std::isfinite(unixSeconds) && std::fabs(unixSeconds) < 1e13 ? std::floor(unixSeconds) : 0.0;
    // Rounding down, not toward zero, puts times before 1970 on the right day: -1 second falls on
    // 31 December 1969 and gives "691231".
    const sys_days day = floor<days>(sys_seconds(seconds(static_cast<long long>(s))));
    const year_month_day ymd{day};
    char buf[16];
    // The remainder of a negative year is negative, so 100 is added and the remainder taken again:
    // 2024 gives 24 and -5 gives 95. The year thus always fills two digits.
    std::snprintf(buf, sizeof buf, "%02d%02u%02u", ((static_cast<int>(ymd.year()) % 100) + 100) % 100,
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
    return buf;
}

std::string ScoreDataHelper::SerializeScoreData(const ScoreData& scoreData) {
    Writer w(ScoreData::type);
    // The order is relied on when reading: ReadUnescapedRecord expects the name straight after the
    // type and the install uid straight after the name. Moving either, or putting a free-text
    // value after the uid, breaks the reading by position.
    w.Escaped(ScoreDataKeys::userName, scoreData.userName)
        .Raw(ScoreDataKeys::installUid, scoreData.installUid)
        .Int(ScoreDataKeys::game, scoreData.game)
        .Int(ScoreDataKeys::mode, scoreData.mode)
        .Int(ScoreDataKeys::valueMajor, scoreData.valueMajor)
        .Int(ScoreDataKeys::valueMinor, scoreData.valueMinor)
        .Raw(ScoreDataKeys::hash, scoreData.hash)
        .Int(ScoreDataKeys::platform, scoreData.platform);
    if (!scoreData.runRecord.empty()) w.Raw(ScoreDataKeys::runRecord, RunRecordValue(scoreData.runRecord));
    return std::move(w).Text();
}

std::string ScoreDataHelper::RunRecordValue(std::string_view runRecord) {
    // Neither "%" nor a pair separator may join this set, or the value could no longer be split
    // off and reversed. Text from EncodeRunRecord uses letters, digits, "-" and "_" alone, so it
    // passes through without growing.
    static constexpr std::string_view kept = "-_.~:;/+*!";
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(runRecord.size() + runRecord.size() / 4);
    for (const char ch : runRecord) {
        // Unsigned, because a negative char shifted right would index before the start of hex.
        const auto c = static_cast<unsigned char>(ch);
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            kept.find(ch) != std::string_view::npos) {
            out += ch;
        } else {
            out += '%';
            // High half first: "=" is 0x3D and comes out as "%3D".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string ScoreDataHelper::RunRecordFromValue(std::string_view value) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        return -1;
    };
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        // Both digits must lie inside the text, so a "%" or "%4" at the very end is copied as it
        // stands.
        if (value[i] == '%' && i + 2 < value.size()) {
            const int hi = digit(value[i + 1]), lo = digit(value[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Steps over the two digits; the loop's own increment passes the "%". Decoded
                // bytes are not read again, so "%2541" gives "%41" and not "A".
                i += 2;
                continue;
            }
        }
        out += value[i];
    }
    return out;
}

std::optional<ScoreData> ScoreDataHelper::DeserializeScoreData(std::string_view pScoreDataString, Notes* notes) {
    auto items = Strings::keyValueParse(pScoreDataString, ',', notes);
    if (!items) return std::nullopt;
    return getFromNameValueCollection(*items);
}

std::optional<ScoreData> ScoreDataHelper::getFromNameValueCollection(const KeyValueMap& items) {
    auto d = RecordWithoutName(items);
    auto name = Lookup(items, ScoreDataKeys::userName);
    if (!d || !name) return std::nullopt;
    // Only the name is unescaped, since the writer escapes it alone and sends the uid and hash out
    // raw.
    d->userName = Strings::decodeDataValues(*name);
    return d;
}

std::optional<ScoreData> ScoreDataHelper::ReadUnescapedRecord(std::string_view text, Notes* notes) {
    // By its keys first, so that a record written with its pairs in another order reads too.
    if (auto pairs = CleanRecordPairs(text)) {
        auto d = RecordWithoutName(*pairs);
        auto name = Lookup(*pairs, ScoreDataKeys::userName);
        // A clean split that still lacks a field or holds a bad number is not final; the reading
        // by position gets its turn.
        if (d && name) {
            d->userName = std::move(*name);  // escapes already undone
            return d;
        }
    }
    // The writer lays a record out as "t=r,n=" NAME ",iu=" ... and nothing after the name can
    // hold "," (uid, numbers, hex), so the last ",iu=" ends the name whatever the name holds.
    constexpr std::string_view head = "t=r,n=";
    constexpr std::string_view nameEnd = ",iu=";
    // In "t=r,n=a,b=c,iu=U,g=1" the unknown key "b" rules out the clean split. The last ",iu="
    // then stands at 11, and what lies between it and the six-character head is the name "a,b=c".
    // An empty name puts it at 6, right behind the head, which is accepted.
    const size_t end = text.rfind(nameEnd);
    if (text.substr(0, head.size()) != head || end == std::string_view::npos || end < head.size()) {
        auto items = Strings::keyValueParse(text, ',', notes);
        if (!items) return std::nullopt;
        return getFromNameValueCollection(*items);
    }
    // Starts past the comma, at "iu=", so the name never reaches the pair parser and cannot upset
    // it.
    auto items = Strings::keyValueParse(text.substr(end + 1), ',', notes);
    if (!items) return std::nullopt;
    auto d = RecordWithoutName(*items);
    if (!d) return std::nullopt;
    // Taken as it stands: its escapes are already undone, and decoding again would alter a name
    // that holds something looking like an escape.
    d->userName = std::string(text.substr(head.size(), end - head.size()));
    return d;
}

std::string BulkDeliveryWrapperHelper::SerializeWithScoreData(const BulkDeliveryWrapper<ScoreData>& bdw) {
    // Works on a copy, so the payload can be written without its run record while the caller's
    // wrapper keeps it.
    ScoreData payload = bdw.o;
    payload.runRecord.clear();
    Writer w(BulkDeliveryWrapper<ScoreData>::type);
    w.Raw(BulkDeliveryWrapperKeys::uid, bdw.uid.ToString())
        .Int(BulkDeliveryWrapperKeys::status, static_cast<int>(bdw.status))
        .Double(BulkDeliveryWrapperKeys::timestamp, bdw.timestamp)
        .Escaped(BulkDeliveryWrapperKeys::obj, ScoreDataHelper::SerializeScoreData(payload));
    // Read from bdw.o, because the payload's copy was cleared above.
    if (!bdw.o.runRecord.empty())
        w.Raw(ScoreDataKeys::runRecord, ScoreDataHelper::RunRecordValue(bdw.o.runRecord));
    return std::move(w).Text();
}

std::optional<BulkDeliveryWrapper<ScoreData>> BulkDeliveryWrapperHelper::DeserializeWithScoreData(std::string_view data,
                                                                                                  Notes* notes) {
    if (data.empty()) return std::nullopt;
    auto items = Strings::keyValueParse(data, ',', notes);
    if (!items) return std::nullopt;

    BulkDeliveryWrapper<ScoreData> w;
    // Id and status are taken together or not at all: a good id beside an unreadable status is
    // dropped too, so the wrapper never holds half of the pair.
    bool idsOk = false;
    if (auto u = Lookup(*items, BulkDeliveryWrapperKeys::uid)) {
        if (auto uid = Uuid::Parse(*u)) {
            auto s = Lookup(*items, BulkDeliveryWrapperKeys::status);
            std::optional<int32_t> status;
            if (s && !s->empty()) status = ReadInt32(*s);
            if (status) {
                w.uid = *uid;
                w.status = static_cast<BulkDeliveryWrapperStatus>(*status);
                idsOk = true;
            }
        }
    }
    // Only a note, not a failure: the score inside can still be read and is worth keeping without
    // its id.
    if (!idsOk && notes) notes->push_back("There was an error parsing dbw");

    auto p = Lookup(*items, BulkDeliveryWrapperKeys::timestamp);
    // Unlike the id, the time has no fallback, so without it the whole wrapper is refused.
    if (!p || p->empty()) return std::nullopt;
    auto ts = ReadDouble(*p);
    if (!ts) return std::nullopt;
    w.timestamp = *ts;

    auto o = Lookup(*items, BulkDeliveryWrapperKeys::obj);
    if (!o) return std::nullopt;
    // One layer of escapes comes off here, which is why the payload goes to the reader for
    // unescaped text and not to DeserializeScoreData.
    auto record = ScoreDataHelper::ReadUnescapedRecord(Strings::decodeDataValues(*o), notes);
    if (!record) return std::nullopt;
    w.o = std::move(*record);
    // Runs after the payload has been moved in, which would otherwise overwrite it. A run record
    // beside the payload replaces one read from inside; without the pair, the payload's own value
    // stands.
    if (auto rr = Lookup(*items, ScoreDataKeys::runRecord)) w.o.runRecord = ScoreDataHelper::RunRecordFromValue(*rr);
    return w;
}

}  // namespace driftace
