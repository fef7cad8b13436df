#include "platform/prefs.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/engine.h"
#include "platform/log.h"

namespace engine {

struct PrefStore::Db {
    sqlite3* handle = nullptr;
    ~Db() {
        if (handle) sqlite3_close(handle);
    }
};

namespace {

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS prefs(key TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN "
    "('int','string')), value NOT NULL)";

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// Opens the file and checks that it is a store of ours; nullptr when it is not.
sqlite3* OpenChecked(const std::string& path, std::string& why) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        why = db ? sqlite3_errmsg(db) : "cannot open";
        if (db) sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 2000);
    bool ok = Exec(db, "PRAGMA journal_mode=DELETE") && Exec(db, "PRAGMA synchronous=FULL") && Exec(db, kSchema);
    if (ok) {
        // The table must have exactly our columns; anything else is not our file.
        sqlite3_stmt* st = nullptr;
        ok = sqlite3_prepare_v2(db, "SELECT key, kind, value FROM prefs LIMIT 1", -1, &st, nullptr) == SQLITE_OK;
        if (ok) ok = sqlite3_step(st) != SQLITE_ERROR;
        sqlite3_finalize(st);
        if (ok) {
            sqlite3_stmt* chk = nullptr;
            ok = sqlite3_prepare_v2(db, "PRAGMA quick_check", -1, &chk, nullptr) == SQLITE_OK &&
                 sqlite3_step(chk) == SQLITE_ROW &&
                 std::string(reinterpret_cast<const char*>(sqlite3_column_text(chk, 0))) == "ok";
            sqlite3_finalize(chk);
        }
    }
    if (!ok) {
        why = sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

}  // namespace

PrefStore::PrefStore() = default;

PrefStore::PrefStore(std::string path) : path_(std::move(path)) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::path(path_).parent_path().empty()) fs::create_directories(fs::path(path_).parent_path(), ec);
    // New files are created readable by the owner only.
    const mode_t old_mask = umask(077);
    std::string why;
    sqlite3* db = OpenChecked(path_, why);
    if (!db) {
        std::string aside;
        for (int n = 1;; ++n) {
            aside = path_ + ".damaged-" + std::to_string(n);
            if (!fs::exists(aside, ec)) break;
        }
        fs::rename(path_, aside, ec);
        fs::remove(path_ + "-journal", ec);
        Log::Line("Preferences file " + path_ + " could not be read (" + why + "); moved to " + aside +
                  ", starting from defaults");
        db = OpenChecked(path_, why);
        if (!db) Log::Line("Preferences file " + path_ + " cannot be created (" + why + "); nothing will be saved");
    }
    umask(old_mask);
    if (db) {
        chmod(path_.c_str(), 0600);
        db_ = std::make_unique<Db>();
        db_->handle = db;
        Load();
    }
}

PrefStore::~PrefStore() = default;

void PrefStore::Load() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_->handle, "SELECT key, kind, value FROM prefs", -1, &st, nullptr) != SQLITE_OK) return;
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const std::string kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (!key) continue;
        if (kind == "int") {
            values_[key] = static_cast<int>(sqlite3_column_int64(st, 2));
        } else {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            const int bytes = sqlite3_column_bytes(st, 2);
            values_[key] = std::string(text ? text : "", static_cast<size_t>(bytes));
        }
    }
    sqlite3_finalize(st);
}

int PrefStore::GetInt(const std::string& key, int default_value) const {
    auto it = values_.find(key);
    if (it == values_.end()) return default_value;
    if (auto* v = std::get_if<int>(&it->second)) return *v;
    return default_value;
}

std::string PrefStore::GetString(const std::string& key, const std::string& default_value) const {
    auto it = values_.find(key);
    if (it == values_.end()) return default_value;
    if (auto* v = std::get_if<std::string>(&it->second)) return *v;
    return default_value;
}

void PrefStore::SetInt(const std::string& key, int value) {
    values_[key] = value;
    dirty_[key] = Value(value);
}

void PrefStore::SetString(const std::string& key, const std::string& value) {
    values_[key] = value;
    dirty_[key] = Value(value);
}

bool PrefStore::HasKey(const std::string& key) const { return values_.count(key) != 0; }

void PrefStore::DeleteKey(const std::string& key) {
    values_.erase(key);
    dirty_[key] = std::nullopt;
}

bool PrefStore::Save() {
    if (!db_ || dirty_.empty()) return true;
    sqlite3* db = db_->handle;
    bool ok = Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* del = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO prefs(key, kind, value) VALUES(?1, ?2, ?3)", -1, &put,
                                  nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, "DELETE FROM prefs WHERE key = ?1", -1, &del, nullptr) == SQLITE_OK;
    for (auto it = dirty_.begin(); ok && it != dirty_.end(); ++it) {
        const auto& [key, value] = *it;
        if (!value) {
            sqlite3_bind_text(del, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
            ok = sqlite3_step(del) == SQLITE_DONE;
            sqlite3_reset(del);
            continue;
        }
        sqlite3_bind_text(put, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        if (auto* i = std::get_if<int>(&*value)) {
            sqlite3_bind_text(put, 2, "int", -1, SQLITE_STATIC);
            sqlite3_bind_int64(put, 3, *i);
        } else {
            const auto& s = std::get<std::string>(*value);
            sqlite3_bind_text(put, 2, "string", -1, SQLITE_STATIC);
            sqlite3_bind_text(put, 3, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
        }
        ok = sqlite3_step(put) == SQLITE_DONE;
        sqlite3_reset(put);
    }
    sqlite3_finalize(put);
    sqlite3_finalize(del);
    if (ok) ok = Exec(db, "COMMIT");
    if (!ok) {
        Log::Line(std::string("Preferences could not be saved: ") + sqlite3_errmsg(db));
        Exec(db, "ROLLBACK");
        return false;
    }
    dirty_.clear();
    return true;
}

static PrefStore& Store() { return Engine::Current().prefs(); }
int PlayerPrefs::GetInt(const std::string& key, int d) { return Store().GetInt(key, d); }
std::string PlayerPrefs::GetString(const std::string& key, const std::string& d) { return Store().GetString(key, d); }
void PlayerPrefs::SetInt(const std::string& key, int v) { Store().SetInt(key, v); }
void PlayerPrefs::SetString(const std::string& key, const std::string& v) { Store().SetString(key, v); }
bool PlayerPrefs::HasKey(const std::string& key) { return Store().HasKey(key); }
void PlayerPrefs::DeleteKey(const std::string& key) { Store().DeleteKey(key); }
bool PlayerPrefs::Save() { return Store().Save(); }

}  // namespace engine
