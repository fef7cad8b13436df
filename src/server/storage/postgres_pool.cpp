/*
 * Wraps libpq in owning types and lends connections from a bounded pool that retries work when the
 * cluster drops or aborts it. Work enters through Pool::transaction or Pool::run, which lease a
 * connection, run the callback and return the lease before deciding on a retry. Each exec passes
 * its PGresult to Connection::check, which yields an owning Result or throws an Error, and the
 * flags of that Error steer the retries. The mutex guards the idle list and the count of open
 * connections, and it is released while a new connection is being made.
 */
#include "server/storage/postgres_pool.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <charconv>
#include <random>
#include <regex>
#include <thread>

namespace driftace::server::pg {

namespace {

// How long a thread waits for a free connection before the request fails: long enough to ride
// out a burst, short enough that a stuck cluster shows up as errors rather than a hung server.
constexpr auto kAcquireTimeout = std::chrono::seconds(10);

// Keeps the first line only, since libpq messages can span several and end in a newline. Null
// becomes an empty string.
std::string trimmed(const char* text) {
    std::string out = text ? text : "";
    if (const std::size_t newline = out.find('\n'); newline != std::string::npos) out.resize(newline);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

// Errors with other codes, such as a constraint violation, are not retried. Neither is an Error
// with an empty code and an unbroken connection, for example the pool's own timeout.
bool Error::retryable() const {
    if (connection_lost_) return true;
    // 40001 serialization failure (the retry signal of CockroachDB and YugabyteDB), 40P01
    // deadlock, 40003 statement completion unknown, class 08 connection exceptions, 57P01
    // administrator shutdown, 25006 a write on a node that is no longer the primary.
    return sqlstate_ == "40001" || sqlstate_ == "40P01" || sqlstate_ == "40003" || sqlstate_.starts_with("08") ||
           sqlstate_ == "57P01" || read_only_node();
}

Result::Result(pg_result* result) : result_(result) {}
Result::~Result() { PQclear(result_); }
// The source is left null, and PQclear accepts null, so a moved-from Result can be destroyed and
// reports 0 rows.
Result::Result(Result&& other) noexcept : result_(other.result_) { other.result_ = nullptr; }
Result& Result::operator=(Result&& other) noexcept {
    if (this != &other) {
        PQclear(result_);
        result_ = other.result_;
        other.result_ = nullptr;
    }
    return *this;
}

int Result::rows() const { return result_ ? PQntuples(result_) : 0; }
int Result::columns() const { return result_ ? PQnfields(result_) : 0; }
bool Result::is_null(int row, int column) const { return PQgetisnull(result_, row, column) != 0; }

// The view borrows from the PGresult and ends with this Result, so callers copy what they keep.
// SQL NULL also reads as empty text; is_null tells the two apart.
std::string_view Result::text(int row, int column) const {
    return {PQgetvalue(result_, row, column), static_cast<std::size_t>(PQgetlength(result_, row, column))};
}

std::int64_t Result::int64(int row, int column) const {
    const std::string_view value = text(row, column);
    std::int64_t out = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), out);
    // The whole text has to be consumed: "12" passes, while "12.5", an empty cell and a value
    // beyond 64 bits throw. The Error has no code and no lost connection, so it is not retried.
    if (error != std::errc() || end != value.data() + value.size()) {
        throw Error("not an integer in column " + std::to_string(column), "", false);
    }
    return out;
}

double Result::real(int row, int column) const {
    const std::string value(text(row, column));
    try {
        std::size_t used = 0;
        const double out = std::stod(value, &used);
        // std::stod stops at the first character it cannot use, so a partly read text such as
        // "1.5x" falls through to the throw below.
        if (used == value.size()) return out;
    } catch (const std::exception&) {}
    throw Error("not a number in column " + std::to_string(column), "", false);
}

// PQcmdTuples gives an empty string for commands that have no row count, which leaves the result
// at 0.
std::int64_t Result::affected() const {
    const char* count = result_ ? PQcmdTuples(result_) : "";
    std::int64_t out = 0;
    std::from_chars(count, count + std::char_traits<char>::length(count), out);
    return out;
}

namespace {

pg_conn* openConnection(const std::string& conninfo) {
    const auto parameters = connection_parameters(conninfo);
    std::vector<const char*> keys, values;
    // The arrays hold pointers into the strings of parameters, which has to outlive the connect
    // call. Iterating by reference matters: pointers into a per-loop copy would dangle.
    for (const auto& [key, value] : parameters) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    // The final 1 makes libpq expand the dbname entry as a full connection string, which is how
    // the URL passed there takes effect.
    return PQconnectdbParams(keys.data(), values.data(), 1);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> connection_parameters(const std::string& conninfo) {
    // Later entries win, and the URL expands in place of "dbname": defaults go first.
    return {{"connect_timeout", "5"},     {"tcp_user_timeout", "10000"}, {"keepalives", "1"}, {"keepalives_idle", "5"},
            {"keepalives_interval", "2"}, {"keepalives_count", "3"},     {"dbname", conninfo}};
}

Connection::Connection(const std::string& conninfo) : conn_(openConnection(conninfo)) {
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string message = conn_ ? trimmed(PQerrorMessage(conn_)) : "out of memory";
        // The destructor does not run when a constructor throws, so the handle is released here,
        // after its message has been copied. PQfinish accepts null.
        PQfinish(conn_);
        throw Error("cannot connect to PostgreSQL: " + message, "", true);
    }
    // NOTICEs ("relation already exists, skipping") are not errors; keep them off stderr.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);
    if (PQsetClientEncoding(conn_, "UTF8") != 0) {
        std::string message = trimmed(PQerrorMessage(conn_));
        PQfinish(conn_);
        throw Error("cannot set the client encoding: " + message, "", true);
    }
}

Connection::~Connection() { PQfinish(conn_); }

// Requiring an idle transaction state keeps a connection with an open transaction or an unfinished
// query from being lent out again.
bool Connection::healthy() const {
    return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

// Uses the asynchronous calls because PQexec would block without a limit of its own. After a
// timeout the query is still in flight, so healthy() reports false from then on.
bool Connection::ping(std::chrono::milliseconds timeout) {
    if (PQstatus(conn_) != CONNECTION_OK || PQsendQuery(conn_, "SELECT 1") == 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool answered = false;
    for (;;) {
        if (PQconsumeInput(conn_) == 0) return false;
        while (PQisBusy(conn_) == 0) {
            PGresult* result = PQgetResult(conn_);
            // libpq signals the end of a query with a null result; only when it has been read is
            // the connection idle again.
            if (!result) return answered;  // the whole answer is in
            answered = PQresultStatus(result) == PGRES_TUPLES_OK;
            PQclear(result);
            if (!answered) return false;
        }
        // The time left is worked out anew each round, so data arriving in small pieces cannot
        // stretch the total wait beyond the timeout.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{PQsocket(conn_), POLLIN, 0};
        if (fd.fd < 0 || ::poll(&fd, 1, static_cast<int>(left.count())) < 0) return false;
    }
}

// Takes ownership of the result: success passes it on to the returned Result, failure clears it
// here.
Result Connection::check(pg_result* result, std::string_view what) {
    if (!result) {
        throw Error(std::string(what) + ": " + trimmed(PQerrorMessage(conn_)), "", PQstatus(conn_) != CONNECTION_OK);
    }
    const ExecStatusType status = PQresultStatus(result);
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return Result(result);
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    // The primary message alone keeps log lines to one line; the statement text never goes in.
    const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
    // Message and code are copied before PQclear, because both pointers lead into the result being
    // freed.
    std::string message = std::string(what) + ": " + trimmed(primary ? primary : PQresultErrorMessage(result));
    std::string sqlstate = state ? state : "";
    PQclear(result);
    throw Error(std::move(message), std::move(sqlstate), PQstatus(conn_) != CONNECTION_OK);
}

Result Connection::exec(std::string_view sql) {
    const std::string text(sql);
    return check(PQexec(conn_, text.c_str()), "statement failed");
}

namespace {

// Holds pointers into the caller's params, which must stay alive and unchanged until the statement
// has run. A nullopt becomes a null pointer, which libpq sends as SQL NULL.
struct ParamArrays {
    std::vector<const char*> values;
    explicit ParamArrays(const std::vector<Param>& params) {
        values.reserve(params.size());
        for (const Param& param : params) values.push_back(param ? param->c_str() : nullptr);
    }
};

}  // namespace

Result Connection::exec(std::string_view sql, const std::vector<Param>& params) {
    const std::string text(sql);
    const ParamArrays arrays(params);
    // No parameter types are given, so the server infers them from the statement; where the
    // context leaves the type open, the SQL needs a CAST.
    return check(PQexecParams(conn_, text.c_str(), static_cast<int>(params.size()), nullptr, arrays.values.data(),
                              nullptr, nullptr, 0),
                 "statement failed");
}

Result Connection::exec(const Statement& statement, const std::vector<Param>& params) {
    // The name is recorded only after PQprepare succeeded, so a failed preparation is tried again
    // next time. The set belongs to this connection, as prepared statements do on the server, and
    // a replacement connection starts empty.
    if (!prepared_.contains(statement.name)) {
        check(PQprepare(conn_, statement.name, statement.sql, 0, nullptr), std::string("preparing ") + statement.name);
        prepared_.insert(statement.name);
    }
    const ParamArrays arrays(params);
    return check(PQexecPrepared(conn_, statement.name, static_cast<int>(params.size()), arrays.values.data(), nullptr,
                                nullptr, 0),
                 statement.name);
}

std::vector<std::string> Connection::wait_notifications(std::chrono::milliseconds timeout) {
    std::vector<std::string> out;
    auto drain = [&] {
        if (PQconsumeInput(conn_) == 0) {
            throw Error("notification connection lost: " + trimmed(PQerrorMessage(conn_)), "", true);
        }
        while (PGnotify* note = PQnotifies(conn_)) {
            out.emplace_back(note->extra ? note->extra : "");
            PQfreemem(note);
        }
    };
    // Notifications may have been read from the socket already, along with an earlier answer. Poll
    // would not report those, so they are collected before waiting.
    drain();
    if (!out.empty()) return out;
    pollfd fd{PQsocket(conn_), POLLIN, 0};
    if (fd.fd < 0) throw Error("notification connection lost", "", true);
    const int ready = ::poll(&fd, 1, static_cast<int>(timeout.count()));
    if (ready > 0) drain();
    return out;
}

// Opens nothing yet. A size of 0 is raised to 1, since otherwise acquire could never find room.
Pool::Pool(std::string conninfo, std::size_t size) : conninfo_(std::move(conninfo)), size_(size == 0 ? 1 : size) {}

Pool::~Pool() = default;

Pool::Lease::Lease(Pool& pool, std::unique_ptr<Connection> connection)
    : pool_(&pool), connection_(std::move(connection)) {}

Pool::Lease::~Lease() {
    // A moved-from lease has no pool and returns nothing. After discard() the connection is null,
    // but give_back still has to run to free its slot.
    if (pool_) pool_->give_back(std::move(connection_));
}

// Prefers an idle connection, taking the one returned last, then opens a new one if there is room,
// and otherwise waits for give_back or drop_idle to signal.
Pool::Lease Pool::acquire() {
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!idle_.empty()) {
            std::unique_ptr<Connection> connection = std::move(idle_.back());
            idle_.pop_back();
            if (connection->healthy()) return Lease(*this, std::move(connection));
            // A broken idle connection gives up its slot, so once the list is empty there is room
            // below to open a replacement.
            --open_;
        }
        if (open_ < size_) break;
        if (!available_.wait_for(lock, kAcquireTimeout, [this] { return !idle_.empty() || open_ < size_; })) {
            throw Error("no free PostgreSQL connection", "", false);
        }
    }
    // The slot is counted before the lock is released. Connecting can take seconds, and without
    // the reservation other threads could open more than size_ connections meanwhile.
    ++open_;
    lock.unlock();
    try {
        return Lease(*this, std::make_unique<Connection>(conninfo_));
    } catch (...) {
        // The reserved slot is given back and a waiter woken; otherwise each failed connect would
        // shrink the pool for good.
        lock.lock();
        --open_;
        available_.notify_one();
        throw;
    }
}

void Pool::give_back(std::unique_ptr<Connection> connection) {
    {
        std::lock_guard lock(mutex_);
        if (connection && connection->healthy()) {
            idle_.push_back(std::move(connection));
        } else {
            --open_;
        }
    }
    // Signalled in both cases, since a waiter can use either the returned connection or the freed
    // slot.
    available_.notify_one();
}

void Pool::drop_idle() {
    std::vector<std::unique_ptr<Connection>> dropped;
    {
        std::lock_guard lock(mutex_);
        // Leased connections stay counted: with 5 open and 3 idle, open_ becomes 2. The idle ones
        // move to a local list, so they are closed after the lock is released.
        open_ -= idle_.size();
        dropped.swap(idle_);
    }
    available_.notify_all();
}

namespace {

void back_off(int attempt) {
    thread_local std::minstd_rand random(std::random_device{}());
    // The random part spreads out threads that failed together: the first wait is 10 to 19 ms, and
    // from the sixth on it is 320 to 639 ms.
    const int base_ms = 5 << std::min(attempt, 6);  // 10, 20, 40 ms ... at most 320 ms
    std::this_thread::sleep_for(std::chrono::milliseconds(base_ms + random() % base_ms));
}

}  // namespace

void Pool::transaction(const std::function<void(Connection&)>& work, int attempts, std::chrono::milliseconds in_doubt) {
    // Set once a COMMIT went out without an answer; cleared never: every later attempt re-runs
    // the same idempotent work, and the first one that gets an answer settles it.
    std::optional<std::chrono::steady_clock::time_point> doubt_since;
    for (int attempt = 1;; ++attempt) {
        bool commit_sent = false;
        try {
            Lease lease = acquire();
            try {
                lease->exec("BEGIN");
                work(*lease);
                // Set before the COMMIT is sent, so an Error thrown by the COMMIT itself can be
                // told from one thrown by work, where nothing can have been committed.
                commit_sent = true;
                lease->exec("COMMIT");
                return;
            } catch (const Error& error) {
                if (error.read_only_node()) {
                    // This connection still works and would pass healthy() once rolled back, so it
                    // is dropped explicitly; otherwise the next attempt could get the same node
                    // again.
                    lease.discard();
                    throw;
                }
                // A connection still inside a transaction never goes back to the pool.
                try {
                    // A failing ROLLBACK only costs the connection. The rethrow below still
                    // carries the first error, which decides about the retry.
                    lease->exec("ROLLBACK");
                } catch (const Error&) {
                    lease.discard();
                }
                throw;
            } catch (...) {
                try {
                    lease->exec("ROLLBACK");
                } catch (const Error&) {
                    lease.discard();
                }
                throw;
            }
        } catch (const Error& error) {
            // Idle connections most likely reach the same dead or demoted node.
            if (error.connection_lost() || error.read_only_node()) drop_idle();
            if (!error.retryable()) throw;
            // 40003: the engine itself could not tell whether the statement took effect.
            if (!doubt_since && ((commit_sent && error.connection_lost()) || error.sqlstate() == "40003")) {
                doubt_since = std::chrono::steady_clock::now();
            }
            // Once a commit is in doubt, the time limit replaces the attempt count: with the
            // defaults, retries go on past the fourth attempt until 30 s after the first doubt. A
            // non-retryable error has already been rethrown above.
            if (doubt_since) {
                if (std::chrono::steady_clock::now() - *doubt_since >= in_doubt) {
                    throw Error(std::string("commit outcome unknown (no answer for ") +
                                    std::to_string(in_doubt.count() / 1000) + " s): " + error.what(),
                                error.sqlstate(), error.connection_lost());
                }
            } else if (attempt >= attempts) {
                throw;
            }
        }
        back_off(attempt);
    }
}

Result Pool::run(const std::function<Result(Connection&)>& work, int attempts) {
    for (int attempt = 1;; ++attempt) {
        try {
            // A failed statement outside a transaction leaves the connection usable; the lease
            // drops it on return if not.
            Lease lease = acquire();
            // The Result owns its rows, so it stays valid after the lease has returned the
            // connection to the pool.
            return work(*lease);
        } catch (const Error& error) {
            if (error.connection_lost()) drop_idle();
            // With the default of 4 attempts, the fourth failure is rethrown without another wait.
            // There is no commit in doubt to track here, so the callback should hold a statement
            // that can be repeated.
            if (!error.retryable() || attempt >= attempts) throw;
        }
        back_off(attempt);
    }
}

std::string redact_conninfo(const std::string& conninfo) {
    std::string out = conninfo;
    const std::size_t scheme = out.find("://");
    if (scheme != std::string::npos) {
        const std::size_t start = scheme + 3;
        const std::size_t end = out.find_first_of("/?", start);
        // The last @ before the path or query ends the credentials, so a password that itself
        // contains an @ is masked whole. Requiring the colon to come before it keeps a port number
        // from being taken for a password.
        const std::size_t at = out.rfind('@', end == std::string::npos ? out.size() : end);
        if (at != std::string::npos && at >= start) {
            const std::size_t colon = out.find(':', start);
            if (colon != std::string::npos && colon < at) out.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // Covers the key=value form and a password given as a query parameter, quoted or not and in
    // any letter case. The key is kept and only the value replaced.
    static const std::regex password(R"((password\s*=\s*)('[^']*'|[^&\s]*))", std::regex::icase);
    return std::regex_replace(out, password, "$1***");
}

}  // namespace driftace::server::pg
