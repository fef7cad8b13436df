/*
 * Keeps a board's rows sorted, ranked and within the limit as scores arrive. applyScore turns the
 * stored score into a row, asks scoreChange whether and where it counts, then edits the vector;
 * the rows must already be in boardBefore order.
 */
#include "server/board_cache.h"

#include <algorithm>

namespace driftace::server {

bool boardBefore(const BoardRow& a, const BoardRow& b) {
    if (a.valueMajor != b.valueMajor) return a.valueMajor > b.valueMajor;
    if (a.logTime != b.logTime) return a.logTime < b.logTime;
    if (a.installUid != b.installUid) return a.installUid < b.installUid;
    return a.userName < b.userName;
}

BoardRow boardRowOf(const StoredScore& s) {
    return BoardRow{.rank = 0,
                    .logTime = s.logTime,
                    .installUid = s.installUid,
                    .valueMajor = s.valueMajor,
                    .valueMinor = s.valueMinor,
                    .userName = s.userName,
                    .platform = s.platform,
                    .checked = s.checked,
                    .localSeed = s.localSeed};
}

std::optional<std::vector<BoardRow>::const_iterator> scoreChange(const std::vector<BoardRow>& rows, size_t limit,
                                                                 const BoardRow& row) {
    const auto same = std::find_if(rows.begin(), rows.end(), [&](const BoardRow& r) {
        return r.installUid == row.installUid && r.userName == row.userName;
    });
    if (same != rows.end()) {
        const bool beats =
            row.valueMajor > same->valueMajor || (row.valueMajor == same->valueMajor && row.logTime < same->logTime);
        if (!beats) return std::nullopt;
        return same;
    }
    // limit == 0 is tested first because rows may then be empty and has no back().
    if (rows.size() >= limit && (limit == 0 || !boardBefore(row, rows.back()))) return std::nullopt;
    return rows.end();
}

bool applyScore(std::vector<BoardRow>& rows, size_t limit, const StoredScore& s) {
    BoardRow row = boardRowOf(s);
    const auto change = scoreChange(rows, limit, row);
    if (!change) return false;
    // The old row goes before the search, while its iterator is still valid. With limit 3 and
    // scores 90, 80, 70, a new name's 85 gives 90, 85, 80, 70, and pop_back drops the 70.
    if (*change != rows.end()) rows.erase(*change);
    rows.insert(std::upper_bound(rows.begin(), rows.end(), row, boardBefore), std::move(row));
    if (rows.size() > limit) rows.pop_back();
    assignRanks(rows);
    return true;
}

}  // namespace driftace::server
