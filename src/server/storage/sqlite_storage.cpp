// The SQLite engine: one file in WAL mode, a writer thread that commits queued writes in batches
// (one transaction and one fsync per batch: group commit), and a reader connection for boards and
// counts. A write's completion runs only after its batch committed with synchronous=FULL, so an
// acknowledged write survives a crash or power loss.
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <variant>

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
    // 2: the operator's side: refusals counted per day, and scores taken off the boards (an
    // audit table; a restore sets restored_time).
    "CREATE TABLE refusal_counts ("
    " day BIGINT NOT NULL, reason TEXT NOT NULL, count BIGINT NOT NULL, PRIMARY KEY (day, reason));"
    "CREATE TABLE score_removals ("
    " removal_id TEXT PRIMARY KEY, kind TEXT NOT NULL, target TEXT NOT NULL,"
    " game INTEGER NOT NULL, mode INTEGER NOT NULL, note TEXT NOT NULL,"
    " removed_time DOUBLE PRECISION NOT NULL, restored_time DOUBLE PRECISION);"
    "CREATE INDEX score_removals_active ON score_removals (kind, target) WHERE restored_time IS NULL;",
};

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
        sqlite3_busy_timeout(db, 10000);
        exec("PRAGMA journal_mode=WAL");
        // FULL: every commit reaches the disk before its writes are acknowledged.
        exec("PRAGMA synchronous=FULL");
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

class SqliteStorage final : public Storage {
public:
    SqliteStorage(const std::filesystem::path& file, const StorageOptions& options)
        : maxBatch_(std::max(1, options.maxBatch)) {
        writerDb_.open(file);
        migrate();
        // Checkpoints run on their own thread and connection, off the commit path: a commit then
        // costs one flush of the WAL, which is reused (not grown) once a checkpoint caught up.
        writerDb_.exec("PRAGMA wal_autocheckpoint=0");
        sqlite3_wal_hook(writerDb_.db, &SqliteStorage::onWalCommit, this);
        readerDb_.open(file);
        checkpointDb_.open(file);
        checkpointer_ = std::thread([this] { checkpointLoop(); });
        completer_ = std::thread([this] { completionLoop(); });
        weeklyBoard_ = std::make_unique<Statement>(readerDb_.db, weeklySql_.c_str());
        allTimeBoard_ = std::make_unique<Statement>(readerDb_.db, allTimeSql_.c_str());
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
        std::lock_guard lock(readMutex_);
        if (closed_) throw StorageError("storage is closed");
        Statement& st = query.week ? *weeklyBoard_ : *allTimeBoard_;
        st.reset();
        st.bind(1, int64_t{query.game}).bind(2, int64_t{query.mode});
        int next = 3;
        if (query.week) st.bind(next++, int64_t{*query.week});
        st.bind(next, int64_t{query.limit});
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
        if (rc != SQLITE_DONE) throw StorageError(std::string("SQLite board query: ") + sqlite3_errmsg(readerDb_.db));
        return rows;
    }

    StorageCounts counts() override {
        std::lock_guard lock(readMutex_);
        if (closed_) throw StorageError("storage is closed");
        StorageCounts c;
        Statement scores(readerDb_.db, "SELECT COUNT(*) FROM scores");
        if (scores.step() == SQLITE_ROW) c.scores = scores.int64(0);
        Statement kinds(readerDb_.db, "SELECT kind, COUNT(*) FROM tracking_records GROUP BY kind");
        while (kinds.step() == SQLITE_ROW) {
            const int64_t n = kinds.int64(1);
            switch (static_cast<TrackingKind>(kinds.int64(0))) {
                case TrackingKind::Install: c.installs = n; break;
                case TrackingKind::Session: c.sessions = n; break;
                case TrackingKind::Update: c.updates = n; break;
                case TrackingKind::AdSession: c.adSessions = n; break;
            }
        }
        return c;
    }

    std::optional<TrackingRecord> trackingRecord(TrackingKind kind, const std::string& key) override {
        std::lock_guard lock(readMutex_);
        if (closed_) throw StorageError("storage is closed");
        Statement st(
            readerDb_.db,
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
        // A last full checkpoint leaves a small WAL behind for the next start.
        sqlite3_wal_checkpoint_v2(writerDb_.db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
        std::lock_guard lock(readMutex_);
        weeklyBoard_.reset();
        allTimeBoard_.reset();
        closed_ = true;
    }

private:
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
        static const char* const board =
            "SELECT install_uid, user_name, value_major, value_minor, platform, log_time FROM ("
            " SELECT install_uid, user_name, value_major, value_minor, platform, log_time,"
            "  ROW_NUMBER() OVER (PARTITION BY install_uid, user_name ORDER BY value_major DESC, log_time ASC) AS n"
            " FROM scores WHERE game = ? AND mode = ? %s"
            // Scores the operator took off the boards, one by one or by install or name.
            "  AND score_key NOT IN (SELECT target FROM score_removals WHERE kind = 'score' AND restored_time IS NULL)"
            "  AND install_uid NOT IN"
            "   (SELECT target FROM score_removals WHERE kind = 'install' AND restored_time IS NULL)"
            "  AND user_name NOT IN (SELECT target FROM score_removals WHERE kind = 'name' AND restored_time IS NULL)"
            ") best"
            " WHERE n = 1 ORDER BY value_major DESC, log_time ASC, install_uid, user_name LIMIT ?";
        char sql[2048];
        std::snprintf(sql, sizeof sql, board, "AND week = ?");
        weeklySql_ = sql;
        std::snprintf(sql, sizeof sql, board, "");
        allTimeSql_ = sql;
    }

    static int onWalCommit(void* self, sqlite3*, const char*, int pages) {
        auto* storage = static_cast<SqliteStorage*>(self);
        if (pages >= 1000) {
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
            if (stopping_ && !checkpointDue_) return;
            checkpointDue_ = false;
            lock.unlock();
            // Passive: never blocks the writer or readers; what it cannot copy now waits for the next.
            sqlite3_wal_checkpoint_v2(checkpointDb_.db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            lock.lock();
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
        Statement insertTracking(writerDb_.db,
                                 "INSERT INTO tracking_records (kind, record_key, install_uid, received_time, fields)"
                                 " VALUES (?, ?, ?, ?, ?) ON CONFLICT (kind, record_key) DO NOTHING");
        std::vector<Pending> batch;
        std::vector<WriteResult> results;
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
            results.assign(batch.size(), WriteResult::Failed);
            bool committed = false;
            if (sqlite3_exec(writerDb_.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
                for (size_t i = 0; i < batch.size(); ++i) {
                    Statement& st = std::holds_alternative<StoredScore>(batch[i].write) ? insertScore : insertTracking;
                    bindWrite(st, batch[i].write);
                    const int rc = st.step();
                    st.reset();
                    if (rc == SQLITE_DONE) {
                        results[i] = sqlite3_changes(writerDb_.db) > 0 ? WriteResult::Stored : WriteResult::Duplicate;
                    }
                }
                committed = sqlite3_exec(writerDb_.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
                if (!committed) sqlite3_exec(writerDb_.db, "ROLLBACK", nullptr, nullptr, nullptr);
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

    const int maxBatch_;
    Connection writerDb_;
    Connection readerDb_;
    Connection checkpointDb_;
    int version_ = 0;
    std::string weeklySql_, allTimeSql_;

    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::deque<Pending> queue_;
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
    std::unique_ptr<Statement> weeklyBoard_, allTimeBoard_;
    bool closed_ = false;
};

}  // namespace

std::unique_ptr<Storage> openSqliteStorage(const std::filesystem::path& file, const StorageOptions& options) {
    return std::make_unique<SqliteStorage>(file, options);
}

}  // namespace driftace::server
