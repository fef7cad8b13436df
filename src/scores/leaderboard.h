// The score client's side of the boards: one entry of its leaderboard cache and a score this
// device posted a moment ago. The board itself and its JSON are in wire/leaderboard.h.
#pragma once

#include <cstdint>
#include <optional>

#include "wire/leaderboard.h"
#include "wire/uuid.h"

namespace driftace {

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
    Uuid uid;
};

}  // namespace driftace
