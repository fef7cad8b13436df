// The admin side on SQLite: a connection of its own to the engine's file (WAL mode lets it read
// beside the writer; its few writes wait for the writer's lock through the busy timeout).
#include <sqlite3.h>

#include <mutex>

#include "server/storage/admin_store.h"
#include "server/storage/sqlite_query.h"

// A namespace of its own: unity builds merge this file with the engines'.
namespace driftace::server::sqlite_admin {
namespace {

// The statements of this store, its errors named "SQLite admin ...".
class Query : public SqliteQuery {
public:
    Query(sqlite3* db, const std::string& sql) : SqliteQuery(db, sql, "admin") {}
};

// Spliced into a NOT IN list by rebuildBest. A removal is in force while restored_time is NULL;
// install and name removals are left out here because their targets are not score keys.
constexpr const char* kActiveScoreRemovals =
    "SELECT target FROM score_removals WHERE kind = 'score' AND restored_time IS NULL";

// One connection shared by all callers. Each public method takes mutex_ for its whole run, and the
// private helpers expect it to be held already. The mutex is not recursive, so no method here may
// call a public one.
class SqliteAdminStore final : public AdminStore {
public:
    // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database. NOMUTEX
    // turns off SQLite's own locking of the connection, which is why mutex_ must guard every use
    // of it.
    explicit SqliteAdminStore(const std::filesystem::path& file) {
        if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            // A failed open usually still yields a handle that holds the message, so the text is
            // copied before the handle is closed. The handle is null only when SQLite could not
            // allocate it, and closing null does nothing.
            const std::string why = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close_v2(db_);
            throw StorageError("cannot open " + file.string() + ": " + why);
        }
        // In milliseconds: a statement that finds the file locked retries for up to ten seconds
        // before it fails as busy.
        sqlite3_busy_timeout(db_, 10000);
        // In WAL mode FULL syncs the log at each commit, so a committed removal survives a power
        // loss.
        exec("PRAGMA synchronous=FULL");
    }
    ~SqliteAdminStore() override { sqlite3_close_v2(db_); }

    void ping() override {
        std::lock_guard lock(mutex_);
        // Counting a real table makes SQLite read the database file, which an open handle alone
        // does not prove possible.
        Query(db_, "SELECT COUNT(*) FROM schema_migrations").run();
    }

    void addRefusals(const std::vector<RefusalCount>& counts) override {
        std::lock_guard lock(mutex_);
        // One transaction for the batch: either all counts are added or none, and the disk is
        // synced once instead of once per row.
        transaction([&] {
            for (const auto& c : counts) {
                // Adds to what is stored: a day and reason at 3 that gets 2 more becomes 5. The
                // upsert needs a unique key on (day, reason); repeated pairs within one batch add
                // up too.
                Query(db_,
                      "INSERT INTO refusal_counts (day, reason, count) VALUES (?, ?, ?)"
                      " ON CONFLICT (day, reason) DO UPDATE SET count = refusal_counts.count + excluded.count")
                    .bind(1, c.day)
                    .bind(2, c.reason)
                    .bind(3, c.count)
                    .run();
            }
        });
    }

    std::vector<RefusalCount> refusals(int64_t fromDay) override {
        std::lock_guard lock(mutex_);
        Query q(db_, "SELECT day, reason, count FROM refusal_counts WHERE day >= ? ORDER BY day, reason");
        q.bind(1, fromDay);
        std::vector<RefusalCount> out;
        while (q.next()) out.push_back({q.int64(0), q.text(1), q.int64(2)});
        return out;
    }

    std::vector<DailyCount> trackingPerDay(int64_t fromDay) override {
        std::lock_guard lock(mutex_);
        // Days are whole multiples of 86400 seconds: a received_time of 180000 gives 2.08, cut to
        // day 2. A day and kind without records yields no row, not a zero.
        Query q(db_,
                "SELECT CAST(received_time / 86400 AS INTEGER) AS day, kind, COUNT(*) FROM tracking_records"
                " WHERE received_time >= ? GROUP BY day, kind ORDER BY day, kind");
        // Turns the first day into its starting second, so day 2 becomes 172800 and that whole day
        // is included.
        q.bind(1, static_cast<double>(fromDay) * 86400.0);
        std::vector<DailyCount> out;
        while (q.next()) out.push_back({q.int64(0), static_cast<TrackingKind>(q.int64(1)), q.int64(2)});
        return out;
    }

    std::vector<VersionCount> activeInstallsByVersion(double since) override {
        std::lock_guard lock(mutex_);
        // json_valid drops rows whose fields would make json_extract raise an error. Valid rows
        // without the avn key are grouped under an empty version, and an install seen with two
        // versions counts once in each.
        Query q(db_,
                "SELECT COALESCE(json_extract(fields, '$.avn'), '') AS version, COUNT(DISTINCT install_uid) AS n"
                " FROM tracking_records WHERE kind = ? AND received_time >= ? AND json_valid(fields)"
                " GROUP BY version ORDER BY n DESC, version LIMIT 100");
        q.bind(1, static_cast<int64_t>(TrackingKind::Session)).bind(2, since);
        std::vector<VersionCount> out;
        while (q.next()) out.push_back({q.text(0), q.int64(1)});
        return out;
    }

    std::optional<Removal> removeScore(const ScoreRef& score, const std::string& note, double now) override {
        std::lock_guard lock(mutex_);
        std::optional<Removal> removal;
        transaction([&] {
            // Every field must match exactly, log_time included, so callers should pass back a
            // ScoreRef as findScores gave it. If several rows match, the lowest score_key is
            // taken.
            Query find(db_,
                       "SELECT score_key, week FROM scores WHERE game = ? AND mode = ? AND install_uid = ?"
                       " AND user_name = ? AND value_major = ? AND log_time = ? ORDER BY score_key LIMIT 1");
            find.bind(1, int64_t{score.game})
                .bind(2, int64_t{score.mode})
                .bind(3, score.installUid)
                .bind(4, score.userName)
                .bind(5, score.valueMajor)
                .bind(6, score.logTime);
            // Leaves only the lambda: the transaction then commits with nothing written, and the
            // caller gets an empty optional.
            if (!find.next()) return;
            removal = Removal{randomRemovalId(), RemovalKind::Score, find.text(0), score.game, score.mode, note, now,
                              std::nullopt, {}, std::nullopt};
            // Must come before rebuildBest, which reads score_removals to know which scores to
            // skip. The row in scores itself is kept, and that is what makes a restore possible.
            insert(*removal);
            rebuildBest(*removal);
        });
        return removal;
    }

    // Records the target without checking that anything matches it, with game and mode stored as
    // 0. It does not touch best_scores, so single scores go through removeScore.
    Removal removeAll(RemovalKind kind, const std::string& target, const std::string& note, double now) override {
        std::lock_guard lock(mutex_);
        Removal removal{randomRemovalId(), kind, target, 0, 0, note, now, std::nullopt, {}, std::nullopt};
        transaction([&] { insert(removal); });
        return removal;
    }

    bool restore(const std::string& id, double now) override {
        std::lock_guard lock(mutex_);
        bool restored = false;
        transaction([&] {
            // An unknown id and an already restored removal both find no row, so the result is
            // false and the first restored_time is kept.
            Query find(db_,
                       "SELECT kind, target, game, mode FROM score_removals"
                       " WHERE removal_id = ? AND restored_time IS NULL");
            find.bind(1, id);
            if (!find.next()) return;
            Removal removal;
            removal.kind = removalKindFromName(find.text(0)).value_or(RemovalKind::Score);
            removal.target = find.text(1);
            removal.game = static_cast<int32_t>(find.int64(2));
            removal.mode = static_cast<int32_t>(find.int64(3));
            // Has to run before rebuildBest: while restored_time is NULL the score would still be
            // skipped and not return to best_scores. The removal row stays as a record.
            Query(db_, "UPDATE score_removals SET restored_time = ? WHERE removal_id = ?")
                .bind(1, now)
                .bind(2, id)
                .run();
            rebuildBest(removal);
            restored = true;
        });
        return restored;
    }

    std::vector<Removal> removals(int limit) override {
        std::lock_guard lock(mutex_);
        // The join can match only for single-score removals; for installs, names and scores no
        // longer stored, the s columns come back NULL and the removal is still listed.
        Query q(db_,
                "SELECT r.removal_id, r.kind, r.target, r.game, r.mode, r.note, r.removed_time, r.restored_time,"
                " s.user_name, s.value_major FROM score_removals r"
                " LEFT JOIN scores s ON r.kind = 'score' AND s.score_key = r.target"
                " ORDER BY r.removed_time DESC, r.removal_id LIMIT ?");
        q.bind(1, int64_t{limit});
        std::vector<Removal> out;
        while (q.next()) {
            Removal r{q.text(0),
                      removalKindFromName(q.text(1)).value_or(RemovalKind::Score),
                      q.text(2),
                      static_cast<int32_t>(q.int64(3)),
                      static_cast<int32_t>(q.int64(4)),
                      q.text(5),
                      q.real(6),
                      std::nullopt, {}, std::nullopt};
            if (!q.null(7)) r.restoredTime = q.real(7);
            // Both values come from the same joined row, so the NULL test on the name decides for
            // the two of them.
            if (!q.null(8)) r.scoreName = q.text(8), r.scoreValue = q.int64(9);
            out.push_back(std::move(r));
        }
        return out;
    }

    std::vector<ScoreRef> findScores(const std::string& text, int limit) override {
        std::lock_guard lock(mutex_);
        // The text is either a whole install id or part of a name: "ann" finds "Joanna". instr,
        // unlike LIKE, takes % and _ literally, and SQLite's built-in lower folds ASCII letters
        // only. Scores under a removal are listed as well.
        Query q(db_,
                "SELECT game, mode, install_uid, user_name, value_major, log_time FROM scores"
                " WHERE install_uid = ?1 OR instr(lower(user_name), lower(?1)) > 0"
                " ORDER BY log_time DESC, score_key LIMIT ?2");
        q.bind(1, text).bind(2, int64_t{limit});
        std::vector<ScoreRef> out;
        while (q.next()) {
            out.push_back({static_cast<int32_t>(q.int64(0)), static_cast<int32_t>(q.int64(1)), q.text(2), q.text(3),
                           q.int64(4), q.real(5)});
        }
        return out;
    }

private:
    void exec(const char* sql) {
        char* error = nullptr;
        if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
            // The message is copied into a string before sqlite3_free releases SQLite's buffer. If
            // SQLite gave no buffer, the connection's last error is used.
            const std::string message = error ? error : sqlite3_errmsg(db_);
            sqlite3_free(error);
            throw StorageError("SQLite admin: " + message);
        }
    }

    // Runs work between BEGIN and COMMIT and passes on whatever it throws after undoing its
    // writes. SQLite does not nest BEGIN, so work must not call this again.
    template <typename Work>
    void transaction(Work&& work) {
        // Takes the write lock at once, so waiting happens here under the busy timeout. A
        // transaction that began with a read could fail as busy when it first wrote. It stands
        // outside the try because a failed BEGIN leaves nothing to roll back.
        exec("BEGIN IMMEDIATE");
        try {
            work();
            // Inside the try, so that a failed commit is rolled back too and the connection is
            // free for the next transaction.
            exec("COMMIT");
        } catch (...) {
            // Called directly, with its result ignored: SQLite may already have rolled back by
            // itself, and an error thrown here would hide the first one.
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            throw;
        }
    }

    // The kind is stored by name, the form that restore and removals parse back. restored_time is
    // not set here; the queries take NULL there to mean the removal is in force.
    void insert(const Removal& r) {
        Query(db_,
              "INSERT INTO score_removals (removal_id, kind, target, game, mode, note, removed_time)"
              " VALUES (?, ?, ?, ?, ?, ?, ?)")
            .bind(1, r.id)
            .bind(2, std::string(removalKindName(r.kind)))
            .bind(3, r.target)
            .bind(4, int64_t{r.game})
            .bind(5, int64_t{r.mode})
            .bind(6, r.note)
            .bind(7, r.removedTime)
            .run();
    }

    // A store that keeps each install's and name's best score in best_scores: the rows a removed
    // or restored score belongs to are computed again from the scores still on the boards.
    // (Installs and names are filtered where boards are read, so only single scores need this.)
    void rebuildBest(const Removal& r) {
        if (r.kind != RemovalKind::Score) return;
        {
            // The table is optional. When it is absent there is nothing to recompute, and the
            // caller's change to score_removals still commits.
            Query has(db_, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'best_scores'");
            if (!has.next()) return;
        }
        Query owner(db_, "SELECT game, mode, week, install_uid, user_name FROM scores WHERE score_key = ?");
        owner.bind(1, r.target);
        if (!owner.next()) return;
        const int64_t game = owner.int64(0), mode = owner.int64(1), week = owner.int64(2);
        const std::string install = owner.text(3), name = owner.text(4);
        // A score can count in two rows, its own week's and the all-time one under week 0. For a
        // score of week 12, weeks 12 and 0 are cleared and week 11 is left alone.
        Query(db_,
              "DELETE FROM best_scores WHERE game = ?1 AND mode = ?2 AND (week = ?3 OR week = 0)"
              " AND install_uid = ?4 AND user_name = ?5")
            .bind(1, game)
            .bind(2, mode)
            .bind(3, week)
            .bind(4, install)
            .bind(5, name)
            .run();
        // First pass refills the score's week, second the all-time row. With a removed 900 and two
        // 700s logged at 50 and 40, the 700 from 40 is inserted, as ties go to the earlier. If no
        // score is left, nothing is inserted and the row stays deleted.
        for (const bool allTime : {false, true}) {
            const std::string sql =
                std::string(
                    "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major, value_minor,"
                    " platform, log_time) SELECT game, mode, ?6, install_uid, user_name, value_major, value_minor,"
                    " platform, log_time FROM scores WHERE game = ?1 AND mode = ?2 AND install_uid = ?4"
                    " AND user_name = ?5 AND score_key NOT IN (") +
                kActiveScoreRemovals + ")" + (allTime ? "" : " AND week = ?3") +
                " ORDER BY value_major DESC, log_time ASC LIMIT 1";
            // The all-time statement has no ?3, but its ?6 makes SQLite number parameters up to
            // six, so binding the week at 3 is valid in both passes.
            Query(db_, sql.c_str())
                .bind(1, game)
                .bind(2, mode)
                .bind(3, week)
                .bind(4, install)
                .bind(5, name)
                .bind(6, allTime ? int64_t{0} : week)
                .run();
        }
    }

    std::mutex mutex_;
    // Owned by this store: set by the constructor and closed by the destructor.
    sqlite3* db_ = nullptr;
};

}  // namespace
}  // namespace driftace::server::sqlite_admin

namespace driftace::server {

std::unique_ptr<AdminStore> openSqliteAdminStore(const std::filesystem::path& file) {
    return std::make_unique<sqlite_admin::SqliteAdminStore>(file);
}

}  // namespace driftace::server
