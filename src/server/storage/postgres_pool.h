// A small libpq client for the PostgreSQL storage engine: connections that run parameterised,
// prepared statements, a fixed-size pool of them, and transactions that are retried when the
// cluster asks for it (serialization failures of distributed engines, dropped connections).
// Private to the storage engine; libpq types stay in the .cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

struct pg_conn;
struct pg_result;

namespace driftace::server::pg {

// A failed connection or statement. `sqlstate` is the server's five-character code ("" when the
// connection itself failed); `connection_lost` says the connection is unusable afterwards.
class Error : public std::runtime_error {
public:
    Error(std::string message, std::string sqlstate, bool connection_lost)
        : std::runtime_error(std::move(message)), sqlstate_(std::move(sqlstate)), connection_lost_(connection_lost) {}
    const std::string& sqlstate() const { return sqlstate_; }
    bool connection_lost() const { return connection_lost_; }
    // Worth running the whole transaction again: a serialization failure or deadlock that the
    // cluster resolved by aborting us, a connection that went away, or a node that is no longer
    // the primary.
    bool retryable() const;
    // The connection reached a node that takes no writes (a primary demoted under it, a standby):
    // it must be dropped, so that the retry connects again and finds the current primary.
    bool read_only_node() const { return sqlstate_ == "25006"; }

private:
    std::string sqlstate_;
    bool connection_lost_;
};

// One statement's rows, text format. Owns its PGresult.
class Result {
public:
    explicit Result(pg_result* result);
    ~Result();
    Result(Result&& other) noexcept;
    Result& operator=(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    int rows() const;
    int columns() const;
    bool is_null(int row, int column) const;
    std::string_view text(int row, int column) const;
    std::int64_t int64(int row, int column) const;  // throws Error on a non-number
    double real(int row, int column) const;
    // Rows that an INSERT, UPDATE or DELETE touched.
    std::int64_t affected() const;

private:
    pg_result* result_;
};

// A statement with a stable name, prepared once per connection on first use. Keep instances
// static: the name identifies the text.
struct Statement {
    const char* name;
    const char* sql;
};

// Parameters go as text; nullopt is SQL NULL.
using Param = std::optional<std::string>;

class Connection {
public:
    // Connects with a libpq URL or key=value string; throws Error.
    explicit Connection(const std::string& conninfo);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one statement (no parameters: several statements are allowed). Throws Error.
    Result exec(std::string_view sql);
    Result exec(std::string_view sql, const std::vector<Param>& params);
    Result exec(const Statement& statement, const std::vector<Param>& params);
    bool healthy() const;
    // Runs a trivial query, waiting at most `timeout` for its answer (a readiness probe: a link that
    // drops packets must not hold it for the TCP timeouts). False when it failed or took too long;
    // the connection is unusable then.
    bool ping(std::chrono::milliseconds timeout);
    // Waits up to `timeout` for notifications of channels this connection LISTENs on; returns
    // their payloads (empty on timeout). Throws Error when the connection is lost.
    std::vector<std::string> wait_notifications(std::chrono::milliseconds timeout);

private:
    Result check(pg_result* result, std::string_view what);
    pg_conn* conn_;
    std::unordered_set<std::string> prepared_;
};

// A fixed number of connections shared by the storage engine's threads. Connections are made on
// first need and remade when one is found broken, so a cluster restart costs only the requests
// in flight at that moment.
class Pool {
public:
    Pool(std::string conninfo, std::size_t size);
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    class Lease {
    public:
        Lease(Pool& pool, std::unique_ptr<Connection> connection);
        ~Lease();
        Lease(Lease&& other) noexcept
            : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {}
        Lease& operator=(Lease&&) = delete;
        Connection& operator*() { return *connection_; }
        Connection* operator->() { return connection_.get(); }
        // Drops the connection instead of returning it (after an error left it in doubt).
        void discard() { connection_.reset(); }

    private:
        Pool* pool_;
        std::unique_ptr<Connection> connection_;
    };

    // Waits for a free connection; connects when the pool has room. Throws Error.
    Lease acquire();

    // Runs `work` inside BEGIN ... COMMIT and returns after the commit. A retryable failure
    // (see Error::retryable) runs it again on a fresh transaction, up to `attempts` times, so
    // `work` must only do database work. Any other failure rolls back and is rethrown.
    //
    // A COMMIT whose answer never came (the connection dropped after it was sent: a primary that
    // died, a cut link) may or may not have taken effect. Such a transaction is run again until
    // one attempt gets an answer, for up to `in_doubt` past the first doubt, however many attempts
    // that takes: `work` must therefore be idempotent (inserts on natural keys), and then its last
    // run tells what is stored. Only when `in_doubt` passes without an answer is the error thrown.
    void transaction(const std::function<void(Connection&)>& work, int attempts = 4,
                     std::chrono::milliseconds in_doubt = std::chrono::seconds(30));
    // One statement outside an explicit transaction, retried like a transaction.
    Result run(const std::function<Result(Connection&)>& work, int attempts = 4);

    std::size_t size() const { return size_; }

private:
    void give_back(std::unique_ptr<Connection> connection);
    // After a lost connection the idle ones most likely died with it (a cluster restart or
    // failover); dropping them spares each retry a dead connection.
    void drop_idle();

    std::string conninfo_;
    std::size_t size_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<Connection>> idle_;
    std::size_t open_ = 0;  // connections made and not dropped, idle or leased
};

// The connection settings with defaults for what a cluster needs, where `conninfo` leaves them
// unset: a connect attempt gives up on an unreachable host after 5 s (libpq tries the next host of
// a multi-host URL then), and an established connection whose peer stopped answering fails after
// 10 s of unacknowledged data (tcp_user_timeout) or 11 s of idle silence (keepalives) instead of
// the operating system's many minutes. Values in `conninfo` win. Keys and values for
// PQconnectdbParams, the URL last.
std::vector<std::pair<std::string, std::string>> connection_parameters(const std::string& conninfo);

// The URL with any password replaced by "***", for log lines.
std::string redact_conninfo(const std::string& conninfo);

}  // namespace driftace::server::pg
