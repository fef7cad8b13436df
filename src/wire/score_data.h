// The score record of one finished run, its keys, and the serialisers of the record text that a
// score post carries and of the queued-score wrapper text under which the queue is stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/data/bulk_delivery_wrapper.h"
#include "wire/data_helper_base.h"

namespace driftace {

struct ScoreData {
    static constexpr std::string_view type = "r";
    int32_t game = 0;
    int32_t mode = 0;
    int64_t valueMajor = 0;
    int64_t valueMinor = 0;
    std::string installUid;
    std::string userName;
    std::string hash;  // 10 upper-case hex digits, made once when the record is populated
    int32_t platform = 0;
    // The encoded run record that replays this score; empty when none goes with it. It rides
    // beside the record's pairs and never enters the hash or the stored score's identity.
    std::string runRecord;
    bool operator==(const ScoreData&) const = default;
};

struct ScoreDataKeys {
    static constexpr std::string_view type = "t";
    static constexpr std::string_view game = "g";
    static constexpr std::string_view mode = "m";
    static constexpr std::string_view valueMajor = "v";
    static constexpr std::string_view valueMinor = "v2";
    static constexpr std::string_view installUid = "iu";
    static constexpr std::string_view userName = "n";
    static constexpr std::string_view hash = "h";
    static constexpr std::string_view platform = "p";
    static constexpr std::string_view runRecord = "rr";
};

// Who makes a score record and when: the tracking credentials that key its hash, the install uid
// it carries, and the Unix time whose UTC date enters the hash.
struct ScoreRecordOrigin {
    std::string apiKey;
    std::string secret;
    std::string installUid;
    double unixTime = 0;
};

class ScoreDataHelper : public DataHelperBase {
public:
    // The platform number every record carries.
    static constexpr int32_t PLATFORM = 1;

    // A new record filled by PopulateScoreData. The mode comes last.
    static ScoreData CreateScoreData(int32_t pGame, std::string_view pUserName, int64_t pValueMajor,
                                     int64_t pValueMinor, int32_t pMode, const ScoreRecordOrigin& origin);
    // Fills every field: the values as passed, the origin's install uid, the keyed hash over the
    // values and the UTC date of the origin's time, platform 1.
    static void PopulateScoreData(ScoreData& pScoreData, int32_t pGame, std::string_view pUserName, int64_t pValueMajor,
                                  int64_t pValueMinor, int32_t pMode, const ScoreRecordOrigin& origin);
    // The hash input of a record made on the UTC date `yymmdd` (six digits) under these credentials.
    static std::string HashInput(const ScoreData& record, std::string_view pApiKey, std::string_view pSecret,
                                 std::string_view yymmdd);
    // The record's hash as it would have been made on that date: 10 upper-case hex digits. A
    // receiver checks a record by comparing its `hash` with this for the dates it accepts.
    static std::string ComputeHash(const ScoreData& record, std::string_view pApiKey, std::string_view pSecret,
                                   std::string_view yymmdd);
    // The UTC date of a Unix time as "yyMMdd".
    static std::string DateText(double unixSeconds);

    // t=r,n=<name escaped>,iu=..,g=..,m=..,v=..,v2=..,h=..,p=.. and, when the record carries a
    // run record, ",rr=" + RunRecordValue(it) last (readers that do not know the key skip it).
    static std::string SerializeScoreData(const ScoreData& scoreData);
    // nullopt when the text does not parse or a key or number is missing or bad.
    static std::optional<ScoreData> DeserializeScoreData(std::string_view pScoreDataString, Notes* notes = nullptr);
    static std::optional<ScoreData> getFromNameValueCollection(const KeyValueMap& items);
    // Reads a record text in which the user name's escapes have already been undone (the payload of
    // a stored wrapper). By its keys first, in any order, when every pair splits cleanly; else the
    // name is taken whole from between "n=" and the last ",iu=", so a name holding "=" or ","
    // comes back as it was made; else the plain reader.
    static std::optional<ScoreData> ReadUnescapedRecord(std::string_view text, Notes* notes = nullptr);

    // A run record as a pair value: every byte outside letters, digits and "-_.~:;/+*!" becomes
    // "%" and two upper-case hex digits, so the value holds no "=", ",", "|", "&" or "%" of its
    // own and passes unchanged through the record escapes.
    static std::string RunRecordValue(std::string_view runRecord);
    // The reverse; a "%" not followed by two hex digits stays as it is.
    static std::string RunRecordFromValue(std::string_view value);
};

// The wrapper text of a queued score: t=w,u=<id>,s=<status>,p=<queued at>,o=<record text escaped>
// and, when the score carries a run record, ",rr=" + RunRecordValue(it) beside the payload (not
// inside it, where the payload's unescaping would undo the value's escapes).
class BulkDeliveryWrapperHelper : public DataHelperBase {
public:
    static std::string SerializeWithScoreData(const BulkDeliveryWrapper<ScoreData>& bdw);
    // nullopt for an empty or unparsable text, a missing or bad time, or a payload that is not a
    // score record. A missing or bad id or status leaves the note "There was an error parsing
    // dbw", the empty id and Pending. The payload's user name comes back whole (see
    // ScoreDataHelper::ReadUnescapedRecord).
    static std::optional<BulkDeliveryWrapper<ScoreData>> DeserializeWithScoreData(std::string_view data,
                                                                                  Notes* notes = nullptr);
};

}  // namespace driftace
