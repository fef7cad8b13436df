// The admin side on PostgreSQL: two connections of its own, so the console and the readiness probe
// never wait for the engine's writers or readers. Removals of single scores recompute the best_scores
// rows they belong to in the same transaction; installs and names are filtered where boards are read.
#include <charconv>

#include "server/storage/admin_store.h"
#include "server/storage/postgres_pool.h"

// A namespace of its own: unity builds merge this file with the engines'.
namespace driftace::server::postgres_admin {
namespace {

using pg::Param;

// Int32 fields have to be widened at the call, as in num(int64_t{score.game}): converting a 32-bit
// int to int64_t or to double ranks equally, so a plain num(score.game) would be ambiguous and not
// compile.
std::string num(int64_t v) { return std::to_string(v); }
// Gives the shortest text that reads back as the same double. removeScore compares log_time for
// equality, so a rounded time would find nothing: std::to_string(0.1234567) gives "0.123457", this
// gives "0.1234567". The longest such text is 24 characters, so the buffer suffices.
std::string num(double v) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}
// Text that does not start with a number leaves the result at 0; nothing is thrown.
double real(std::string_view text) {
    double out = 0;
    std::from_chars(text.data(), text.data() + text.size(), out);
    return out;
}

// Recomputes the weekly and all-time best rows of one install and name from the scores that are
// not taken off the boards.
constexpr const char* kDeleteBest =
    "DELETE FROM best_scores WHERE game = $1 AND mode = $2 AND (week = $3 OR week = 0)"
    " AND install_uid = $4 AND user_name = $5";
// $6 is the week to write and $3 the week of the score that changed. With $6 = $3 only that week's
// scores compete, with $6 = 0 the scores of all weeks do. The order must agree with the engine's
// upsert into best_scores: highest value first, the earlier log_time on a tie. NOT IN works
// because target is NOT NULL; a single NULL there would make it reject every score. When no score
// is left, nothing is inserted and the board row stays deleted.
constexpr const char* kInsertBest =
    "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major, value_minor, platform, log_time)"
    " SELECT game, mode, CAST($6 AS INTEGER), install_uid, user_name, value_major, value_minor, platform, log_time "
    "FROM scores"
    " WHERE game = $1 AND mode = $2 AND install_uid = $4 AND user_name = $5 AND (CAST($6 AS INTEGER) = 0 OR week = $3)"
    " AND score_key NOT IN (SELECT target FROM score_removals WHERE kind = 'score' AND restored_time IS NULL)"
    " ORDER BY value_major DESC, log_time ASC LIMIT 1";

// Public methods do their database work inside guard. Single statements go through Pool::run, work
// of several statements through Pool::transaction, which may call its lambda more than once;
// results set in such a lambda must therefore be reset at its start.
class PostgresAdminStore final : public AdminStore {
public:
    // Contacts no server yet, as the pool connects on first need. It also creates no tables:
    // refusal_counts and score_removals come from the storage engine's migrations, which must have
    // run before the other methods are used.
    explicit PostgresAdminStore(const std::string& url) : url_(url), pool_(url, 2) {}

    void ping() override {
        guard("ping", [&] { pool_.run([](pg::Connection& c) { return c.exec("SELECT 1"); }); });
    }

    // Adds to what is stored: a stored 5 and a new 3 for the same day and reason become 8. The
    // counts go in together or not at all.
    void addRefusals(const std::vector<RefusalCount>& counts) override {
        guard("refusal counts", [&] {
            pool_.transaction([&](pg::Connection& c) {
                for (const auto& r : counts) {
                    // One row per statement lets the same day and reason occur twice in the list
                    // and add up. PostgreSQL refuses a multi-row upsert that touches one row
                    // twice.
                    c.exec(
                        "INSERT INTO refusal_counts (day, reason, count) VALUES ($1, $2, $3)"
                        " ON CONFLICT (day, reason) DO UPDATE SET count = refusal_counts.count + excluded.count",
                        {num(r.day), r.reason, num(r.count)});
                }
            });
        });
    }

    // The first day is included; a day and reason without a stored row are absent, not zero.
    std::vector<RefusalCount> refusals(int64_t fromDay) override {
        std::vector<RefusalCount> out;
        guard("refusal counts", [&] {
            const auto r = pool_.run([&](pg::Connection& c) {
                return c.exec("SELECT day, reason, count FROM refusal_counts WHERE day >= $1 ORDER BY day, reason",
                              {num(fromDay)});
            });
            for (int i = 0; i < r.rows(); ++i) out.push_back({r.int64(i, 0), std::string(r.text(i, 1)), r.int64(i, 2)});
        });
        return out;
    }

    // Days are whole multiples of 86400 seconds: a received_time of 172799.5 falls on day 1,
    // 172800 on day 2. The limit is turned into seconds, fromDay 2 into 172800, so that the
    // comparison works on the plain column. GROUP BY day means the computed alias only while
    // tracking_records has no column called day, because PostgreSQL prefers an input column there.
    std::vector<DailyCount> trackingPerDay(int64_t fromDay) override {
        std::vector<DailyCount> out;
        guard("daily counts", [&] {
            const auto r = pool_.run([&](pg::Connection& c) {
                return c.exec(
                    "SELECT CAST(floor(received_time / 86400) AS BIGINT) AS day, kind, COUNT(*) FROM tracking_records"
                    " WHERE received_time >= $1 GROUP BY day, kind ORDER BY day, kind",
                    {num(static_cast<double>(fromDay) * 86400.0)});
            });
            for (int i = 0; i < r.rows(); ++i) {
                out.push_back({r.int64(i, 0), static_cast<TrackingKind>(r.int64(i, 1)), r.int64(i, 2)});
            }
        });
        return out;
    }

    // Counts each install once per version, so one that updated within the period appears under
    // both versions and the sum can exceed the number of installs. Sessions without an 'avn' field
    // are grouped under the empty version. At most the 100 most used versions are returned.
    std::vector<VersionCount> activeInstallsByVersion(double since) override {
        std::vector<VersionCount> out;
        guard("versions", [&] {
            const auto r = pool_.run([&](pg::Connection& c) {
                return c.exec(
                    "SELECT COALESCE(CAST(fields AS JSON) ->> 'avn', '') AS version, COUNT(DISTINCT install_uid) AS n"
                    " FROM tracking_records WHERE kind = $1 AND received_time >= $2"
                    " GROUP BY version ORDER BY n DESC, version LIMIT 100",
                    {num(static_cast<int64_t>(TrackingKind::Session)), num(since)});
            });
            for (int i = 0; i < r.rows(); ++i) out.push_back({std::string(r.text(i, 0)), r.int64(i, 1)});
        });
        return out;
    }

    // Finds the score by its visible values, since a ScoreRef carries no key. Returns nullopt when
    // nothing matches. If several scores match, the one with the smallest key is taken, so the
    // choice does not depend on the query plan.
    std::optional<Removal> removeScore(const ScoreRef& score, const std::string& note, double now) override {
        std::optional<Removal> removal;
        guard("removal", [&] {
            pool_.transaction([&](pg::Connection& c) {
                // A retried attempt must not keep the removal of one that was rolled back; without
                // the reset, a rerun that finds no score would still return it.
                removal.reset();
                const auto found = c.exec(
                    "SELECT score_key, week FROM scores WHERE game = $1 AND mode = $2 AND install_uid = $3"
                    " AND user_name = $4 AND value_major = $5 AND log_time = $6 ORDER BY score_key LIMIT 1",
                    {num(int64_t{score.game}), num(int64_t{score.mode}), score.installUid, score.userName,
                     num(score.valueMajor), num(score.logTime)});
                if (found.rows() == 0) return;
                removal = Removal{randomRemovalId(),
                                  RemovalKind::Score,
                                  std::string(found.text(0, 0)),
                                  score.game,
                                  score.mode,
                                  note,
                                  now,
                                  std::nullopt, {}, std::nullopt};
                // The removal row has to be in place before the rebuild, because kInsertBest
                // leaves out scores by reading score_removals.
                insert(c, *removal);
                rebuildBest(c, *removal);
            });
        });
        return removal;
    }

    // Changes no best_scores row, as the board query hides these installs and names while the
    // removal is active. Game and mode are stored as 0.
    Removal removeAll(RemovalKind kind, const std::string& target, const std::string& note, double now) override {
        Removal removal{randomRemovalId(), kind, target, 0, 0, note, now, std::nullopt, {}, std::nullopt};
        guard("removal", [&] { pool_.transaction([&](pg::Connection& c) { insert(c, removal); }); });
        return removal;
    }

    // The UPDATE both tests and marks the removal, so of two callers only one gets a row back; an
    // unknown or already restored id gives false. A score that another active removal still names
    // stays off the boards, since the rebuild checks score_removals again.
    bool restore(const std::string& id, double now) override {
        bool restored = false;
        guard("restore", [&] {
            pool_.transaction([&](pg::Connection& c) {
                restored = false;
                const auto found = c.exec(
                    "UPDATE score_removals SET restored_time = $1 WHERE removal_id = $2 AND restored_time IS NULL"
                    " RETURNING kind, target, game, mode",
                    {num(now), id});
                if (found.rows() == 0) return;
                // rebuildBest reads only kind and target, so the other fields can stay unset.
                Removal r;
                r.kind = removalKindFromName(found.text(0, 0)).value_or(RemovalKind::Score);
                r.target = std::string(found.text(0, 1));
                rebuildBest(c, r);
                restored = true;
            });
        });
        return restored;
    }

    // Newest first, restored ones included. The LEFT JOIN keeps removals of installs and names,
    // and those whose score is not in the table, with NULL score columns.
    std::vector<Removal> removals(int limit) override {
        std::vector<Removal> out;
        guard("removals", [&] {
            const auto r = pool_.run([&](pg::Connection& c) {
                return c.exec(
                    "SELECT r.removal_id, r.kind, r.target, r.game, r.mode, r.note, r.removed_time, r.restored_time,"
                    " s.user_name, s.value_major FROM score_removals r"
                    " LEFT JOIN scores s ON r.kind = 'score' AND s.score_key = r.target"
                    " ORDER BY r.removed_time DESC, r.removal_id LIMIT $1",
                    {num(int64_t{limit})});
            });
            for (int i = 0; i < r.rows(); ++i) {
                Removal x{std::string(r.text(i, 0)),
                          removalKindFromName(r.text(i, 1)).value_or(RemovalKind::Score),
                          std::string(r.text(i, 2)),
                          static_cast<int32_t>(r.int64(i, 3)),
                          static_cast<int32_t>(r.int64(i, 4)),
                          std::string(r.text(i, 5)),
                          real(r.text(i, 6)),
                          std::nullopt, {}, std::nullopt};
                if (!r.is_null(i, 7)) x.restoredTime = real(r.text(i, 7));
                // user_name is NOT NULL in scores, so a NULL here means that no score was joined.
                // The comma keeps both assignments under the if; reading the value of an unjoined
                // row would fail as a non-number.
                if (!r.is_null(i, 8)) x.scoreName = std::string(r.text(i, 8)), x.scoreValue = r.int64(i, 9);
                out.push_back(std::move(x));
            }
        });
        return out;
    }

    // The install must match exactly, the name in any part and regardless of case. With strpos, %
    // and _ in the text are ordinary characters, unlike with LIKE. Scores already taken off the
    // boards are found too.
    std::vector<ScoreRef> findScores(const std::string& text, int limit) override {
        std::vector<ScoreRef> out;
        guard("find scores", [&] {
            const auto r = pool_.run([&](pg::Connection& c) {
                return c.exec(
                    "SELECT game, mode, install_uid, user_name, value_major, log_time FROM scores"
                    " WHERE install_uid = $1 OR strpos(lower(user_name), lower($1)) > 0"
                    " ORDER BY log_time DESC, score_key LIMIT $2",
                    {text, num(int64_t{limit})});
            });
            for (int i = 0; i < r.rows(); ++i) {
                out.push_back({static_cast<int32_t>(r.int64(i, 0)), static_cast<int32_t>(r.int64(i, 1)),
                               std::string(r.text(i, 2)), std::string(r.text(i, 3)), r.int64(i, 4),
                               real(r.text(i, 5))});
            }
        });
        return out;
    }

private:
    // Turns pg::Error into the StorageError that callers of AdminStore know, adding what was being
    // done. Other exceptions pass through unchanged.
    template <typename Work>
    void guard(const char* what, Work&& work) {
        try {
            work();
        } catch (const pg::Error& error) {
            throw StorageError("PostgreSQL at " + pg::redact_conninfo(url_) + " " + what + ": " + error.what());
        }
    }

    // Leaves restored_time out, so it is NULL, which is what marks a removal as active.
    static void insert(pg::Connection& c, const Removal& r) {
        c.exec(
            "INSERT INTO score_removals (removal_id, kind, target, game, mode, note, removed_time)"
            " VALUES ($1, $2, $3, $4, $5, $6, $7)",
            {r.id, std::string(removalKindName(r.kind)), r.target, num(int64_t{r.game}), num(int64_t{r.mode}), r.note,
             num(r.removedTime)});
    }

    // Must run in the transaction that changed score_removals, after that change. Say a name's 900
    // is removed, leaving 700 in the same week and 800 in an earlier one: both best rows are
    // deleted, then 700 is written for the week and 800 for all time. If the score no longer
    // exists, nothing is changed.
    static void rebuildBest(pg::Connection& c, const Removal& r) {
        if (r.kind != RemovalKind::Score) return;
        const auto owner =
            c.exec("SELECT game, mode, week, install_uid, user_name FROM scores WHERE score_key = $1", {r.target});
        if (owner.rows() == 0) return;
        std::vector<Param> p = {std::string(owner.text(0, 0)), std::string(owner.text(0, 1)),
                                std::string(owner.text(0, 2)), std::string(owner.text(0, 3)),
                                std::string(owner.text(0, 4))};
        // The delete takes exactly five parameters and PostgreSQL rejects a surplus one, so the
        // sixth is appended only afterwards.
        c.exec(kDeleteBest, p);
        p.push_back(std::string(owner.text(0, 2)));
        c.exec(kInsertBest, p);
        // The second insert differs only in $6: week 0 holds the all-time best.
        p.back() = std::string("0");
        c.exec(kInsertBest, p);
    }

    // Kept for error messages; it may hold a password and goes into them only through
    // redact_conninfo.
    std::string url_;
    pg::Pool pool_;
};

}  // namespace
}  // namespace driftace::server::postgres_admin

namespace driftace::server {

std::unique_ptr<AdminStore> openPostgresAdminStore(const std::string& url) {
    return std::make_unique<postgres_admin::PostgresAdminStore>(url);
}

}  // namespace driftace::server
