// Leaderboard types of the score client: one row, one board as the score server sends it, one
// entry of the client's leaderboard cache, a score this device posted a moment ago, and the
// reader that turns the server's JSON answer into a board.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/random.h"
#include "tracking/serialisers/data_helper_base.h"

namespace driftace {

// One row of a board.
struct LeaderboardItem {
    // Rank of rows that this device appended itself (not ranked by the server).
    static constexpr int32_t UNRANKED = 2147483647;

    int32_t rank = 0;           // "r"
    double logTimeStamp = 0;    // "d": Unix seconds at which the score was logged
    std::string leftInstallUid; // "iu": first 8 characters of the poster's install uid
    int64_t valueMajor = 0;     // "v": the score
    int64_t valueMinor = 0;     // "v2"
    std::string userName;       // "n"
    int32_t platform = 0;       // "p"
    bool operator==(const LeaderboardItem&) const = default;
};

// One board: 'w' weekly or 'a' all-time, `duration` weeks back from the current one.
struct LeaderboardResponse {
    int32_t gameId = 0;                                // "g"
    int32_t modeId = 0;                                // "m"
    std::string modeText;                              // "mt"
    char16_t type = 0;                                 // "t"
    int32_t duration = 0;                              // "d"
    std::optional<std::vector<LeaderboardItem>> items; // "i": server rows, then merged rows
    double timestampResponse = 0;                      // "tsr"
    int32_t error = 0;                                 // "err"
    std::string message;                               // "msg"
    bool operator==(const LeaderboardResponse&) const = default;
};

// One entry of the leaderboard cache: the state of the last fetch of a board and the board of
// the last successful one (kept while a later fetch runs or after it failed).
struct LeaderboardDataWrapper {
    enum class Status : int32_t { Pending = 0, Success = 1, Failed = 2 };
    Status status = Status::Pending;
    std::optional<LeaderboardResponse> leaderboardResponse;
    double timestampReceived = 0;  // Unix seconds of the last successful fetch's completion
    double timestampRequest = 0;   // Unix seconds at which the last fetch was sent
};

// A score this device posted successfully in the last minutes, merged into the current boards
// until the server lists it.
struct RecentScore {
    int32_t mode = 0;
    int64_t valueMajor = 0;
    int64_t valueMinor = 0;
    double timestamp = 0;  // Unix seconds at which the success was seen
    engine::Uuid uid;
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

    // The board of a score server answer. A body with no JSON object or array in it (empty, blank,
    // a bare value) gives nullopt with NoDocument; a body the reading rules reject (not JSON, an
    // array at the top, an item that is not an object, a missing "t" or one that is not exactly
    // one character, a number that does not read) gives nullopt with Malformed.
    static std::optional<LeaderboardResponse> TryReadFromJson(std::string_view pJsonString, ReadError* error = nullptr);
    // The same, never none: a body that gives no board reads as the empty board (every number 0,
    // texts empty, no items, type 0). The fetch uses TryReadFromJson, so that such a body counts
    // as a failed fetch instead of a successful empty one.
    static LeaderboardResponse getFromJson(std::string_view pJsonString);
};

}  // namespace driftace
