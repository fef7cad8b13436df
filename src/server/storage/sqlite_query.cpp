/*
 * Prepares, binds, steps and reads one SQLite statement. Parameters count from 1 and columns from
 * 0; binding comes before the first next(), and columns hold a row only after next() returned
 * true. run() drains the statement through next(), so both report errors the same way.
 */
#include "server/storage/sqlite_query.h"

#include <sqlite3.h>

#include "server/storage/storage.h"

namespace driftace::server {

SqliteQuery::SqliteQuery(sqlite3* db, const std::string& sql, const char* store) : db_(db), store_(store) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt_, nullptr) != SQLITE_OK) fail("prepare");
}

SqliteQuery::~SqliteQuery() { sqlite3_finalize(stmt_); }

SqliteQuery& SqliteQuery::bind(int i, int64_t v) {
    sqlite3_bind_int64(stmt_, i, v);
    return *this;
}

SqliteQuery& SqliteQuery::bind(int i, double v) {
    sqlite3_bind_double(stmt_, i, v);
    return *this;
}

SqliteQuery& SqliteQuery::bind(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so `v` may be a temporary.
    sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
}

bool SqliteQuery::next() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail("step");
}

void SqliteQuery::run() {
    while (next()) {}
}

int64_t SqliteQuery::int64(int col) const { return sqlite3_column_int64(stmt_, col); }

double SqliteQuery::real(int col) const { return sqlite3_column_double(stmt_, col); }

bool SqliteQuery::null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

std::string SqliteQuery::text(int col) const {
    // The text is fetched before its size, since fetching may convert the value and change the
    // byte count. NULL comes back as an empty string; null() tells the two apart.
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))) : std::string();
}

void SqliteQuery::fail(const char* what) const {
    throw StorageError(std::string("SQLite ") + store_ + " " + what + ": " + sqlite3_errmsg(db_));
}

}  // namespace driftace::server
