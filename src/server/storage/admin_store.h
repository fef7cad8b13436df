// What the operator's side of the server keeps and reads beside the game's writes, on the same
// store as the engine: refusal counts per UTC day (they survive restarts), the figures of the
// console, and the removals of scores from the boards (an audit table: every removal is kept
// with its time and note, and a restore marks it undone). Its own connections, so none of this
// waits behind the engine's batches. Every call blocks; call it off the I/O threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/storage/storage.h"

namespace driftace::server {

// Refusals of one reason on one UTC day (days since 1970-01-01).
struct RefusalCount {
    int64_t day = 0;
    std::string reason;
    int64_t count = 0;
    bool operator==(const RefusalCount&) const = default;
};

// Tracking records of one kind received on one UTC day.
struct DailyCount {
    int64_t day = 0;
    TrackingKind kind = TrackingKind::Install;
    int64_t count = 0;
};

// Installs that opened a session in the period, by the version they reported.
struct VersionCount {
    std::string version;
    int64_t installs = 0;
};

// What a removal takes off the boards.
enum class RemovalKind { Score, Install, Name };
std::string_view removalKindName(RemovalKind kind);  // "score", "install", "name"
std::optional<RemovalKind> removalKindFromName(std::string_view name);

// One score as a board row shows it, to find the stored score behind it.
struct ScoreRef {
    int32_t game = 0;
    int32_t mode = 0;
    std::string installUid;
    std::string userName;
    int64_t valueMajor = 0;
    double logTime = 0;
};

struct Removal {
    std::string id;  // 32 hexadecimal digits
    RemovalKind kind = RemovalKind::Score;
    std::string target;  // the score's key, the install uid or the name
    int32_t game = 0;    // the score's game and mode (0 for installs and names: every board)
    int32_t mode = 0;
    std::string note;
    double removedTime = 0;              // Unix seconds
    std::optional<double> restoredTime;  // set once undone
    // A score removal's name and value as its board showed them (while the score is stored).
    std::string scoreName;
    std::optional<int64_t> scoreValue;
};

class AdminStore {
public:
    virtual ~AdminStore() = default;

    // A round trip to the store; throws StorageError when it is out of reach.
    virtual void ping() = 0;

    // Adds to the stored counts. Throws StorageError.
    virtual void addRefusals(const std::vector<RefusalCount>& counts) = 0;
    // Counts from `fromDay` on, ordered by day and reason. Throws StorageError.
    virtual std::vector<RefusalCount> refusals(int64_t fromDay) = 0;

    // Tracking records per day and kind received from `fromDay` on. Throws StorageError.
    virtual std::vector<DailyCount> trackingPerDay(int64_t fromDay) = 0;
    // Distinct installs with a session since `since` (Unix seconds), most first. Throws StorageError.
    virtual std::vector<VersionCount> activeInstallsByVersion(double since) = 0;

    // Takes a score (found by what its board row shows), or every score of an install or a name,
    // off the boards. nullopt when the score is not stored. Throws StorageError.
    virtual std::optional<Removal> removeScore(const ScoreRef& score, const std::string& note, double now) = 0;
    virtual Removal removeAll(RemovalKind kind, const std::string& target, const std::string& note, double now) = 0;
    // Puts a removal's scores back; false when there is no such removal or it is undone already.
    virtual bool restore(const std::string& id, double now) = 0;
    // The newest removals first, at most `limit`. Throws StorageError.
    virtual std::vector<Removal> removals(int limit) = 0;
    // Stored scores of the install `text` names, or whose name holds `text` (ASCII letters in
    // either case), newest first, at most `limit`. Throws StorageError.
    virtual std::vector<ScoreRef> findScores(const std::string& text, int limit) = 0;
};

// The admin side of the store the `storage` setting names (the engine must have opened and
// migrated it first). Throws StorageError.
std::unique_ptr<AdminStore> openAdminStore(const std::string& setting, const std::filesystem::path& dataDir);

// A fresh random id of 32 hexadecimal digits.
std::string randomRemovalId();

}  // namespace driftace::server
