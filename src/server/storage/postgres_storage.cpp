// The PostgreSQL engine: a pool of libpq connections shared by writer threads and readers. Queued
// writes are committed in batches, one transaction a batch, by a few writer threads at once, and a
// write's completion runs only after its batch committed. Several server processes may share one
// cluster: inserts are idempotent on natural keys, migrations are safe to start concurrently, and
// nothing relies on sequences, advisory locks or LISTEN/NOTIFY, so the SQL also runs on
// PostgreSQL-compatible distributed engines (CockroachDB, YugabyteDB).
//
// A cluster may fail over under the engine: connections are made anew and find the current
// primary (a multi-host URL with target_session_attrs=read-write), a batch whose COMMIT lost its
// answer is run again until it gets one (its inserts are idempotent, so the rerun tells what is
// stored), and a probe thread keeps reachable() current for the readiness check.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <thread>
#include <tuple>
#include <variant>

#include "server/log_fold.h"
#include "server/service.h"  // logLine
#include "server/storage/postgres_pool.h"
#include "server/storage/storage.h"

// A namespace of its own: unity builds merge this file with the SQLite engine's.
namespace driftace::server::postgres_engine {
namespace {

using pg::Param;
using pg::Statement;

// The week under which best_scores keeps the all-time bests; real week keys are year * 100 + week.
constexpr int32_t kAllTimeWeek = 0;

// The schema, one step per version; never edit a step that has shipped, add one. Every statement
// may run twice (IF NOT EXISTS): on engines whose DDL is not transactional, a step that died
// half-way is simply run again.
//
// Scores and tracking records have the SQLite engine's tables and natural keys. Boards read
// best_scores instead of ranking every score: one row per game, mode, week (0 for all time),
// install and name, kept up to date in the same transaction as each stored score, so a board
// costs an index range of `limit` rows however many scores the cluster holds.
const char* const kMigrations[] = {
    // 1
    "CREATE TABLE IF NOT EXISTS scores ("
    " score_key TEXT PRIMARY KEY,"
    " game INTEGER NOT NULL, mode INTEGER NOT NULL,"
    " value_major BIGINT NOT NULL, value_minor BIGINT NOT NULL,"
    " install_uid TEXT NOT NULL, user_name TEXT NOT NULL, platform INTEGER NOT NULL,"
    " log_time DOUBLE PRECISION NOT NULL, week INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS best_scores ("
    " game INTEGER NOT NULL, mode INTEGER NOT NULL, week INTEGER NOT NULL,"
    " install_uid TEXT NOT NULL, user_name TEXT NOT NULL,"
    " value_major BIGINT NOT NULL, value_minor BIGINT NOT NULL, platform INTEGER NOT NULL,"
    " log_time DOUBLE PRECISION NOT NULL,"
    " PRIMARY KEY (game, mode, week, install_uid, user_name));"
    "CREATE INDEX IF NOT EXISTS best_scores_board ON best_scores (game, mode, week, value_major DESC, log_time);"
    "CREATE TABLE IF NOT EXISTS tracking_records ("
    " kind INTEGER NOT NULL, record_key TEXT NOT NULL, install_uid TEXT NOT NULL,"
    " received_time DOUBLE PRECISION NOT NULL, fields TEXT NOT NULL,"
    " PRIMARY KEY (kind, record_key));",
    // 2: tracking records whose device identifier and location were removed after the retention time.
    "ALTER TABLE tracking_records ADD COLUMN IF NOT EXISTS pruned INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX IF NOT EXISTS tracking_records_unpruned ON tracking_records (received_time) WHERE pruned = 0;",
    // 3: the operator's side: refusals counted per day, and scores taken off the boards (an
    // audit table; a restore sets restored_time).
    "CREATE TABLE IF NOT EXISTS refusal_counts ("
    " day BIGINT NOT NULL, reason TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (day, reason));"
    "CREATE TABLE IF NOT EXISTS score_removals ("
    " removal_id TEXT PRIMARY KEY, kind TEXT NOT NULL, target TEXT NOT NULL,"
    " game INTEGER NOT NULL, mode INTEGER NOT NULL, note TEXT NOT NULL,"
    " removed_time DOUBLE PRECISION NOT NULL, restored_time DOUBLE PRECISION);"
    "CREATE INDEX IF NOT EXISTS score_removals_active ON score_removals (kind, target) WHERE restored_time IS NULL;",
};

const Statement kClaimVersion{
    "driftace_claim_version",
    "INSERT INTO schema_migrations (version, applied_time) VALUES ($1, $2) ON CONFLICT (version) DO NOTHING"};
// Batched writes are multi-row statements built from these pieces and numbered placeholders
// only; every value travels as a parameter.
constexpr const char* kScoreColumns =
    "INSERT INTO scores (score_key, game, mode, value_major, value_minor, install_uid, user_name, platform,"
    " log_time, week) VALUES ";
constexpr int kScoreParams = 10;
constexpr const char* kScoreConflict = " ON CONFLICT (score_key) DO NOTHING RETURNING score_key";
// Raises a best row: a higher score, or the same score reached earlier.
constexpr const char* kBestColumns =
    "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major, value_minor, platform,"
    " log_time) VALUES ";
constexpr int kBestParams = 9;
constexpr const char* kBestConflict =
    " ON CONFLICT (game, mode, week, install_uid, user_name) DO UPDATE SET"
    " value_major = excluded.value_major, value_minor = excluded.value_minor,"
    " platform = excluded.platform, log_time = excluded.log_time"
    " WHERE excluded.value_major > best_scores.value_major"
    " OR (excluded.value_major = best_scores.value_major AND excluded.log_time < best_scores.log_time)";
constexpr const char* kTrackingColumns =
    "INSERT INTO tracking_records (kind, record_key, install_uid, received_time, fields) VALUES ";
constexpr int kTrackingParams = 5;
constexpr const char* kTrackingConflict = " ON CONFLICT (kind, record_key) DO NOTHING RETURNING kind, record_key";
// Rows per statement: PostgreSQL takes at most 65535 parameters.
constexpr size_t kRowsPerStatement = 1000;

// The board order; COLLATE "C" orders the last tie-breakers by bytes, as SQLite does, whatever
// the database's collation (CockroachDB compares bytes anyway and accepts the clause from 22.2).
const Statement kBoard{
    "driftace_board",
    "SELECT install_uid, user_name, value_major, value_minor, platform, log_time FROM best_scores"
    " WHERE game = $1 AND mode = $2 AND week = $3"
    // Installs and names the operator took off the boards (single scores leave best_scores).
    " AND NOT EXISTS (SELECT 1 FROM score_removals r WHERE r.restored_time IS NULL AND r.kind = 'install'"
    "  AND r.target = best_scores.install_uid)"
    " AND NOT EXISTS (SELECT 1 FROM score_removals r WHERE r.restored_time IS NULL AND r.kind = 'name'"
    "  AND r.target = best_scores.user_name)"
    " ORDER BY value_major DESC, log_time ASC, install_uid COLLATE \"C\", user_name COLLATE \"C\" LIMIT $4"};
const Statement kPruneSelect{
    "driftace_prune_select",
    "SELECT kind, record_key, fields FROM tracking_records WHERE pruned = 0 AND received_time < $1"
    " ORDER BY received_time LIMIT $2"};
const Statement kPruneUpdate{"driftace_prune_update",
                             "UPDATE tracking_records SET fields = $1, pruned = 1 WHERE kind = $2 AND record_key = $3"};
const Statement kTrackingRecord{
    "driftace_tracking_record",
    "SELECT install_uid, received_time, fields FROM tracking_records WHERE kind = $1 AND record_key = $2"};

std::string text(int64_t value) { return std::to_string(value); }

// Shortest text that reads back as the same double.
std::string text(double value) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

double toDouble(std::string_view value) {
    double out = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out);
    if (error != std::errc() || end != value.data() + value.size()) {
        throw StorageError("PostgreSQL returned a time that is not a number");
    }
    return out;
}

// PostgreSQL text holds neither NUL bytes (libpq would cut the value there) nor invalid UTF-8 (the
// server refuses it); such a value fails its own write instead of its whole batch.
bool storableText(std::string_view value) {
    size_t i = 0;
    while (i < value.size()) {
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte == 0) return false;
        int extra;
        uint32_t codepoint;
        if (byte < 0x80) {
            ++i;
            continue;
        } else if ((byte & 0xE0) == 0xC0) {
            extra = 1;
            codepoint = byte & 0x1F;
        } else if ((byte & 0xF0) == 0xE0) {
            extra = 2;
            codepoint = byte & 0x0F;
        } else if ((byte & 0xF8) == 0xF0) {
            extra = 3;
            codepoint = byte & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(extra) >= value.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(value[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            codepoint = (codepoint << 6) | (next & 0x3F);
        }
        static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        if (codepoint < kMinimum[extra] || codepoint > 0x10FFFF || (codepoint >= 0xD800 && codepoint <= 0xDFFF)) {
            return false;
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

struct Pending {
    std::variant<StoredScore, TrackingRecord> write;
    WriteDone done;
};

bool storable(const std::variant<StoredScore, TrackingRecord>& write) {
    if (const auto* s = std::get_if<StoredScore>(&write)) {
        return storableText(s->key) && storableText(s->installUid) && storableText(s->userName);
    }
    const auto& r = std::get<TrackingRecord>(write);
    return storableText(r.key) && storableText(r.installUid);
}

// "($1, $2, ...), (...)" for `rows` rows of `columns` parameters.
std::string placeholders(size_t rows, int columns) {
    std::string out;
    int n = 0;
    for (size_t r = 0; r < rows; ++r) {
        out += r ? ", (" : "(";
        for (int c = 0; c < columns; ++c) {
            if (c) out += ", ";
            out += "$" + std::to_string(++n);
        }
        out += ")";
    }
    return out;
}

// Runs `head` + placeholders + `tail` over `rows` in chunks; `add` appends one row's parameters
// and `answered` sees each chunk's result.
template <typename Row, typename Add, typename Answered>
void execRows(pg::Connection& c, const std::vector<Row>& rows, const char* head, int columns, const char* tail,
              Add&& add, Answered&& answered) {
    for (size_t first = 0; first < rows.size(); first += kRowsPerStatement) {
        const size_t n = std::min(kRowsPerStatement, rows.size() - first);
        std::vector<Param> params;
        params.reserve(n * static_cast<size_t>(columns));
        for (size_t i = first; i < first + n; ++i) add(rows[i], params);
        answered(c.exec(std::string(head) + placeholders(n, columns) + tail, params));
    }
}

// The best row a stored score may raise: one for its week, one for all time.
using BestKey = std::tuple<int32_t, int32_t, int32_t, std::string, std::string>;
struct BestValue {
    int64_t valueMajor;
    int64_t valueMinor;
    int32_t platform;
    double logTime;
    bool beats(const BestValue& other) const {
        return valueMajor > other.valueMajor || (valueMajor == other.valueMajor && logTime < other.logTime);
    }
};

class PostgresStorage final : public Storage {
public:
    PostgresStorage(const std::string& url, const StorageOptions& options)
        : url_(url),
          maxBatch_(std::max(1, options.maxBatch)),
          writerCount_(std::clamp(options.poolSize / 2, 1, kMaxWriters)),
          pool_(std::make_unique<pg::Pool>(url, static_cast<size_t>(std::max(1, options.poolSize) + writerCount_))) {
        try {
            migrate();
        } catch (const pg::Error& error) {
            throw StorageError("PostgreSQL at " + pg::redact_conninfo(url) + ": " + error.what());
        }
        for (int i = 0; i < writerCount_; ++i) writers_.emplace_back([this] { writeLoop(); });
        prober_ = std::thread([this] { probeLoop(); });
    }
    ~PostgresStorage() override { close(); }

    int schemaVersion() const override { return version_; }

    void insertScore(StoredScore score, WriteDone done) override {
        enqueue(Pending{std::move(score), std::move(done)});
    }
    void insertTracking(TrackingRecord record, WriteDone done) override {
        enqueue(Pending{std::move(record), std::move(done)});
    }

    std::vector<BoardRow> queryBoard(const BoardQuery& query) override {
        const std::vector<Param> params{text(int64_t{query.game}), text(int64_t{query.mode}),
                                        text(int64_t{query.week.value_or(kAllTimeWeek)}), text(int64_t{query.limit})};
        const pg::Result result = read("board query", [&](pg::Connection& c) { return c.exec(kBoard, params); });
        std::vector<BoardRow> rows;
        rows.reserve(static_cast<size_t>(result.rows()));
        try {
            for (int i = 0; i < result.rows(); ++i) {
                BoardRow row;
                row.installUid = std::string(result.text(i, 0));
                row.userName = std::string(result.text(i, 1));
                row.valueMajor = result.int64(i, 2);
                row.valueMinor = result.int64(i, 3);
                row.platform = static_cast<int32_t>(result.int64(i, 4));
                row.logTime = toDouble(result.text(i, 5));
                rows.push_back(std::move(row));
            }
        } catch (const pg::Error& error) {
            throw StorageError(std::string("PostgreSQL board query: ") + error.what());
        }
        return rows;
    }

    StorageCounts counts() override {
        const pg::Result result = read("counts", [](pg::Connection& c) {
            return c.exec(
                "SELECT 0, COUNT(*) FROM scores UNION ALL "
                "SELECT kind, COUNT(*) FROM tracking_records GROUP BY kind");
        });
        StorageCounts counts;
        try {
            for (int i = 0; i < result.rows(); ++i) {
                const int64_t n = result.int64(i, 1);
                switch (result.int64(i, 0)) {
                    case 0: counts.scores = n; break;
                    case static_cast<int64_t>(TrackingKind::Install): counts.installs = n; break;
                    case static_cast<int64_t>(TrackingKind::Session): counts.sessions = n; break;
                    case static_cast<int64_t>(TrackingKind::Update): counts.updates = n; break;
                    case static_cast<int64_t>(TrackingKind::AdSession): counts.adSessions = n; break;
                    default: break;
                }
            }
        } catch (const pg::Error& error) {
            throw StorageError(std::string("PostgreSQL counts: ") + error.what());
        }
        return counts;
    }

    std::optional<TrackingRecord> trackingRecord(TrackingKind kind, const std::string& key) override {
        if (!storableText(key)) return std::nullopt;
        const pg::Result result = read("tracking record", [&](pg::Connection& c) {
            return c.exec(kTrackingRecord, {text(static_cast<int64_t>(kind)), key});
        });
        if (result.rows() == 0) return std::nullopt;
        TrackingRecord record;
        record.kind = kind;
        record.key = key;
        record.installUid = std::string(result.text(0, 0));
        record.receivedTime = toDouble(result.text(0, 1));
        record.fields = fieldsFromJson(result.text(0, 2));
        return record;
    }

    bool reachable() const override { return reachable_.load(); }

    int64_t pruneTracking(double before, int limit) override {
        std::shared_lock lock(poolMutex_);
        if (!pool_) throw StorageError("storage is closed");
        int64_t changed = 0;
        try {
            pool_->transaction([&](pg::Connection& c) {
                changed = 0;
                const pg::Result old = c.exec(kPruneSelect, {text(before), text(int64_t{std::max(1, limit)})});
                for (int i = 0; i < old.rows(); ++i) {
                    c.exec(kPruneUpdate, {fieldsJson(withoutPersonalFields(fieldsFromJson(old.text(i, 2)))),
                                          std::string(old.text(i, 0)), std::string(old.text(i, 1))});
                    ++changed;
                }
            });
        } catch (const pg::Error& error) {
            throw StorageError(std::string("PostgreSQL pruning: ") + error.what());
        }
        return changed;
    }

    void close() override {
        {
            std::lock_guard lock(queueMutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        queueReady_.notify_all();
        probeWake_.notify_all();
        if (prober_.joinable()) prober_.join();
        for (auto& writer : writers_) {
            if (writer.joinable()) writer.join();
        }
        std::unique_lock lock(poolMutex_);
        pool_.reset();
    }

private:
    template <typename Work>
    pg::Result read(const char* what, Work&& work) {
        std::shared_lock lock(poolMutex_);
        if (!pool_) throw StorageError("storage is closed");
        try {
            return pool_->run(std::forward<Work>(work));
        } catch (const pg::Error& error) {
            throw StorageError(std::string("PostgreSQL ") + what + ": " + error.what());
        }
    }

    void migrate() {
        // Two processes starting at once may race on CREATE TABLE IF NOT EXISTS (PostgreSQL can
        // then report a duplicate type or table); the loser simply finds the table on its retry.
        for (int attempt = 1;; ++attempt) {
            try {
                pool_->run([](pg::Connection& c) {
                    return c.exec(
                        "CREATE TABLE IF NOT EXISTS schema_migrations ("
                        " version INTEGER PRIMARY KEY, applied_time DOUBLE PRECISION NOT NULL)");
                });
                break;
            } catch (const pg::Error& error) {
                // 23505 unique violation (in the catalogue), 42P07 duplicate table, 42710
                // duplicate object (the table's row type).
                const bool raced =
                    error.sqlstate() == "23505" || error.sqlstate() == "42P07" || error.sqlstate() == "42710";
                if (!raced || attempt >= 3) throw;
            }
        }
        const pg::Result current = pool_->run(
            [](pg::Connection& c) { return c.exec("SELECT COALESCE(MAX(version), 0) FROM schema_migrations"); });
        version_ = static_cast<int>(current.int64(0, 0));
        constexpr int latest = static_cast<int>(std::size(kMigrations));
        if (version_ > latest) {
            throw newerSchemaError(version_, latest);
        }
        for (int v = version_ + 1; v <= latest; ++v) {
            // The version row is the lock: a second process inserting the same row waits for the
            // first one's transaction, then finds the row and skips the step.
            pool_->transaction([&](pg::Connection& c) {
                const double now =
                    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
                if (c.exec(kClaimVersion, {text(int64_t{v}), text(now)}).affected() == 0) return;
                c.exec(kMigrations[v - 1]);
            });
            version_ = v;
        }
    }

    // Checks the cluster every kProbeInterval on a connection of its own (outside the pool, so
    // that busy writers and readers cannot starve it): a primary that answers within
    // kProbeTimeout makes the store reachable. Changes go to the log.
    void probeLoop() {
        std::unique_ptr<pg::Connection> connection;
        std::string why;
        for (;;) {
            {
                std::unique_lock lock(queueMutex_);
                if (probeWake_.wait_for(lock, kProbeInterval, [this] { return stopping_; })) return;
            }
            bool ok = false;
            try {
                if (!connection) connection = std::make_unique<pg::Connection>(url_);
                const auto asked = std::chrono::steady_clock::now();
                ok = connection->ping(kProbeTimeout);
                if (!ok) {
                    why = std::chrono::steady_clock::now() - asked >= kProbeTimeout
                              ? "no answer within " + std::to_string(kProbeTimeout.count()) + " ms"
                              : std::string("the connection dropped");
                }
            } catch (const pg::Error& error) {
                why = error.what();
            }
            if (!ok) connection.reset();
            if (reachable_.exchange(ok) != ok) {
                logLine(ok ? std::string("PostgreSQL reachable again: ready")
                           : "PostgreSQL unreachable, not ready: " + why);
            }
        }
    }

    void enqueue(Pending pending) {
        {
            std::lock_guard lock(queueMutex_);
            if (!stopping_) {
                queue_.push_back(std::move(pending));
                queueReady_.notify_one();
                return;
            }
        }
        pending.done(WriteResult::Failed);
    }

    void writeLoop() {
        std::vector<Pending> batch;
        for (;;) {
            {
                std::unique_lock lock(queueMutex_);
                queueReady_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;  // stopping, and every queued write is done
                const size_t n = std::min(queue_.size(), static_cast<size_t>(maxBatch_));
                batch.clear();
                for (size_t i = 0; i < n; ++i) {
                    batch.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
            }
            writeBatch(batch);
        }
    }

    // Commits a batch and runs its completions. A batch that fails for a reason other than the
    // connection (a value the server refuses) is written again one write at a time, so that one
    // bad write cannot fail its neighbours.
    void writeBatch(std::vector<Pending>& batch) {
        std::vector<WriteResult> results(batch.size(), WriteResult::Failed);
        std::vector<size_t> writable;
        for (size_t i = 0; i < batch.size(); ++i) {
            if (storable(batch[i].write)) writable.push_back(i);
        }
        const auto commit = [&](const std::vector<size_t>& which) {
            try {
                pool_->transaction([&](pg::Connection& c) { writeRows(c, batch, which, results); });
            } catch (...) {
                for (size_t i : which) results[i] = WriteResult::Failed;
                throw;
            }
        };
        try {
            if (!writable.empty()) commit(writable);
        } catch (const pg::Error& error) {
            logFolded(LogLevel::Info, "postgres_write",
                      std::string("PostgreSQL write of ") + std::to_string(writable.size()) +
                          " records failed: " + error.what());
            if (!error.retryable() && writable.size() > 1) {
                for (size_t i : writable) {
                    try {
                        commit({i});
                    } catch (const pg::Error&) {}
                }
            }
        }
        for (size_t i = 0; i < batch.size(); ++i) batch[i].done(results[i]);
        // A completion may hold its request's connection; it must not outlive the answer while
        // this thread waits for the next batch.
        batch.clear();
    }

    // One transaction's work. Every writer takes its row locks in one global order (score keys,
    // then best rows, then tracking keys, each sorted), so concurrent batches wait for each other
    // instead of deadlocking, which PostgreSQL would only detect after a second.
    static void writeRows(pg::Connection& c, std::vector<Pending>& batch, const std::vector<size_t>& which,
                          std::vector<WriteResult>& results) {
        std::vector<size_t> scoreIndex, trackingIndex;
        for (size_t i : which) {
            results[i] = WriteResult::Failed;  // a retried transaction starts over
            if (std::holds_alternative<StoredScore>(batch[i].write)) {
                scoreIndex.push_back(i);
            } else {
                trackingIndex.push_back(i);
            }
        }
        const auto scoreOf = [&](size_t i) -> const StoredScore& { return std::get<StoredScore>(batch[i].write); };
        const auto recordOf = [&](size_t i) -> const TrackingRecord& {
            return std::get<TrackingRecord>(batch[i].write);
        };
        std::stable_sort(scoreIndex.begin(), scoreIndex.end(),
                         [&](size_t x, size_t y) { return scoreOf(x).key < scoreOf(y).key; });
        std::stable_sort(trackingIndex.begin(), trackingIndex.end(), [&](size_t x, size_t y) {
            return std::tie(recordOf(x).kind, recordOf(x).key) < std::tie(recordOf(y).kind, recordOf(y).key);
        });

        std::set<std::string> storedKeys;
        execRows(
            c, scoreIndex, kScoreColumns, kScoreParams, kScoreConflict,
            [&](size_t i, std::vector<Param>& p) {
                const StoredScore& s = scoreOf(i);
                p.insert(p.end(),
                         {s.key, text(int64_t{s.game}), text(int64_t{s.mode}), text(s.valueMajor), text(s.valueMinor),
                          s.installUid, s.userName, text(int64_t{s.platform}), text(s.logTime), text(int64_t{s.week})});
            },
            [&](const pg::Result& r) {
                for (int row = 0; row < r.rows(); ++row) storedKeys.emplace(r.text(row, 0));
            });
        // The first of equal keys is the stored one; the others are re-posts within the batch.
        std::map<BestKey, BestValue> best;
        for (size_t i : scoreIndex) {
            const StoredScore& s = scoreOf(i);
            const auto stored = storedKeys.find(s.key);
            if (stored == storedKeys.end()) {
                results[i] = WriteResult::Duplicate;
                continue;
            }
            storedKeys.erase(stored);
            results[i] = WriteResult::Stored;
            const BestValue value{s.valueMajor, s.valueMinor, s.platform, s.logTime};
            for (int32_t week : {s.week, kAllTimeWeek}) {
                auto [it, added] = best.try_emplace(BestKey{s.game, s.mode, week, s.installUid, s.userName}, value);
                if (!added && value.beats(it->second)) it->second = value;
            }
        }
        const std::vector<std::pair<BestKey, BestValue>> bestRows(best.begin(), best.end());
        execRows(
            c, bestRows, kBestColumns, kBestParams, kBestConflict,
            [&](const std::pair<BestKey, BestValue>& row, std::vector<Param>& p) {
                const auto& [game, mode, week, install, name] = row.first;
                p.insert(p.end(), {text(int64_t{game}), text(int64_t{mode}), text(int64_t{week}), install, name,
                                   text(row.second.valueMajor), text(row.second.valueMinor),
                                   text(int64_t{row.second.platform}), text(row.second.logTime)});
            },
            [](const pg::Result&) {});

        std::set<std::pair<int64_t, std::string>> storedRecords;
        execRows(
            c, trackingIndex, kTrackingColumns, kTrackingParams, kTrackingConflict,
            [&](size_t i, std::vector<Param>& p) {
                const TrackingRecord& r = recordOf(i);
                p.insert(p.end(), {text(static_cast<int64_t>(r.kind)), r.key, r.installUid, text(r.receivedTime),
                                   fieldsJson(r.fields)});
            },
            [&](const pg::Result& r) {
                for (int row = 0; row < r.rows(); ++row) storedRecords.emplace(r.int64(row, 0), r.text(row, 1));
            });
        for (size_t i : trackingIndex) {
            const TrackingRecord& r = recordOf(i);
            const auto stored = storedRecords.find({static_cast<int64_t>(r.kind), r.key});
            if (stored == storedRecords.end()) {
                results[i] = WriteResult::Duplicate;
            } else {
                storedRecords.erase(stored);
                results[i] = WriteResult::Stored;
            }
        }
    }

    // Writer threads; the pool holds a connection for each on top of the readers'. A few
    // suffice: each commits whole batches, and more mostly add lock waits on hot best rows.
    static constexpr int kMaxWriters = 4;

    static constexpr auto kProbeInterval = std::chrono::milliseconds(500);
    static constexpr auto kProbeTimeout = std::chrono::milliseconds(2000);

    const std::string url_;  // may hold a password: never logged as it is
    const int maxBatch_;
    const int writerCount_;
    int version_ = 0;

    std::shared_mutex poolMutex_;  // readers share the pool; close() takes it away
    std::unique_ptr<pg::Pool> pool_;

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::deque<Pending> queue_;
    bool stopping_ = false;
    std::vector<std::thread> writers_;

    std::condition_variable probeWake_;  // with queueMutex_ and stopping_
    std::atomic<bool> reachable_{true};
    std::thread prober_;
};

}  // namespace
}  // namespace driftace::server::postgres_engine

namespace driftace::server {

std::unique_ptr<Storage> openPostgresStorage(const std::string& url, const StorageOptions& options) {
    return std::make_unique<postgres_engine::PostgresStorage>(url, options);
}

}  // namespace driftace::server
