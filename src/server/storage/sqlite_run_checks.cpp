// The run-check side on SQLite: a connection of its own to the engine's file (WAL mode lets it
// read beside the writer; its writes wait for the writer's lock through the busy timeout).
#include <sqlite3.h>

#include <mutex>

#include "server/storage/run_check_store.h"
#include "server/storage/sqlite_query.h"

// A namespace of its own: unity builds merge this file with the engines'.
namespace driftace::server::sqlite_run_checks {
namespace {

// Runs at each open, so each statement must tolerate tables that already exist. The primary keys
// carry the store's rules: one row per score key, and one owner per ticket.
constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS run_checks ("
    " score_key TEXT PRIMARY KEY, game INTEGER NOT NULL, mode INTEGER NOT NULL, week INTEGER NOT NULL,"
    " install_uid TEXT NOT NULL, user_name TEXT NOT NULL, value_major BIGINT NOT NULL, value_minor BIGINT NOT NULL,"
    " platform INTEGER NOT NULL, log_time DOUBLE PRECISION NOT NULL, state INTEGER NOT NULL, reason TEXT NOT NULL,"
    " run_record TEXT NOT NULL, updated_time DOUBLE PRECISION NOT NULL);"
    "CREATE INDEX IF NOT EXISTS run_checks_state ON run_checks (state, log_time);"
    "CREATE INDEX IF NOT EXISTS run_checks_board ON run_checks (game, mode, install_uid, value_major);"
    "CREATE TABLE IF NOT EXISTS used_tickets ("
    " ticket TEXT PRIMARY KEY, score_key TEXT NOT NULL, used_time DOUBLE PRECISION NOT NULL);";

// The order is a contract: put() binds these as parameters 1 to 14 and rowOf() reads them as
// columns 0 to 13. updated_time, for example, is parameter 14 and column 13. A new column belongs
// at the end, or both sides must be renumbered.
constexpr const char* kColumns =
    "score_key, game, mode, week, install_uid, user_name, value_major, value_minor, platform, log_time, state, reason,"
    " run_record, updated_time";

// The statements of this store, its errors named "SQLite run checks ...".
class Query : public SqliteQuery {
public:
    Query(sqlite3* db, const std::string& sql) : SqliteQuery(db, sql, "run checks") {}
};

// Needs a query that selects kColumns and whose next() has just returned true.
RunCheckRow rowOf(const Query& q) {
    RunCheckRow r;
    r.score.key = q.text(0);
    r.score.game = static_cast<int32_t>(q.int64(1));
    r.score.mode = static_cast<int32_t>(q.int64(2));
    r.score.week = static_cast<int32_t>(q.int64(3));
    r.score.installUid = q.text(4);
    r.score.userName = q.text(5);
    r.score.valueMajor = q.int64(6);
    r.score.valueMinor = q.int64(7);
    r.score.platform = static_cast<int32_t>(q.int64(8));
    r.score.logTime = q.real(9);
    r.state = static_cast<RunCheckState>(q.int64(10));
    r.reason = q.text(11);
    r.runRecord = q.text(12);
    r.updatedTime = q.real(13);
    return r;
}

// One connection serves all callers, one method at a time under mutex_. Outside an explicit
// transaction each write commits by itself when its statement finishes.
class SqliteRunCheckStore final : public RunCheckStore {
public:
    explicit SqliteRunCheckStore(const std::filesystem::path& file) {
        // Without SQLITE_OPEN_CREATE a missing file is an error, so the file must exist first.
        // NOMUTEX leaves the locking of the connection to mutex_.
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            // A failed open can still leave a handle, which holds the message and must be closed;
            // the text is copied before that.
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close_v2(db_);
            throw StorageError("cannot open " + file.string() + ": " + why);
        }
        // Set before the schema runs, because creating tables may already have to wait for another
        // connection's write lock, here up to 10 seconds.
        sqlite3_busy_timeout(db_, 10000);
        exec("PRAGMA synchronous=FULL");
        exec(kSchema);
    }
    ~SqliteRunCheckStore() override { sqlite3_close_v2(db_); }

    // Keeps the first row stored under a score key and returns what the table holds. If the key is
    // already Checked and a Pending row is put, nothing changes and the Checked row comes back, so
    // callers must go by the result, not by their argument.
    RunCheckRow put(const RunCheckRow& row) override {
        std::lock_guard lock(mutex_);
        const auto& s = row.score;
        // The braces widen 32-bit fields to int64_t; a plain int32_t would be ambiguous between
        // the int64_t and double overloads of bind().
        Query(db_, std::string("INSERT INTO run_checks (") + kColumns +
                       ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT (score_key) DO NOTHING")
            .bind(1, s.key)
            .bind(2, int64_t{s.game})
            .bind(3, int64_t{s.mode})
            .bind(4, int64_t{s.week})
            .bind(5, s.installUid)
            .bind(6, s.userName)
            .bind(7, s.valueMajor)
            .bind(8, s.valueMinor)
            .bind(9, int64_t{s.platform})
            .bind(10, s.logTime)
            .bind(11, static_cast<int64_t>(row.state))
            .bind(12, row.reason)
            .bind(13, row.runRecord)
            .bind(14, row.updatedTime)
            .run();
        Query q(db_, std::string("SELECT ") + kColumns + " FROM run_checks WHERE score_key = ?");
        q.bind(1, s.key);
        if (!q.next()) throw StorageError("SQLite run checks: a stored row is gone");
        return rowOf(q);
    }

    // Overwrites whatever state the row had; an unknown key changes nothing and raises no error.
    // The new updated_time also decides when pending() returns a row left Pending: settled at 100,
    // it shows up once `before` reaches 100.
    void settle(const std::string& scoreKey, RunCheckState state, const std::string& reason, double now) override {
        std::lock_guard lock(mutex_);
        Query(db_, "UPDATE run_checks SET state = ?, reason = ?, updated_time = ? WHERE score_key = ?")
            .bind(1, static_cast<int64_t>(state))
            .bind(2, reason)
            .bind(3, now)
            .bind(4, scoreKey)
            .run();
    }

    // The first score to claim a ticket owns it, and repeating that claim succeeds. If A claims T,
    // a second claim by A gives true and one by B gives false, with A's row and time unchanged.
    bool claimTicket(const std::string& ticket, const std::string& scoreKey, double now) override {
        std::lock_guard lock(mutex_);
        Query(db_, "INSERT INTO used_tickets (ticket, score_key, used_time) VALUES (?, ?, ?) ON CONFLICT DO NOTHING")
            .bind(1, ticket)
            .bind(2, scoreKey)
            .bind(3, now)
            .run();
        // Reading the owner back, rather than counting inserted rows, is what lets a retry by the
        // same score pass.
        Query q(db_, "SELECT score_key FROM used_tickets WHERE ticket = ?");
        q.bind(1, ticket);
        return q.next() && q.text(0) == scoreKey;
    }

    // Oldest scores first, limited to rows last updated at or before `before`.
    std::vector<RunCheckRow> pending(int limit, double before) override {
        std::lock_guard lock(mutex_);
        Query q(db_, std::string("SELECT ") + kColumns +
                         " FROM run_checks WHERE state = ? AND updated_time <= ? ORDER BY log_time LIMIT ?");
        q.bind(1, static_cast<int64_t>(RunCheckState::Pending)).bind(2, before).bind(3, int64_t{limit});
        std::vector<RunCheckRow> out;
        while (q.next()) out.push_back(rowOf(q));
        return out;
    }

    std::vector<RunCheckRow> notRanked(int limit) override {
        std::lock_guard lock(mutex_);
        // score_key breaks ties between equal log times, so the order stays the same from call to
        // call.
        Query q(db_, std::string("SELECT ") + kColumns +
                         " FROM run_checks WHERE state IN (?, ?) ORDER BY log_time DESC, score_key LIMIT ?");
        q.bind(1, static_cast<int64_t>(RunCheckState::Pending))
            .bind(2, static_cast<int64_t>(RunCheckState::Refused))
            .bind(3, int64_t{limit});
        std::vector<RunCheckRow> out;
        while (q.next()) {
            out.push_back(rowOf(q));
            // The record is selected because rowOf() expects all columns, then dropped to keep the
            // list small; callers get it empty.
            out.back().runRecord.clear();
        }
        return out;
    }

    // Finds checked runs for the installs on a board. The result may hold names and values that
    // `rows` lacks, since only installs are matched; callers look up their exact key. Week 0
    // matches all weeks.
    CheckedRows checkedAmong(int32_t game, int32_t mode, int32_t week, const std::vector<BoardRow>& rows) override {
        CheckedRows out;
        std::set<std::string> installs;
        for (const auto& r : rows) installs.insert(r.installUid);
        if (installs.empty()) return out;
        std::string sql =
            "SELECT install_uid, user_name, value_major, reason FROM run_checks WHERE game = ? AND mode = ? AND state = ?"
            " AND (? = 0 OR week = ?) AND install_uid IN (";
        // One placeholder per distinct install: two give "?, ?", bound below as parameters 6 and 7
        // after the five fixed ones.
        for (size_t i = 0; i < installs.size(); ++i) sql += i ? ", ?" : "?";
        sql += ")";
        std::lock_guard lock(mutex_);
        Query q(db_, sql);
        q.bind(1, int64_t{game})
            .bind(2, int64_t{mode})
            .bind(3, static_cast<int64_t>(RunCheckState::Checked))
            .bind(4, int64_t{week})
            .bind(5, int64_t{week});
        int i = 6;
        for (const auto& install : installs) q.bind(i++, install);
        while (q.next()) {
            // Several runs can share install, name and major value, say from different weeks. A
            // new key starts false, and one run with the local seed note makes it true whatever
            // the row order.
            bool& local = out[CheckedKey{q.text(0), q.text(1), q.int64(2)}];
            local = local || q.text(3) == kLocalSeedNote;
        }
        return out;
    }

private:
    void exec(const char* sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
            // SQLite allocated the message, so it is copied and freed before the throw.
            const std::string why = message ? message : "unknown";
            sqlite3_free(message);
            throw StorageError("SQLite run checks: " + why);
        }
    }
    // Held from a method's first statement to its last. The guard is declared before the queries,
    // so they are finalised before the lock is released.
    std::mutex mutex_;
    sqlite3* db_ = nullptr;
};

}  // namespace
}  // namespace driftace::server::sqlite_run_checks

namespace driftace::server {

// Throws StorageError when the file cannot be opened or the schema cannot be applied.
std::unique_ptr<RunCheckStore> openSqliteRunCheckStore(const std::filesystem::path& file) {
    return std::make_unique<sqlite_run_checks::SqliteRunCheckStore>(file);
}

}  // namespace driftace::server
