/*
 * Turns what the game posts into records ready to store, and stored rows into the JSON it reads.
 * checkScore() parses the text, proves its keyed hash and then tests it against the app's lists
 * and ranges; checkTracking() decrypts, lets the "t" field pick a reader and flattens the result
 * into named texts. Both stop at the first failure with a refusal and a reason, and both give an
 * accepted record a key that does not depend on when it arrived. boardJson() and boardErrorJson()
 * fill a response of the wire library, which writes it out. Nothing is kept between calls.
 */
#include "server/records.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "wire/encryption.h"
#include "wire/leaderboard.h"
#include "wire/name_rules.h"
#include "wire/record_helpers.h"
#include "wire/score_data.h"
#include "wire/strings.h"

namespace driftace::server {
namespace {

constexpr size_t kMaxNameCodePoints = 64;
constexpr size_t kMaxUidLength = 64;
// Every text of a tracking record (package and version names, device model, location, ...).
constexpr size_t kMaxFieldCodePoints = 256;
// The game counts its scores in 32 bits.
constexpr int64_t kMaxScore = 2147483647;
constexpr int32_t kMaxScreenPixels = 100000;  // also the bound of a density in dots per inch

// Two lowercase digits for each byte, the high half first: 0xAF becomes "af", and the 32 bytes of
// a SHA-256 become 64 characters.
std::string sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), digest, &n, EVP_sha256(), nullptr);
    static constexpr const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (unsigned i = 0; i < n; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Characters that change how the text around them shows without showing themselves: the
// bidirectional embeddings, overrides and isolates, and the zero-width ones. A name holding them can
// pose as another or reverse its neighbours on a board.
bool invisibleFormatting(uint32_t cp) {
    // The first range also holds U+200D, the zero-width joiner, so a text with a joined emoji
    // sequence is refused as well.
    return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2069) ||
           cp == 0xFEFF || cp == 0x180E || cp == 0x061C;
}

// Valid UTF-8 (no overlong forms, no surrogates), at most `maxCodePoints`, no control characters
// (C0, DEL, C1), no invisible formatting characters.
bool acceptableName(std::string_view s, size_t maxCodePoints) {
    size_t count = 0;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t len;
        // The lead byte gives the length and the top bits, and each following byte adds six more.
        // For C3 A9, cp starts as 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else
            return false;
        // A sequence cut short by the end of the text is refused before the missing bytes would be
        // read.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by length: the smallest code point that needs so many bytes. C0 80 decodes to 0
        // from two bytes, which is below 0x80, so this overlong form is refused.
        const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || invisibleFormatting(cp)) return false;
        i += len;
        // The limit is in code points, not bytes: at 256, a text of four-byte characters may take
        // up 1024 bytes.
        if (++count > maxCodePoints) return false;
    }
    return true;
}

// Record keys made from uids: printable ASCII without blanks, bounded.
bool acceptableUid(std::string_view s) {
    // A byte of 128 or more fails whether char is signed or not: as a negative value it is not
    // above the blank, as a positive one it is not below 127.
    return !s.empty() && s.size() <= kMaxUidLength &&
           std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127; });
}

// The ids the game makes: 32 lowercase hexadecimal digits in groups 8-4-4-4-12 joined by "-".
bool gameId(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Up to 15 significant digits without trailing zeros: 420.0 gives "420" and 0.1 gives "0.1", where
// std::to_string would pad to six decimals.
std::string doubleText(double v) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15g", v);
    return buf;
}

template <typename T>
bool contains(const std::vector<T>& list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool isInstallUid(std::string_view s) { return gameId(s); }

// The hash is tested before the game, mode, score, name and uid, so the more telling reasons go
// only to a sender whose record matched it. Keep new checks on the contents below that point.
ScoreCheck checkScore(std::string_view body, const AppSettings& app, double now) {
    ScoreCheck out;
    // Returns a copy of `out` with the score still empty, since out.score is filled only at the
    // very end. Callers can therefore take an empty score as the sign of a refusal.
    const auto fail = [&](Refusal refusal, std::string reason) {
        out.refusal = refusal;
        out.reason = std::move(reason);
        return out;
    };
    // A text that does not split into pairs and one whose fields cannot be read end in the same
    // refusal.
    const auto items = Strings::keyValueParse(body, ',');
    std::optional<ScoreData> record = items ? ScoreDataHelper::getFromNameValueCollection(*items) : std::nullopt;
    if (!record) return fail(Refusal::BadRecord, "unreadable score record");
    // The game hashes the name as the player typed it and escapes only "=", "," and "|"; a name
    // that holds the text "%3D" itself is sent as typed, and only the name as sent matches then.
    std::vector<std::string> names = {record->userName};
    // When both spellings are equal there is just one candidate, which spares a second round of
    // hashes. Otherwise the name as read is tried first and the name as sent second.
    if (const std::string& sent = items->find(ScoreDataKeys::userName)->second; sent != record->userName) {
        names.push_back(sent);
    }
    // The hash carries the UTC date the record was made on; a queued score may arrive days later.
    bool matched = false;
    // The loop writes each candidate into the record because the hash is computed over it. On a
    // match it leaves that spelling there, and the name check, the key and the stored score below
    // all use it.
    for (const std::string& name : names) {
        record->userName = name;
        // Ten dates for each name, so at most 20 hashes for a record with two spellings. With
        // `now` on 10 March these are 2 March to 11 March; the search ends at the first match.
        for (int day = -8; day <= 1 && !matched; ++day) {
            const std::string expected = ScoreDataHelper::ComputeHash(*record, app.apiKey, app.secret,
                                                                      ScoreDataHelper::DateText(now + day * 86400.0));
            // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes
            // from both sides. Its running time does not tell how many leading characters were
            // right, which an ordinary comparison could.
            matched = expected.size() == record->hash.size() &&
                      CRYPTO_memcmp(expected.data(), record->hash.data(), expected.size()) == 0;
        }
        if (matched) break;
    }
    if (!matched) return fail(Refusal::BadHash, "hash does not match");
    if (!contains(app.games, record->game)) return fail(Refusal::UnknownGame, "unknown game");
    if (!contains(app.modes, record->mode)) return fail(Refusal::UnknownMode, "unknown mode");
    if (record->valueMajor < 0 || record->valueMinor < 0) return fail(Refusal::NegativeScore, "negative score");
    if (record->valueMajor > kMaxScore || record->valueMinor > kMaxScore) {
        return fail(Refusal::ScoreOutOfRange, "score above 2147483647");
    }
    if (const NameProblem problem = NameRules::Check(record->userName, kMaxNameCodePoints);
        problem != NameProblem::None) {
        return fail(Refusal::BadName, problem == NameProblem::TooLong ? std::string("name over 64 characters")
                                                                      : std::string(NameRules::Reason(problem)));
    }
    if (!gameId(record->installUid)) return fail(Refusal::BadUid, "install uid is not a lowercase GUID");

    out.runRecord = record->runRecord;
    StoredScore s;
    // The canonical text (re-written from the fields) so that spellings of one record share a key.
    // The run record stays out of it: a post with and without one is the same score.
    ScoreData canonical = *record;
    canonical.runRecord.clear();
    // The arrival time is no part of the key, so the same record posted again a day later gets the
    // same key although its logTime and week are taken anew.
    s.key = sha256Hex(ScoreDataHelper::SerializeScoreData(canonical));
    s.game = record->game;
    s.mode = record->mode;
    s.valueMajor = record->valueMajor;
    s.valueMinor = record->valueMinor;
    s.installUid = record->installUid;
    s.userName = record->userName;
    s.platform = record->platform;
    // Time and week come from the arrival, not from the date that matched the hash. A score made
    // on a Sunday and received on the Monday counts in the new ISO week.
    s.logTime = now;
    s.week = isoWeekKey(now);
    out.score = std::move(s);
    return out;
}

// Each branch below reads its own record kind and fills `r`, `ownUid`, `canonical` and the fields;
// the checks common to all kinds follow once after the branches. A new kind has to set the same
// four, and call screen() or zone() for the numbers it carries.
TrackingCheck checkTracking(std::span<const uint8_t> body, const AppSettings& app, double now) {
    TrackingCheck out;
    const auto fail = [&](Refusal refusal, std::string reason) {
        out.refusal = refusal;
        out.reason = std::move(reason);
        return out;
    };
    const auto key = Encryption::getKeyBytes(app.apiKey, app.secret);
    const std::optional<ByteArray> plain = Encryption::DecryptBytes(body, key);
    if (!plain) return fail(Refusal::DecryptFailed, "body does not decrypt");
    const std::string text(plain->begin(), plain->end());
    // Parsed once: the type picks the reader, which then takes its fields from the same map.
    const auto map = Strings::keyValueParse(text);
    if (!map) return fail(Refusal::BadRecord, "unreadable record");
    const auto type = map->find("t");
    if (type == map->end()) return fail(Refusal::BadRecord, "record without a type");

    TrackingRecord r;
    r.receivedTime = now;
    std::string ownUid;
    std::string canonical;
    // Refers into `r`, so it must not be used once `r` has been moved into the result.
    auto& f = r.fields;
    // The branches only note a bad number here. It is reported after the uid and text checks, so a
    // record with several faults is refused for its uid or text first.
    bool numbersInRange = true;
    // Each call is joined to the earlier result, so a flag once false stays false. A width of 0
    // passes; -1 and 100001 do not.
    const auto screen = [&](int32_t width, int32_t height, double dpi) {
        numbersInRange = numbersInRange && width >= 0 && width <= kMaxScreenPixels && height >= 0 &&
                         height <= kMaxScreenPixels && std::isfinite(dpi) && dpi >= 0 && dpi <= kMaxScreenPixels;
    };
    // Offsets from UTC run from -12 to +14 hours; a day either way is plainly wrong.
    const auto zone = [&](int32_t minutes) { numbersInRange = numbersInRange && minutes >= -1440 && minutes <= 1440; };
    if (type->second == AppInstallData::type) {
        const auto d = AppInstallDataHelper::getFromNameValueCollection(*map);
        if (!d) return fail(Refusal::BadRecord, "unreadable install record");
        r.kind = TrackingKind::Install;
        r.installUid = d->installUid;
        ownUid = d->installUid;  // one install record per install
        canonical = AppInstallDataHelper::SerializeData(*d);
        screen(d->screenWidth, d->screenHeight, d->screenDpi);
        using K = AppInstallDataKeys;
        // Stored under the wire format's own key names with the numbers as text, so one container
        // serves all four kinds and the text check below reaches every value.
        f = {{std::string(K::installUid), d->installUid},
             {std::string(K::packageName), d->packageName},
             {std::string(K::appVersionName), d->appVersionName},
             {std::string(K::platformId), std::to_string(d->platformId)},
             {std::string(K::sdkVersionCode), std::to_string(d->sdkVersionCode)},
             {std::string(K::screenWidth), std::to_string(d->screenWidth)},
             {std::string(K::screenHeight), std::to_string(d->screenHeight)},
             {std::string(K::screenDpi), doubleText(d->screenDpi)},
             {std::string(K::deviceModel), d->deviceModel},
             {std::string(K::deviceUniqueIdentifier), d->deviceUniqueIdentifier},
             {std::string(K::operatingSystem), d->operatingSystem},
             {std::string(K::engineVersion), d->engineVersion},
             {std::string(K::location), d->location},
             {std::string(K::language), d->language}};
    } else if (type->second == AppSessionData::type) {
        const auto d = AppSessionDataHelper::getFromNameValueCollection(*map);
        if (!d) return fail(Refusal::BadRecord, "unreadable session record");
        r.kind = TrackingKind::Session;
        r.installUid = d->installUid;
        // Keyed by the session, not the install, so one install can have many sessions while a
        // repeated post of one session keeps its key.
        ownUid = d->sessionUid;
        canonical = AppSessionDataHelper::SerializeData(*d);
        zone(d->timeZoneOffsetMin);
        using K = AppSessionDataKeys;
        f = {{std::string(K::installUid), d->installUid},
             {std::string(K::sessionUid), d->sessionUid},
             {std::string(K::packageName), d->packageName},
             {std::string(K::platformId), std::to_string(d->platformId)},
             {std::string(K::timeZoneOffsetMin), std::to_string(d->timeZoneOffsetMin)},
             {std::string(K::appVersionName), d->appVersionName},
             {std::string(K::location), d->location}};
    } else if (type->second == AppUpdateData::type) {
        const auto d = AppUpdateDataHelper::getFromNameValueCollection(*map);
        if (!d) return fail(Refusal::BadRecord, "unreadable update record");
        r.kind = TrackingKind::Update;
        r.installUid = d->installUid;
        // One update record per install and version it moved to.
        if (!d->installUid.empty()) ownUid = d->installUid + "/" + d->appVersionName;
        // The install uid and the "/" take 37 of the 64 characters acceptableUid() allows. With a
        // version name over 27 characters, or one with a blank in it, the record is keyed by the
        // hash of this text instead.
        canonical = AppUpdateDataHelper::SerializeData(*d);
        using K = AppUpdateDataKeys;
        f = {{std::string(K::installUid), d->installUid},
             {std::string(K::packageName), d->packageName},
             {std::string(K::platformId), std::to_string(d->platformId)},
             {std::string(K::appVersionName), d->appVersionName},
             {std::string(K::sdkVersionCode), std::to_string(d->sdkVersionCode)},
             {std::string(K::operatingSystem), d->operatingSystem},
             {std::string(K::engineVersion), d->engineVersion}};
    } else if (type->second == AdSessionData::type) {
        const auto d = AdSessionDataHelper::getFromNameValueCollection(*map);
        if (!d) return fail(Refusal::BadRecord, "unreadable ad session record");
        r.kind = TrackingKind::AdSession;
        r.installUid = d->installUid;
        // The ad session's own uid, not the install's, so that several ad sessions of one install
        // stay separate records.
        ownUid = d->adSessionUid;
        canonical = AdSessionDataHelper::SerializeData(*d);
        screen(d->screenWidth, d->screenHeight, d->screenDpi);
        zone(d->timeZoneOffsetMin);
        using K = AdSessionDataKeys;
        f = {{std::string(K::installUid), d->installUid},
             {std::string(K::adSessionUid), d->adSessionUid},
             {std::string(K::packageName), d->packageName},
             {std::string(K::platformId), std::to_string(d->platformId)},
             {std::string(K::sdkVersionCode), std::to_string(d->sdkVersionCode)},
             {std::string(K::internetReachability), std::to_string(d->internetReachability)},
             {std::string(K::timeZoneOffsetMin), std::to_string(d->timeZoneOffsetMin)},
             {std::string(K::appVersionName), d->appVersionName},
             {std::string(K::language), d->language},
             {std::string(K::location), d->location},
             {std::string(K::screenWidth), std::to_string(d->screenWidth)},
             {std::string(K::screenHeight), std::to_string(d->screenHeight)},
             {std::string(K::screenDpi), doubleText(d->screenDpi)},
             {std::string(K::deviceModel), d->deviceModel},
             {std::string(K::deviceUniqueIdentifier), d->deviceUniqueIdentifier},
             {std::string(K::operatingSystem), d->operatingSystem},
             {std::string(K::engineVersion), d->engineVersion}};
    } else {
        return fail(Refusal::BadRecord, "unknown record type");
    }
    if (!gameId(r.installUid)) return fail(Refusal::BadUid, "install uid is not a lowercase GUID");
    // Updates are left out because their `ownUid` is an install uid joined to a version, which is
    // no GUID. The other kinds have passed gameId() after this, so only an update can still fall
    // back to a content hash as its key.
    if ((r.kind == TrackingKind::Session || r.kind == TrackingKind::AdSession) && !gameId(ownUid)) {
        return fail(Refusal::BadUid, "session uid is not a lowercase GUID");
    }
    // An empty value passes. The first bad field ends the check and is named in the reason, but
    // its value is not repeated there.
    for (const auto& [key, value] : f) {
        if (!acceptableName(value, kMaxFieldCodePoints)) {
            return fail(Refusal::BadField,
                        "field " + key + " over 256 characters, not UTF-8 or with control characters");
        }
    }
    if (!numbersInRange) return fail(Refusal::BadField, "a screen size, density or time zone out of range");
    // A record without a uid of its own is keyed by its content, so a resend still counts once.
    r.key = acceptableUid(ownUid) ? ownUid : "sha256:" + sha256Hex(canonical);
    out.record = std::move(r);
    return out;
}

namespace {
// A mode without a name still gets a readable text: 7 gives "Mode 7".
std::string modeText(int32_t mode) {
    switch (mode) {
        case 1: return "Easy";
        case 2: return "Medium";
        case 3: return "Hard";
        default: return "Mode " + std::to_string(mode);
    }
}
}  // namespace

// Rows keep the order and the ranks they come with; nothing is sorted or numbered here, so the
// caller has to pass them as they should appear.
std::string boardJson(const BoardHeader& header, const std::vector<BoardRow>& rows) {
    LeaderboardResponse board;
    board.gameId = header.game;
    board.modeId = header.mode;
    board.modeText = modeText(header.mode);
    board.type = static_cast<char16_t>(header.type);
    board.duration = header.weeksBack;
    board.timestampResponse = header.time;
    // Creates the list even when there are no rows, so an empty board has a list without entries
    // while an error answer has no list at all.
    auto& items = board.items.emplace();
    items.reserve(rows.size());
    for (const auto& row : rows) {
        LeaderboardItem item;
        item.rank = row.rank;
        item.logTimeStamp = row.logTime;
        // Only the first 8 characters of the install uid go out, which is the first group of the
        // GUID; the full uid stays out of the board.
        item.leftInstallUid = Strings::left(row.installUid, 8);
        item.valueMajor = row.valueMajor;
        item.valueMinor = row.valueMinor;
        item.userName = row.userName;
        item.platform = row.platform;
        item.checked = row.checked;
        item.localSeed = row.localSeed;
        items.push_back(std::move(item));
    }
    return LeaderboardResponseHelper::ToJson(board);
}

// Leaves `items` unset and fills only the type, time, code and message; game, mode and duration
// keep the defaults of the response.
std::string boardErrorJson(int err, std::string_view message, double time) {
    LeaderboardResponse board;
    board.type = u'a';
    board.timestampResponse = time;
    board.error = err;
    board.message = std::string(message);
    return LeaderboardResponseHelper::ToJson(board);
}

}  // namespace driftace::server
