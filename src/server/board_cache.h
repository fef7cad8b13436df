// The boards the server keeps in memory: a cached board, its place in the cache, and how a newly
// stored score changes a board's rows without asking the storage again.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/http_server.h"
#include "server/storage/storage.h"

namespace driftace::server {

// Ordered by game and mode first, so that a post finds its boards as one range.
struct BoardKey {
    int32_t game, mode;
    char type;
    int32_t weeksBack;
    auto operator<=>(const BoardKey&) const = default;
};

struct CachedBoard {
    int32_t week = 0;            // the ISO week the board was computed for (weekly boards)
    std::chrono::steady_clock::time_point made;      // when its storage query began: what a post of another process may miss
    std::vector<BoardRow> rows;  // in board order, ranks assigned
    std::string json;            // "" until a read renders the rows
};

// One board's place in the cache. While `building`, one storage query for it is on its way and
// the readers without a usable version wait in `waiters`; scores stored meanwhile are kept in
// `during` and applied to the query's rows, which may have been read before them.
struct BoardSlot {
    std::shared_ptr<const CachedBoard> board;
    bool building = false;
    uint64_t epoch = 0;  // bumped when the boards of its game and mode are dropped
    std::vector<std::function<void(HttpResponse)>> waiters;
    std::vector<StoredScore> during;
};

// The board order of the storage: score descending, then earlier time, then install and name.
bool boardBefore(const BoardRow& a, const BoardRow& b);

BoardRow boardRowOf(const StoredScore& s);

// Where a stored score changes a board of at most `limit` rows as the best-score table would: the
// row it replaces (its install's and name's, or the last of a full board: end() when it only
// adds one), or nullopt when the board stays as it was. A board with fewer than `limit` rows holds
// every best row, so a name missing from it has none yet; a full one only loses its last row to a
// better score. A score the rows already reflect changes nothing.
std::optional<std::vector<BoardRow>::const_iterator> scoreChange(const std::vector<BoardRow>& rows, size_t limit,
                                                                 const BoardRow& row);

// Puts a stored score into a board (see scoreChange); false when the board stays as it was.
bool applyScore(std::vector<BoardRow>& rows, size_t limit, const StoredScore& s);

}  // namespace driftace::server
