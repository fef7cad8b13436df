// The run-check side on PostgreSQL: connections of its own, so checks never wait for the engine's
// writers or readers. The used tickets live in the shared database, so a seed ranks once however
// many servers see its runs.
#include <charconv>

#include "server/storage/postgres_pool.h"
#include "server/storage/run_check_store.h"

// A namespace of its own: unity builds merge this file with the engines'.
namespace driftace::server::postgres_run_checks {
namespace {

using pg::Param;

std::string num(int64_t v) { return std::to_string(v); }
// Log and update times keep their exact value on the way to the server, as this is the shortest
// text that reads back as the same double.
std::string num(double v) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// Runs at each start, so every statement has to tolerate what already exists. IF NOT EXISTS looks
// at names only: a column added to this text does not reach a table that is already there.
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

// The order is a contract: rowOf reads the columns by position and put binds $1 to $14 in the same
// order, so a change here needs both changed too.
constexpr const char* kColumns =
    "score_key, game, mode, week, install_uid, user_name, value_major, value_minor, platform, log_time, state, reason,"
    " run_record, updated_time";

// Number columns throw pg::Error when they do not parse, so call it inside guard to have that
// reach the caller as StorageError.
RunCheckRow rowOf(const pg::Result& r, int i) {
    RunCheckRow row;
    row.score.key = std::string(r.text(i, 0));
    row.score.game = static_cast<int32_t>(r.int64(i, 1));
    row.score.mode = static_cast<int32_t>(r.int64(i, 2));
    row.score.week = static_cast<int32_t>(r.int64(i, 3));
    row.score.installUid = std::string(r.text(i, 4));
    row.score.userName = std::string(r.text(i, 5));
    row.score.valueMajor = r.int64(i, 6);
    row.score.valueMinor = r.int64(i, 7);
    row.score.platform = static_cast<int32_t>(r.int64(i, 8));
    row.score.logTime = r.real(i, 9);
    row.state = static_cast<RunCheckState>(r.int64(i, 10));
    row.reason = std::string(r.text(i, 11));
    row.runRecord = std::string(r.text(i, 12));
    row.updatedTime = r.real(i, 13);
    return row;
}

// Writes are built so that repeating them is harmless: Pool::transaction may run its work again
// when a commit got no answer, and put and claimTicket then read back what is stored instead of
// trusting their own insert.
class PostgresRunCheckStore final : public RunCheckStore {
public:
    // Connects and creates the tables at once, so an unreachable server makes the constructor
    // throw StorageError.
    explicit PostgresRunCheckStore(const std::string& url) : url_(url), pool_(url, 2) {
        // Servers of a cluster start together: one of them makes the tables at a time.
        guard("schema", [&] {
            pool_.transaction([](pg::Connection& c) {
                // Must come first in the transaction. The lock is held until commit or rollback,
                // so a waiting server finds the finished tables; without it, two concurrent CREATE
                // TABLE IF NOT EXISTS can collide in PostgreSQL's catalogue. The number only has
                // to be the same on all servers.
                c.exec("SELECT pg_advisory_xact_lock(7212027)");
                // The text holds several statements, which only the exec without parameters
                // allows.
                c.exec(kSchema);
            });
        });
    }

    // Stores the row only if its key is new and returns what the table holds. For a known key that
    // is the earlier row with its present state and reason, not the one passed in, so callers
    // should go on with the returned row.
    RunCheckRow put(const RunCheckRow& row) override {
        RunCheckRow out;
        guard("run check", [&] {
            const auto& s = row.score;
            pool_.transaction([&](pg::Connection& c) {
                c.exec(std::string("INSERT INTO run_checks (") + kColumns +
                           ") VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)"
                           " ON CONFLICT (score_key) DO NOTHING",
                       {s.key, num(int64_t{s.game}), num(int64_t{s.mode}), num(int64_t{s.week}), s.installUid,
                        s.userName, num(s.valueMajor), num(s.valueMinor), num(int64_t{s.platform}), num(s.logTime),
                        num(static_cast<int64_t>(row.state)), row.reason, row.runRecord, num(row.updatedTime)});
                const auto r =
                    c.exec(std::string("SELECT ") + kColumns + " FROM run_checks WHERE score_key = $1", {s.key});
                if (r.rows() != 1) throw pg::Error("a stored run check is gone", "", false);
                out = rowOf(r, 0);
            });
        });
        return out;
    }

    // Overwrites whatever state was there and leaves the run record alone. An unknown key updates
    // no row and raises no error. The new updated_time also counts for pending, which passes over
    // rows changed after its limit.
    void settle(const std::string& scoreKey, RunCheckState state, const std::string& reason, double now) override {
        guard("run check", [&] {
            pool_.run([&](pg::Connection& c) {
                return c.exec("UPDATE run_checks SET state = $1, reason = $2, updated_time = $3 WHERE score_key = $4",
                              {num(static_cast<int64_t>(state)), reason, num(now), scoreKey});
            });
        });
    }

    // The first score to claim a ticket keeps it. If A claims it, A gets true, also when asking
    // again; B then gets false, and the stored score_key and used_time remain A's. The primary key
    // on ticket decides between servers that claim at the same moment.
    bool claimTicket(const std::string& ticket, const std::string& scoreKey, double now) override {
        bool mine = false;
        guard("ticket", [&] {
            pool_.transaction([&](pg::Connection& c) {
                c.exec(
                    "INSERT INTO used_tickets (ticket, score_key, used_time) VALUES ($1, $2, $3)"
                    " ON CONFLICT (ticket) DO NOTHING",
                    {ticket, scoreKey, num(now)});
                const auto r = c.exec("SELECT score_key FROM used_tickets WHERE ticket = $1", {ticket});
                // Assigned in every attempt, so a rerun needs no reset.
                mine = r.rows() == 1 && r.text(0, 0) == scoreKey;
            });
        });
        return mine;
    }

    // Oldest log_time first, with the run record included. The limit is on updated_time and
    // includes rows changed exactly at `before`, so a caller can leave out those touched more
    // recently.
    std::vector<RunCheckRow> pending(int limit, double before) override {
        std::vector<RunCheckRow> out;
        guard("run checks", [&] {
            const auto r = pool_.run([&](pg::Connection& c) {
                return c.exec(std::string("SELECT ") + kColumns +
                                  " FROM run_checks WHERE state = $1 AND updated_time <= $2 ORDER BY log_time LIMIT $3",
                              {num(static_cast<int64_t>(RunCheckState::Pending)), num(before), num(int64_t{limit})});
            });
            for (int i = 0; i < r.rows(); ++i) out.push_back(rowOf(r, i));
        });
        return out;
    }

    // Lists pending and refused checks, newest first.
    std::vector<RunCheckRow> notRanked(int limit) override {
        std::vector<RunCheckRow> out;
        guard("run checks", [&] {
            const auto r = pool_.run([&](pg::Connection& c) {
                return c.exec(std::string("SELECT ") + kColumns +
                                  " FROM run_checks WHERE state IN ($1, $2) ORDER BY log_time DESC, score_key LIMIT $3",
                              {num(static_cast<int64_t>(RunCheckState::Pending)),
                               num(static_cast<int64_t>(RunCheckState::Refused)), num(int64_t{limit})});
            });
            for (int i = 0; i < r.rows(); ++i) {
                out.push_back(rowOf(r, i));
                // The returned rows carry no run record; an empty one here does not mean that none
                // is stored.
                out.back().runRecord.clear();
            }
        });
        return out;
    }

    // Looks up by install alone, so the set may also hold names and values that are not in `rows`;
    // compare install, name and value together to decide about a row. Week 0 accepts checks of
    // every week.
    std::set<CheckedKey> checkedAmong(int32_t game, int32_t mode, int32_t week,
                                      const std::vector<BoardRow>& rows) override {
        std::set<CheckedKey> out;
        std::set<std::string> installs;
        for (const auto& r : rows) installs.insert(r.installUid);
        // Without installs the list would be "IN ()", which is a syntax error in PostgreSQL.
        if (installs.empty()) return out;
        std::vector<Param> params = {num(int64_t{game}), num(int64_t{mode}),
                                     num(static_cast<int64_t>(RunCheckState::Checked)), num(int64_t{week})};
        std::string sql =
            "SELECT install_uid, user_name, value_major FROM run_checks WHERE game = $1 AND mode = $2 AND state = $3"
            " AND (CAST($4 AS INTEGER) = 0 OR week = $4) AND install_uid IN (";
        for (const auto& install : installs) {
            params.push_back(install);
            // The number is taken after the push: four fixed parameters come first, so the first
            // install becomes "$5" and the second ", $6". Another fixed parameter would mean
            // raising the 5 in this test, or the list would start with a comma.
            sql += (params.size() > 5 ? ", $" : "$") + std::to_string(params.size());
        }
        sql += ")";
        guard("run checks", [&] {
            const auto r = pool_.run([&](pg::Connection& c) { return c.exec(sql, params); });
            for (int i = 0; i < r.rows(); ++i)
                out.emplace(std::string(r.text(i, 0)), std::string(r.text(i, 1)), r.int64(i, 2));
        });
        return out;
    }

private:
    // Lets callers see only StorageError for database failures, with the password in the URL
    // masked.
    template <typename Work>
    void guard(const char* what, Work&& work) {
        try {
            work();
        } catch (const pg::Error& error) {
            throw StorageError("PostgreSQL at " + pg::redact_conninfo(url_) + " " + what + ": " + error.what());
        }
    }

    std::string url_;
    pg::Pool pool_;
};

}  // namespace
}  // namespace driftace::server::postgres_run_checks

namespace driftace::server {

// The tables exist once this returns; a failure to connect or create them is thrown from here.
std::unique_ptr<RunCheckStore> openPostgresRunCheckStore(const std::string& url) {
    return std::make_unique<postgres_run_checks::PostgresRunCheckStore>(url);
}

}  // namespace driftace::server
