// The board JSON of the score server: one row, one board, the reader that the game uses on an
// answer and the writer that produces exactly the keys and types the reader reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/data_helper_base.h"

namespace driftace {

// One row of a board.
struct LeaderboardItem {
    // Rank of rows that this device appended itself (not ranked by the server).
    static constexpr int32_t UNRANKED = 2147483647;

    int32_t rank = 0;            // "r"
    double logTimeStamp = 0;     // "d": Unix seconds at which the score was logged
    std::string leftInstallUid;  // "iu": first 8 characters of the poster's install uid
    int64_t valueMajor = 0;      // "v": the score
    int64_t valueMinor = 0;      // "v2"
    std::string userName;        // "n"
    int32_t platform = 0;        // "p"
    // "c": 1 when the server replayed the run behind the score; written only then, so a board of
    // unchecked rows reads as before and readers that do not know the key skip it.
    bool checked = false;
    bool operator==(const LeaderboardItem&) const = default;
};

// One board: 'w' weekly or 'a' all-time, `duration` weeks back from the current one.
struct LeaderboardResponse {
    int32_t gameId = 0;                                 // "g"
    int32_t modeId = 0;                                 // "m"
    std::string modeText;                               // "mt"
    char16_t type = 0;                                  // "t"
    int32_t duration = 0;                               // "d"
    std::optional<std::vector<LeaderboardItem>> items;  // "i": server rows, then merged rows
    double timestampResponse = 0;                       // "tsr"
    int32_t error = 0;                                  // "err"
    std::string message;                                // "msg"
    bool operator==(const LeaderboardResponse&) const = default;
};

// A request for a board as a record. Nothing in the game makes or reads one.
struct LeaderboardRequest {
    enum class Status : int32_t { Pending = 0, Succeeded = 1, Failed = 2 };
    int32_t gameId = 0;
    int32_t modeId = 0;
    char16_t type = 0;
    double date = 0;  // Unix seconds
    Status status = Status::Pending;
};

class LeaderboardRequestHelper : public DataHelperBase {
public:
    static LeaderboardRequest CreateLeaderboardRequest(int32_t pGame, int32_t pMode, char16_t pType, double pDate);
};

class LeaderboardResponseHelper : public DataHelperBase {
public:
    // Why a body gave no board.
    enum class ReadError { None, NoDocument, Malformed };
    static constexpr size_t kMaxRows = 1000;

    // The board of a score server answer. A body with no JSON object or array in it (empty, blank,
    // a bare value) gives nullopt with NoDocument; a body the reading rules reject (not JSON, an
    // array at the top, an item that is not an object, a missing "t" or one that is not exactly
    // one character, a number that does not read) gives nullopt with Malformed.
    // At most kMaxRows rows are read (the rest are not looked at, and `notes` says so): a board is
    // drawn every frame, and no view shows more.
    static std::optional<LeaderboardResponse> TryReadFromJson(std::string_view pJsonString, ReadError* error = nullptr,
                                                              Notes* notes = nullptr);
    // The same, never none: a body that gives no board reads as the empty board (every number 0,
    // texts empty, no items, type 0). The fetch uses TryReadFromJson, so that such a body counts
    // as a failed fetch instead of a successful empty one.
    static LeaderboardResponse getFromJson(std::string_view pJsonString);

    // The board as the score server answers it: "g", "m", "mt", "t" (a one-character string), "d",
    // "i" (only when the board has items; each with "r", "d", "iu", "v", "v2", "n", "p" and "c": 1
    // on a checked row), "tsr",
    // "err", "msg". Numbers as JSON numbers. Texts that are not valid UTF-8 have their broken
    // bytes replaced by U+FFFD, since JSON can carry nothing else.
    static std::string ToJson(const LeaderboardResponse& board);
};

}  // namespace driftace
