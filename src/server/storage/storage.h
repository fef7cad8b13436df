// The server's storage: one interface, two engines (SQLite in the data folder, PostgreSQL for a
// cluster shared by several server processes), chosen by the `storage` setting.
//
// Writes are asynchronous: the completion runs once the write is durable (its batch committed), on
// a thread of the engine, and only then may the server answer. Inserts are idempotent on the
// record's natural key, so the game's re-posts count once. Board rows come back ordered (score
// descending, then earlier log time), one row per install and name with its best score; ranks are
// assigned here, not by the engines, so both engines rank alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace driftace::server {

// Opening, migrating or reaching the store failed; the message is one line without secrets.
class StorageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// The refusal of both engines to open a store migrated by a newer server.
StorageError newerSchemaError(int found, int latest);

// One accepted score, as stored.
struct StoredScore {
    std::string key;  // natural key: a digest of the canonical record text (64 hex digits)
    int32_t game = 0;
    int32_t mode = 0;
    int64_t valueMajor = 0;
    int64_t valueMinor = 0;
    std::string installUid;
    std::string userName;  // as the player typed it (unescaped)
    int32_t platform = 0;
    double logTime = 0;  // Unix seconds at which the server accepted it
    int32_t week = 0;    // isoWeekKey(logTime): the weekly board it belongs to
    bool checked = false;  // its run replayed (not stored by the engines: the run checks keep it)
};

// The tracking record kinds the message endpoint stores.
enum class TrackingKind : int32_t { Install = 1, Session = 2, Update = 3, AdSession = 4 };
std::string_view trackingKindName(TrackingKind kind);  // "install", "session", "update", "ad_session"

// One accepted tracking record: its natural key and its fields (values unescaped).
struct TrackingRecord {
    TrackingKind kind = TrackingKind::Install;
    std::string key;  // the record's own uid where it has one (see the message handler)
    std::string installUid;
    double receivedTime = 0;                    // Unix seconds
    std::map<std::string, std::string> fields;  // record key -> value, without the type pair
};

enum class WriteResult { Stored, Duplicate, Failed };
using WriteDone = std::function<void(WriteResult)>;

// Which board: the all-time board, or one ISO week (UTC) given by its isoWeekKey.
struct BoardQuery {
    int32_t game = 0;
    int32_t mode = 0;
    std::optional<int32_t> week;  // none: all time
    int32_t limit = 100;
};

struct BoardRow {
    int32_t rank = 0;  // 1-based; equal scores share a rank (1, 2, 2, 4)
    double logTime = 0;
    std::string installUid;  // whole; the board's writer cuts it to its prefix
    int64_t valueMajor = 0;
    int64_t valueMinor = 0;
    std::string userName;
    int32_t platform = 0;
    bool checked = false;  // the run behind it replayed (set by the server, not the engines)
    bool operator==(const BoardRow&) const = default;
};

// Rows stored per kind, for /stats.
struct StorageCounts {
    int64_t installs = 0;
    int64_t sessions = 0;
    int64_t updates = 0;
    int64_t adSessions = 0;
    int64_t scores = 0;
};

class Storage {
public:
    virtual ~Storage() = default;

    // The schema version the engine migrated to at open.
    virtual int schemaVersion() const = 0;

    // Queue a write; `done` runs exactly once, after the write is durable or has failed, on one of
    // the engine's threads. Only after close() does it run inside this call, with Failed.
    virtual void insertScore(StoredScore score, WriteDone done) = 0;
    virtual void insertTracking(TrackingRecord record, WriteDone done) = 0;

    // Ordered rows, ranks left 0: score descending, then earlier log time, then install and name
    // (so that the order is total); one row per install and name, that row's best score and the
    // earliest time it was reached; at most `limit` rows. Throws StorageError.
    virtual std::vector<BoardRow> queryBoard(const BoardQuery& query) = 0;

    // Throws StorageError.
    virtual StorageCounts counts() = 0;

    // One stored tracking record by kind and key, for checks and support. Throws StorageError.
    virtual std::optional<TrackingRecord> trackingRecord(TrackingKind kind, const std::string& key) = 0;

    // Whether the engine reached its database lately, for a load balancer's readiness check: a
    // server whose database is gone says so and gets no traffic until it is back. SQLite is
    // always reachable; PostgreSQL probes its cluster in the background (see its engine).
    virtual bool reachable() const { return true; }

    // Removes the device identifier and location ("dui", "l") from tracking records received before
    // `before` (Unix seconds), at most `limit` records in one short transaction beside the writes;
    // returns how many it changed (fewer than `limit`: none older is left). Throws StorageError.
    virtual int64_t pruneTracking(double before, int limit) = 0;

    // Finishes every queued write (their completions run), then releases the store. Idempotent.
    virtual void close() = 0;

    // The board with ranks assigned.
    std::vector<BoardRow> board(const BoardQuery& query);

    // Blocking forms of the inserts, for tools and tests.
    WriteResult insertScoreAndWait(StoredScore score);
    WriteResult insertTrackingAndWait(TrackingRecord record);
};

// The stored form of a tracking record's fields, alike in both engines: a JSON object of strings.
// The dump escapes control characters and replaces invalid UTF-8, so it is always storable.
std::string fieldsJson(const std::map<std::string, std::string>& fields);
// Reads fieldsJson's text back; anything but an object of strings gives what it can (or nothing).
std::map<std::string, std::string> fieldsFromJson(std::string_view json);

// The fields without what identifies a device or a place, as kept after the retention time.
std::map<std::string, std::string> withoutPersonalFields(std::map<std::string, std::string> fields);

// Competition ranks over rows ordered by score descending: equal valueMajor share a rank.
void assignRanks(std::vector<BoardRow>& rows);

// The ISO 8601 week (UTC) of a Unix time as year * 100 + week, e.g. 202601 for 2025-12-29.
int32_t isoWeekKey(double unixSeconds);
// The week key `weeksBack` weeks before the week of `unixSeconds`.
int32_t isoWeekKeyBack(double unixSeconds, int weeksBack);

struct StorageOptions {
    int maxBatch = 512;  // writes per transaction at most
    int poolSize = 8;    // connections for reads (PostgreSQL's writer threads add their own)
};

// Opens the SQLite store `file` (made with its folder's permissions when missing) and migrates it.
std::unique_ptr<Storage> openSqliteStorage(const std::filesystem::path& file, const StorageOptions& options = {});

// Copies the SQLite store `file` to `to` as one consistent snapshot while servers keep writing it
// (SQLite's online backup, which reads what the WAL holds too); `to` appears whole or not at all.
// Returns the bytes written. Throws StorageError.
uintmax_t backupSqliteStorage(const std::filesystem::path& file, const std::filesystem::path& to);

// Opens a PostgreSQL store at a postgresql:// URL and migrates it. A server built without the
// PostgreSQL engine throws StorageError instead.
std::unique_ptr<Storage> openPostgresStorage(const std::string& url, const StorageOptions& options = {});

// The engine the `storage` setting names: "" for SQLite (`driftace.db` in the data folder), a
// postgresql:// or postgres:// URL for PostgreSQL. Throws StorageError.
std::unique_ptr<Storage> openStorage(const std::string& setting, const std::filesystem::path& dataDir,
                                     const StorageOptions& options = {});

}  // namespace driftace::server
