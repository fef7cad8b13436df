// One prepared SQLite statement of the server's side stores (the operator's tables, the run
// checks): bound by position, stepped row by row, finalised with the object. A failure throws
// StorageError naming the store it came from.
#pragma once

#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace driftace::server {

class SqliteQuery {
public:
    // `store` names the store in error texts ("admin", "run checks").
    SqliteQuery(sqlite3* db, const std::string& sql, const char* store);
    ~SqliteQuery();
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;

    SqliteQuery& bind(int i, int64_t v);
    SqliteQuery& bind(int i, double v);
    SqliteQuery& bind(int i, const std::string& v);
    // True for a row, false when done; throws on an error.
    bool next();
    void run();
    int64_t int64(int col) const;
    double real(int col) const;
    bool null(int col) const;
    std::string text(int col) const;

private:
    [[noreturn]] void fail(const char* what) const;
    sqlite3* db_;
    sqlite3_stmt* stmt_ = nullptr;
    const char* store_;
};

}  // namespace driftace::server
