// What the server keeps about the runs behind posted scores when it checks them: each checked
// score's state (waiting for its replay, checked, or not ranked and why) with its run record, and
// the seed tickets already used, so that a seed ranks once across every server sharing the store.
// Its own connections beside the engine's, like the admin store; every call blocks, so call it off
// the I/O threads. Its tables are made at open when missing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "server/storage/storage.h"

namespace driftace::server {

enum class RunCheckState : int32_t { Pending = 1, Checked = 2, Refused = 3 };
std::string_view runCheckStateName(RunCheckState state);  // "pending", "checked", "refused"

struct RunCheckRow {
    StoredScore score;  // as posted (its key is the score's natural key)
    RunCheckState state = RunCheckState::Pending;
    std::string reason;     // why it does not rank (refused), or why it still waits (pending)
    std::string runRecord;  // the encoded record as posted ("" when none came)
    double updatedTime = 0;
};

// A board row's install, name and score: what marks it as checked.
using CheckedKey = std::tuple<std::string, std::string, int64_t>;

class RunCheckStore {
public:
    virtual ~RunCheckStore() = default;

    // Stores the row unless one with its score key is stored; returns the stored row either way
    // (a re-post of a score keeps the state its first post reached). Throws StorageError.
    virtual RunCheckRow put(const RunCheckRow& row) = 0;
    // Sets the state and reason of a stored row. Throws StorageError.
    virtual void settle(const std::string& scoreKey, RunCheckState state, const std::string& reason, double now) = 0;
    // Marks the ticket used by this score: true when it was unused, or used by this same score
    // (a re-post). Throws StorageError.
    virtual bool claimTicket(const std::string& ticket, const std::string& scoreKey, double now) = 0;
    // Rows waiting for their replay, oldest post first, at most `limit`, last changed at or before
    // `before` (a row changed later is most likely in some server's verifier now).
    virtual std::vector<RunCheckRow> pending(int limit, double before) = 0;
    // Rows that do not rank (pending and refused), newest first, at most `limit`; without their records.
    virtual std::vector<RunCheckRow> notRanked(int limit) = 0;
    // Of the given rows of one board (week 0: all time), those with a checked run of that score.
    virtual std::set<CheckedKey> checkedAmong(int32_t game, int32_t mode, int32_t week,
                                              const std::vector<BoardRow>& rows) = 0;
};

// The run-check side of the store the `storage` setting names. Throws StorageError.
std::unique_ptr<RunCheckStore> openRunCheckStore(const std::string& setting, const std::filesystem::path& dataDir);

}  // namespace driftace::server
