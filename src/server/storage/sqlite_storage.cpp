// The SQLite engine: one file in WAL mode, a writer thread that commits queued writes in batches
// (one transaction and one fsync per batch: group commit), and a pool of reader connections for
// boards and counts, which WAL mode lets read beside the writer without waiting for it. A write's
// completion runs only after its batch committed with synchronous=FULL, so an acknowledged write
// survives a crash or power loss.
//
// Boards read best_scores, as on PostgreSQL: one row per game, mode, week (0 for all time), install
// and name, raised in the same transaction as each stored score, so a board costs an index range of
// `limit` rows however many scores the file holds.
//
// The WAL stays bounded: a checkpoint thread copies frames back passively as they pile up; once the
// WAL passes kRestartFrames the writer, between two batches, runs a restarting checkpoint, which
// waits for the (short) reads in flight so that the next batch writes the WAL from its start; and
// after kIdleCheckpoint without writes a truncating checkpoint empties the file. journal_size_limit
// trims a WAL that did grow back to that size when it restarts.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>
#include <variant>

#include "server/log.h"
#include "server/log_fold.h"
#include "server/storage/storage.h"

namespace driftace::server {
namespace {

// The schema, one step per version; never edit a step that has shipped, add one. The SQL stays
// within what PostgreSQL and its distributed relatives accept too (natural keys, ON CONFLICT).
const char* const kMigrations[] = {
    // 1: scores keyed by their record digest, tracking records by (kind, own uid).
    "CREATE TABLE scores ("
    " score_key TEXT PRIMARY KEY,"
    " game INTEGER NOT NULL, mode INTEGER NOT NULL,"
    " value_major BIGINT NOT NULL, value_minor BIGINT NOT NULL,"
    " install_uid TEXT NOT NULL, user_name TEXT NOT NULL, platform INTEGER NOT NULL,"
    " log_time DOUBLE PRECISION NOT NULL, week INTEGER NOT NULL);"
    "CREATE INDEX scores_weekly ON scores (game, mode, week, value_major DESC, log_time);"
    "CREATE INDEX scores_all_time ON scores (game, mode, value_major DESC, log_time);"
    "CREATE TABLE tracking_records ("
    " kind INTEGER NOT NULL, record_key TEXT NOT NULL, install_uid TEXT NOT NULL,"
    " received_time DOUBLE PRECISION NOT NULL, fields TEXT NOT NULL,"
    " PRIMARY KEY (kind, record_key));",
    // 2: best scores per install and name (week 0: all time), filled from the scores stored so
    // far; the boards no longer rank the scores table, so its board indexes go.
    "CREATE TABLE best_scores ("
    " game INTEGER NOT NULL, mode INTEGER NOT NULL, week INTEGER NOT NULL,"
    " install_uid TEXT NOT NULL, user_name TEXT NOT NULL,"
    " value_major BIGINT NOT NULL, value_minor BIGINT NOT NULL, platform INTEGER NOT NULL,"
    " log_time DOUBLE PRECISION NOT NULL,"
    " PRIMARY KEY (game, mode, week, install_uid, user_name));"
    "CREATE INDEX best_scores_board ON best_scores"
    " (game, mode, week, value_major DESC, log_time, install_uid, user_name);"
    "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major, value_minor, platform, log_time)"
    " SELECT game, mode, week, install_uid, user_name, value_major, value_minor, platform, log_time FROM ("
    "  SELECT game, mode, week, install_uid, user_name, value_major, value_minor, platform, log_time,"
    "   ROW_NUMBER() OVER (PARTITION BY game, mode, week, install_uid, user_name"
    "    ORDER BY value_major DESC, log_time ASC) AS n FROM scores) WHERE n = 1;"
    "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major, value_minor, platform, log_time)"
    " SELECT game, mode, 0, install_uid, user_name, value_major, value_minor, platform, log_time FROM ("
    "  SELECT game, mode, install_uid, user_name, value_major, value_minor, platform, log_time,"
    "   ROW_NUMBER() OVER (PARTITION BY game, mode, install_uid, user_name"
    "    ORDER BY value_major DESC, log_time ASC) AS n FROM scores) WHERE n = 1;"
    "DROP INDEX scores_weekly;"
    "DROP INDEX scores_all_time;"
    // Tracking records whose device identifier and location were removed after the retention time.
    "ALTER TABLE tracking_records ADD COLUMN pruned INTEGER NOT NULL DEFAULT 0;"
    "CREATE INDEX tracking_records_unpruned ON tracking_records (received_time) WHERE pruned = 0;",
    // 3: the operator's side: refusals counted per day, and scores taken off the boards (an
    // audit table; a restore sets restored_time).
    "CREATE TABLE refusal_counts ("
    " day BIGINT NOT NULL, reason TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (day, reason));"
    "CREATE TABLE score_removals ("
    " removal_id TEXT PRIMARY KEY, kind TEXT NOT NULL, target TEXT NOT NULL,"
    " game INTEGER NOT NULL, mode INTEGER NOT NULL, note TEXT NOT NULL,"
    " removed_time DOUBLE PRECISION NOT NULL, restored_time DOUBLE PRECISION);"
    "CREATE INDEX score_removals_active ON score_removals (kind, target) WHERE restored_time IS NULL;",
};

// The week under which best_scores keeps the all-time bests; real week keys are year * 100 + week.
constexpr int64_t kAllTimeWeek = 0;
// Frames (pages of the default 4 KiB) after which the checkpoint thread copies the WAL back.
constexpr int kPassiveFrames = 1000;
// Frames after which the writer restarts the WAL (about 32 MiB) and the size the file is trimmed to.
constexpr int kRestartFrames = 8192;
constexpr const char* kJournalSizeLimit = "PRAGMA journal_size_limit=33554432";
constexpr auto kIdleCheckpoint = std::chrono::seconds(1);
constexpr int kBusyTimeoutMs = 10000;

const char* const kBoardSql =
    "SELECT install_uid, user_name, value_major, value_minor, platform, log_time FROM best_scores"
    " WHERE game = ? AND mode = ? AND week = ?"
    // Installs and names the operator took off the boards (single scores leave best_scores).
    " AND NOT EXISTS (SELECT 1 FROM score_removals r WHERE r.restored_time IS NULL AND r.kind = 'install'"
    "  AND r.target = best_scores.install_uid)"
    " AND NOT EXISTS (SELECT 1 FROM score_removals r WHERE r.restored_time IS NULL AND r.kind = 'name'"
    "  AND r.target = best_scores.user_name)"
    " ORDER BY value_major DESC, log_time ASC, install_uid, user_name LIMIT ?";

class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            throw StorageError(std::string("SQLite: ") + sqlite3_errmsg(db));
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int i, int64_t v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, double v) {
        sqlite3_bind_double(stmt_, i, v);
        return *this;
    }
    Statement& bind(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int step() { return sqlite3_step(stmt_); }
    void reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    int64_t int64(int col) const { return sqlite3_column_int64(stmt_, col); }
    double real(int col) const { return sqlite3_column_double(stmt_, col); }
    std::string text(int col) const {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
        return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }

    void open(const std::filesystem::path& file) {
        const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(file.c_str(), &db, flags, nullptr) != SQLITE_OK) {
            throw StorageError("cannot open " + file.string() + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
        }
        // Players' names and device records: readable by the server's user only (the WAL and
        // shared-memory files take the database file's permissions).
        ::chmod(file.c_str(), 0600);
        sqlite3_busy_timeout(db, kBusyTimeoutMs);
        exec("PRAGMA journal_mode=WAL");
        // FULL: every commit reaches the disk before its writes are acknowledged.
        exec("PRAGMA synchronous=FULL");
        exec(kJournalSizeLimit);
    }
    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            std::string message = error ? error : sqlite3_errmsg(db);
            sqlite3_free(error);
            throw StorageError("SQLite: " + message);
        }
    }
};

struct Pending {
    std::variant<StoredScore, TrackingRecord> write;
    WriteDone done;
};

// One reader connection with its prepared board statement.
struct PooledReader {
    Connection db;
    std::unique_ptr<Statement> board;
};

class SqliteStorage final : public Storage {
public:
    SqliteStorage(const std::filesystem::path& file, const StorageOptions& options)
        : file_(file), maxBatch_(std::max(1, options.maxBatch)) {
        writerDb_.open(file);
        migrate();
        // Checkpoints run off the commit path (see the top of the file): a commit costs one flush
        // of the WAL.
        writerDb_.exec("PRAGMA wal_autocheckpoint=0");
        // Every score updates its own key's index page and two best rows, anywhere in the file:
        // the writer keeps more of the file's pages than the default 2 MiB.
        writerDb_.exec("PRAGMA cache_size=-65536");
        sqlite3_wal_hook(writerDb_.db, &SqliteStorage::onWalCommit, this);
        const int readers = std::clamp(options.poolSize, 1, 64);
        for (int i = 0; i < readers; ++i) {
            auto reader = std::make_unique<PooledReader>();
            reader->db.open(file);
            reader->board = std::make_unique<Statement>(reader->db.db, kBoardSql);
            freeReaders_.push_back(reader.get());
            readers_.push_back(std::move(reader));
        }
        checkpointDb_.open(file);
        checkpointer_ = std::thread([this] { checkpointLoop(); });
        completer_ = std::thread([this] { completionLoop(); });
        writer_ = std::thread([this] { writeLoop(); });
    }
    ~SqliteStorage() override { close(); }

    int schemaVersion() const override { return version_; }

    void insertScore(StoredScore score, WriteDone done) override {
        enqueue(Pending{std::move(score), std::move(done)});
    }
    void insertTracking(TrackingRecord record, WriteDone done) override {
        enqueue(Pending{std::move(record), std::move(done)});
    }

    std::vector<BoardRow> queryBoard(const BoardQuery& query) override {
        return withReader([&](PooledReader& reader) {
            Statement& st = *reader.board;
            st.reset();
            st.bind(1, int64_t{query.game})
                .bind(2, int64_t{query.mode})
                .bind(3, int64_t{query.week.value_or(kAllTimeWeek)})
                .bind(4, int64_t{query.limit});
            std::vector<BoardRow> rows;
            int rc;
            while ((rc = st.step()) == SQLITE_ROW) {
                BoardRow row;
                row.installUid = st.text(0);
                row.userName = st.text(1);
                row.valueMajor = st.int64(2);
                row.valueMinor = st.int64(3);
                row.platform = static_cast<int32_t>(st.int64(4));
                row.logTime = st.real(5);
                rows.push_back(std::move(row));
            }
            st.reset();
            if (rc != SQLITE_DONE)
                throw StorageError(std::string("SQLite board query: ") + sqlite3_errmsg(reader.db.db));
            return rows;
        });
    }

    StorageCounts counts() override {
        return withReader([&](PooledReader& reader) {
            StorageCounts c;
            // One read transaction, so that the counts belong together.
            reader.db.exec("BEGIN");
            try {
                Statement scores(reader.db.db, "SELECT COUNT(*) FROM scores");
                if (scores.step() == SQLITE_ROW) c.scores = scores.int64(0);
                Statement kinds(reader.db.db, "SELECT kind, COUNT(*) FROM tracking_records GROUP BY kind");
                while (kinds.step() == SQLITE_ROW) {
                    const int64_t n = kinds.int64(1);
                    switch (static_cast<TrackingKind>(kinds.int64(0))) {
                        case TrackingKind::Install: c.installs = n; break;
                        case TrackingKind::Session: c.sessions = n; break;
                        case TrackingKind::Update: c.updates = n; break;
                        case TrackingKind::AdSession: c.adSessions = n; break;
                    }
                }
            } catch (...) {
                sqlite3_exec(reader.db.db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
            sqlite3_exec(reader.db.db, "COMMIT", nullptr, nullptr, nullptr);
            return c;
        });
    }

    std::optional<TrackingRecord> trackingRecord(TrackingKind kind, const std::string& key) override {
        return withReader([&](PooledReader& reader) -> std::optional<TrackingRecord> {
            Statement st(
                reader.db.db,
                "SELECT install_uid, received_time, fields FROM tracking_records WHERE kind = ? AND record_key = ?");
            st.bind(1, static_cast<int64_t>(kind)).bind(2, key);
            if (st.step() != SQLITE_ROW) return std::nullopt;
            TrackingRecord record;
            record.kind = kind;
            record.key = key;
            record.installUid = st.text(0);
            record.receivedTime = st.real(1);
            record.fields = fieldsFromJson(st.text(2));
            return record;
        });
    }

    int64_t pruneTracking(double before, int limit) override {
        auto job = std::make_shared<Job>();
        job->before = before;
        job->limit = std::max(1, limit);
        auto result = job->result.get_future();
        {
            std::lock_guard lock(queueMutex_);
            if (stopping_) throw StorageError("storage is closed");
            jobs_.push_back(job);
        }
        queueReady_.notify_one();
        return result.get();
    }

    void close() override {
        {
            std::lock_guard lock(queueMutex_);
            if (stopping_) return;
            stopping_ = true;
        }
        queueReady_.notify_all();
        if (writer_.joinable()) writer_.join();
        {
            std::lock_guard lock(completionMutex_);
            writerDone_ = true;
        }
        completionReady_.notify_all();
        if (completer_.joinable()) completer_.join();
        checkpointWanted_.notify_all();
        if (checkpointer_.joinable()) checkpointer_.join();
        std::unique_lock lock(readMutex_);
        // Reads in flight finish on their connections first.
        readerFree_.wait(lock, [&] { return freeReaders_.size() == readers_.size(); });
        closed_ = true;
        freeReaders_.clear();
        readers_.clear();
        // A last full checkpoint leaves an empty WAL behind for the next start.
        sqlite3_wal_checkpoint_v2(writerDb_.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }

private:
    // A pruning of tracking records, run by the writer between batches.
    struct Job {
        double before = 0;
        int limit = 0;
        std::promise<int64_t> result;
    };

    template <typename Work>
    std::invoke_result_t<Work&, PooledReader&> withReader(Work&& work) {
        PooledReader* reader = nullptr;
        {
            std::unique_lock lock(readMutex_);
            readerFree_.wait(lock, [&] { return closed_ || !freeReaders_.empty(); });
            if (closed_) throw StorageError("storage is closed");
            reader = freeReaders_.back();
            freeReaders_.pop_back();
        }
        struct Release {
            SqliteStorage& self;
            PooledReader* reader;
            ~Release() {
                {
                    std::lock_guard lock(self.readMutex_);
                    self.freeReaders_.push_back(reader);
                }
                self.readerFree_.notify_all();
            }
        } release{*this, reader};
        return work(*reader);
    }

    void migrate() {
        writerDb_.exec(
            "CREATE TABLE IF NOT EXISTS schema_migrations (version INTEGER PRIMARY KEY, applied_time DOUBLE PRECISION "
            "NOT NULL)");
        constexpr int latest = static_cast<int>(std::size(kMigrations));
        // Each step reads the version inside its own write transaction, so a second process
        // opening the same file at the same moment sees the step done and skips it.
        for (;;) {
            writerDb_.exec("BEGIN IMMEDIATE");
            try {
                {
                    Statement current(writerDb_.db, "SELECT COALESCE(MAX(version), 0) FROM schema_migrations");
                    if (current.step() == SQLITE_ROW) version_ = static_cast<int>(current.int64(0));
                }
                if (version_ > latest) {
                    throw newerSchemaError(version_, latest);
                }
                if (version_ == latest) {
                    writerDb_.exec("COMMIT");
                    break;
                }
                const int v = version_ + 1;
                writerDb_.exec(kMigrations[v - 1]);
                Statement mark(writerDb_.db, "INSERT INTO schema_migrations (version, applied_time) VALUES (?, ?)");
                mark.bind(1, int64_t{v})
                    .bind(2,
                          std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count());
                if (mark.step() != SQLITE_DONE)
                    throw StorageError(std::string("SQLite: ") + sqlite3_errmsg(writerDb_.db));
                writerDb_.exec("COMMIT");
                version_ = v;
            } catch (...) {
                sqlite3_exec(writerDb_.db, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    }

    static int onWalCommit(void* self, sqlite3*, const char*, int frames) {
        auto* storage = static_cast<SqliteStorage*>(self);
        storage->walFrames_ = frames;
        if (frames < storage->passiveAt_) {  // the WAL restarted
            storage->passiveAt_ = 0;
            storage->restartAt_ = kRestartFrames;
        }
        if (frames - storage->passiveAt_ >= kPassiveFrames) {
            storage->passiveAt_ = frames;
            std::lock_guard lock(storage->queueMutex_);
            storage->checkpointDue_ = true;
            storage->checkpointWanted_.notify_one();
        }
        return SQLITE_OK;
    }

    void completionLoop() {
        std::unique_lock lock(completionMutex_);
        for (;;) {
            completionReady_.wait(lock, [&] { return writerDone_ || !completions_.empty(); });
            if (completions_.empty()) return;  // the writer finished and everything ran
            std::vector<Completion> batch = std::move(completions_.front());
            completions_.pop_front();
            lock.unlock();
            for (auto& c : batch) c.done(c.result);
            batch.clear();
            lock.lock();
        }
    }

    void checkpointLoop() {
        std::unique_lock lock(queueMutex_);
        for (;;) {
            checkpointWanted_.wait(lock, [&] { return stopping_ || checkpointDue_; });
            if (stopping_) return;
            checkpointDue_ = false;
            lock.unlock();
            // Passive: never blocks the writer or readers; what it cannot copy now waits for the next.
            sqlite3_wal_checkpoint_v2(checkpointDb_.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
        }
    }

    // On the writer's connection between batches, so that it never waits for the write lock.
    void checkpointWriter(int mode) {
        int log = 0, copied = 0;
        // Waits briefly for reads in flight; a long one (a backup) must not hold the posts up.
        sqlite3_busy_timeout(writerDb_.db, 50);
        const int rc = sqlite3_wal_checkpoint_v2(writerDb_.db, nullptr, mode, &log, &copied);
        sqlite3_busy_timeout(writerDb_.db, kBusyTimeoutMs);
        // Busy: the checkpoint thread is copying, or reads still use the WAL; the next batch tries again.
        if (rc == SQLITE_OK && log == copied) {
            walFrames_ = 0;
            passiveAt_ = 0;
            restartAt_ = kRestartFrames;
        } else {
            // A long read (a backup) holds the WAL: try again after some more batches, not after each.
            restartAt_ = walFrames_ + kPassiveFrames;
        }
    }

    void enqueue(Pending pending) {
        {
            std::lock_guard lock(queueMutex_);
            if (!stopping_) {
                queue_.push_back(std::move(pending));
                if (queue_.size() == 1) queueReady_.notify_one();
                return;
            }
        }
        pending.done(WriteResult::Failed);
    }

    void writeLoop() {
        Statement insertScore(writerDb_.db,
                              "INSERT INTO scores (score_key, game, mode, value_major, value_minor, install_uid,"
                              " user_name, platform, log_time, week) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                              " ON CONFLICT (score_key) DO NOTHING");
        // Raises a best row: a higher score, or the same score reached earlier.
        Statement raiseBest(writerDb_.db,
                            "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major,"
                            " value_minor, platform, log_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                            " ON CONFLICT (game, mode, week, install_uid, user_name) DO UPDATE SET"
                            " value_major = excluded.value_major, value_minor = excluded.value_minor,"
                            " platform = excluded.platform, log_time = excluded.log_time"
                            " WHERE excluded.value_major > best_scores.value_major"
                            " OR (excluded.value_major = best_scores.value_major"
                            " AND excluded.log_time < best_scores.log_time)");
        Statement insertTracking(writerDb_.db,
                                 "INSERT INTO tracking_records (kind, record_key, install_uid, received_time, fields)"
                                 " VALUES (?, ?, ?, ?, ?) ON CONFLICT (kind, record_key) DO NOTHING");
        std::vector<Pending> batch;
        std::vector<WriteResult> results;
        for (;;) {
            std::shared_ptr<Job> job;
            {
                std::unique_lock lock(queueMutex_);
                const auto ready = [&] { return stopping_ || !queue_.empty() || !jobs_.empty(); };
                if (!ready() && !queueReady_.wait_for(lock, kIdleCheckpoint, ready)) {
                    lock.unlock();
                    if (walFrames_ > 0) checkpointWriter(SQLITE_CHECKPOINT_TRUNCATE);
                    continue;
                }
                if (queue_.empty() && (stopping_ || jobs_.empty())) break;  // every queued write is done
                const size_t n = std::min(queue_.size(), static_cast<size_t>(maxBatch_));
                batch.clear();
                for (size_t i = 0; i < n; ++i) {
                    batch.push_back(std::move(queue_.front()));
                    queue_.pop_front();
                }
                if (!jobs_.empty()) {
                    job = std::move(jobs_.front());
                    jobs_.pop_front();
                }
            }
            if (!batch.empty()) {
                writeBatch(batch, results, insertScore, raiseBest, insertTracking);
                if (walFrames_ >= restartAt_) checkpointWriter(SQLITE_CHECKPOINT_RESTART);
            }
            if (job) runJob(*job);
        }
        std::deque<std::shared_ptr<Job>> left;
        {
            std::lock_guard lock(queueMutex_);
            left.swap(jobs_);
        }
        for (auto& j : left) j->result.set_exception(std::make_exception_ptr(StorageError("storage is closed")));
    }

    void writeBatch(std::vector<Pending>& batch, std::vector<WriteResult>& results, Statement& insertScore,
                    Statement& raiseBest, Statement& insertTracking) {
        results.assign(batch.size(), WriteResult::Failed);
        bool committed = false;
        if (sqlite3_exec(writerDb_.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
            bool failed = false;
            for (size_t i = 0; i < batch.size() && !failed; ++i) {
                const auto* score = std::get_if<StoredScore>(&batch[i].write);
                Statement& st = score ? insertScore : insertTracking;
                bindWrite(st, batch[i].write);
                const int rc = st.step();
                st.reset();
                if (rc != SQLITE_DONE) continue;  // this write fails alone
                const bool stored = sqlite3_changes(writerDb_.db) > 0;
                if (stored && score) {
                    for (const int64_t week : {int64_t{score->week}, kAllTimeWeek}) {
                        raiseBest.bind(1, int64_t{score->game})
                            .bind(2, int64_t{score->mode})
                            .bind(3, week)
                            .bind(4, score->installUid)
                            .bind(5, score->userName)
                            .bind(6, score->valueMajor)
                            .bind(7, score->valueMinor)
                            .bind(8, int64_t{score->platform})
                            .bind(9, score->logTime);
                        const int brc = raiseBest.step();
                        raiseBest.reset();
                        // A score stored without its best rows would leave the boards wrong.
                        if (brc != SQLITE_DONE) failed = true;
                    }
                }
                results[i] = stored ? WriteResult::Stored : WriteResult::Duplicate;
            }
            committed = !failed && sqlite3_exec(writerDb_.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            if (!committed) {
                logFolded(LogLevel::Error, "sqlite_write",
                          "SQLite write of " + std::to_string(batch.size()) +
                              " records failed: " + sqlite3_errmsg(writerDb_.db));
                sqlite3_exec(writerDb_.db, "ROLLBACK", nullptr, nullptr, nullptr);
            }
        } else {
            logFolded(LogLevel::Error, "sqlite_begin",
                      "SQLite write of " + std::to_string(batch.size()) +
                          " records failed to begin: " + sqlite3_errmsg(writerDb_.db));
        }
        // Completions run on their own thread, so the next batch commits meanwhile.
        std::vector<Completion> completed;
        completed.reserve(batch.size());
        for (size_t i = 0; i < batch.size(); ++i) {
            completed.push_back({std::move(batch[i].done), committed ? results[i] : WriteResult::Failed});
        }
        // The completions may hold what waits for them to go (a connection): nothing of the
        // batch stays here until the next one comes.
        batch.clear();
        {
            std::lock_guard lock(completionMutex_);
            completions_.push_back(std::move(completed));
        }
        completionReady_.notify_one();
    }

    void runJob(Job& job) {
        try {
            job.result.set_value(pruneOnWriter(job.before, job.limit));
        } catch (...) {
            sqlite3_exec(writerDb_.db, "ROLLBACK", nullptr, nullptr, nullptr);
            job.result.set_exception(std::current_exception());
        }
    }

    int64_t pruneOnWriter(double before, int limit) {
        writerDb_.exec("BEGIN IMMEDIATE");
        Statement select(writerDb_.db,
                         "SELECT kind, record_key, fields FROM tracking_records"
                         " WHERE pruned = 0 AND received_time < ? ORDER BY received_time LIMIT ?");
        Statement update(writerDb_.db,
                         "UPDATE tracking_records SET fields = ?, pruned = 1 WHERE kind = ? AND record_key = ?");
        select.bind(1, before).bind(2, int64_t{limit});
        int64_t changed = 0;
        int rc;
        while ((rc = select.step()) == SQLITE_ROW) {
            update.bind(1, fieldsJson(withoutPersonalFields(fieldsFromJson(select.text(2)))))
                .bind(2, select.int64(0))
                .bind(3, select.text(1));
            const int urc = update.step();
            update.reset();
            if (urc != SQLITE_DONE) throw StorageError(std::string("SQLite pruning: ") + sqlite3_errmsg(writerDb_.db));
            ++changed;
        }
        if (rc != SQLITE_DONE) throw StorageError(std::string("SQLite pruning: ") + sqlite3_errmsg(writerDb_.db));
        select.reset();
        writerDb_.exec("COMMIT");
        return changed;
    }

    static void bindWrite(Statement& st, const std::variant<StoredScore, TrackingRecord>& write) {
        if (const auto* s = std::get_if<StoredScore>(&write)) {
            st.bind(1, s->key)
                .bind(2, int64_t{s->game})
                .bind(3, int64_t{s->mode})
                .bind(4, s->valueMajor)
                .bind(5, s->valueMinor)
                .bind(6, s->installUid)
                .bind(7, s->userName)
                .bind(8, int64_t{s->platform})
                .bind(9, s->logTime)
                .bind(10, int64_t{s->week});
            return;
        }
        const auto& r = std::get<TrackingRecord>(write);
        st.bind(1, static_cast<int64_t>(r.kind))
            .bind(2, r.key)
            .bind(3, r.installUid)
            .bind(4, r.receivedTime)
            .bind(5, fieldsJson(r.fields));
    }

    const std::filesystem::path file_;
    const int maxBatch_;
    Connection writerDb_;
    Connection checkpointDb_;
    int version_ = 0;
    // The WAL's frames after the last commit (the writer's thread sets and reads them).
    std::atomic<int> walFrames_{0};
    int passiveAt_ = 0;
    int restartAt_ = kRestartFrames;  // the writer's thread only

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::deque<Pending> queue_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stopping_ = false;
    std::thread writer_;
    struct Completion {
        WriteDone done;
        WriteResult result;
    };
    std::mutex completionMutex_;
    std::condition_variable completionReady_;
    std::deque<std::vector<Completion>> completions_;
    bool writerDone_ = false;
    std::thread completer_;
    std::condition_variable checkpointWanted_;
    bool checkpointDue_ = false;
    std::thread checkpointer_;

    std::mutex readMutex_;
    std::condition_variable readerFree_;
    std::vector<std::unique_ptr<PooledReader>> readers_;
    std::vector<PooledReader*> freeReaders_;
    bool closed_ = false;
};

}  // namespace

uintmax_t backupSqliteStorage(const std::filesystem::path& file, const std::filesystem::path& to) {
    if (!std::filesystem::exists(file)) throw StorageError("no SQLite store at " + file.string());
    Connection source;
    if (sqlite3_open_v2(file.c_str(), &source.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        throw StorageError("cannot open " + file.string() + ": " +
                           (source.db ? sqlite3_errmsg(source.db) : "out of memory"));
    }
    sqlite3_busy_timeout(source.db, kBusyTimeoutMs);
    const std::filesystem::path partial = to.string() + ".partial";
    std::error_code ignored;
    std::filesystem::remove(partial, ignored);
    try {
        {
            Connection target;
            if (sqlite3_open_v2(partial.c_str(), &target.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
                SQLITE_OK) {
                throw StorageError("cannot create " + partial.string() + ": " +
                                   (target.db ? sqlite3_errmsg(target.db) : "out of memory"));
            }
            ::chmod(partial.c_str(), 0600);
            sqlite3_backup* backup = sqlite3_backup_init(target.db, "main", source.db, "main");
            if (!backup) throw StorageError(std::string("SQLite backup: ") + sqlite3_errmsg(target.db));
            // All pages in one step: one read transaction, so the copy is one moment of the store;
            // WAL mode lets the server go on committing meanwhile.
            int rc;
            for (int attempt = 0;; ++attempt) {
                rc = sqlite3_backup_step(backup, -1);
                if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED) || attempt >= 100) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            sqlite3_backup_finish(backup);
            if (rc != SQLITE_DONE) throw StorageError(std::string("SQLite backup: ") + sqlite3_errstr(rc));
            // A copy that stands alone: no WAL beside it.
            target.exec("PRAGMA journal_mode=DELETE");
        }
        const int fd = ::open(partial.c_str(), O_RDONLY | O_CLOEXEC);
        const bool synced = fd >= 0 && ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!synced) throw StorageError("cannot flush " + partial.string());
        std::filesystem::rename(partial, to);
        const auto folder = to.has_parent_path() ? to.parent_path() : std::filesystem::path(".");
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
        return std::filesystem::file_size(to);
    } catch (const std::filesystem::filesystem_error& e) {
        std::filesystem::remove(partial, ignored);
        throw StorageError(std::string("backup: ") + e.what());
    } catch (...) {
        std::filesystem::remove(partial, ignored);
        throw;
    }
}

std::unique_ptr<Storage> openSqliteStorage(const std::filesystem::path& file, const StorageOptions& options) {
    return std::make_unique<SqliteStorage>(file, options);
}

}  // namespace driftace::server
