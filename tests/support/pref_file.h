// Reads one value straight from a preference store file, as another program would: "<absent>"
// when the key (or the file) is not there.
#pragma once

#include <sqlite3.h>

#include <string>

namespace testing_support {

inline std::string ReadPref(const std::string& db_path, const std::string& key) {
    sqlite3* db = nullptr;
    std::string value = "<absent>";
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT value FROM prefs WHERE key = ?1", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) value = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

}  // namespace testing_support
