#include "platform/prefs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/engine.h"
#include "platform/install_paths.h"
#include "platform/log.h"
#include "platform/text_file.h"
#ifdef __EMSCRIPTEN__
#include "platform/web/browser.h"
#endif

namespace engine {

namespace {

namespace fs = std::filesystem;

// The table exactly as this program makes it; SQLite keeps this text, so a table of another
// shape (looser columns, extra constraints) shows in the comparison.
constexpr const char* kSchema =
    "CREATE TABLE prefs(key TEXT PRIMARY KEY, kind TEXT NOT NULL CHECK (kind IN ('int','string')), value NOT NULL)";

enum class Outcome { Ok, Locked, Damaged, Unavailable };

Outcome Classify(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return Outcome::Locked;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
        case SQLITE_FORMAT: return Outcome::Damaged;
        default: return Outcome::Unavailable;  // a full disk, no permission, an I/O error
    }
}

struct Opened {
    sqlite3* db = nullptr;
    Outcome outcome = Outcome::Unavailable;
    std::string why;
    bool integrity_failed = false;  // a store of ours whose pages failed the integrity check
};

// Runs `sql`, handing each row's first column to `row` (may be null).
template <class Row>
int Query(sqlite3* db, const char* sql, Row&& row) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    if (rc != SQLITE_OK) return rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        row(text ? std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(st, 0))) : std::string_view());
    }
    sqlite3_finalize(st);
    return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

int Exec(sqlite3* db, const char* sql) {
    return Query(db, sql, [](std::string_view) {});
}

// Opens the file and checks that it is a store of ours, waiting up to `lock_wait` for locks.
Opened OpenChecked(const std::string& path, std::chrono::milliseconds lock_wait) {
    Opened o;
    if (int rc = sqlite3_open_v2(path.c_str(), &o.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        rc != SQLITE_OK) {
        o.why = o.db ? sqlite3_errmsg(o.db) : sqlite3_errstr(rc);
        o.outcome = Classify(rc);
        sqlite3_close(o.db);
        o.db = nullptr;
        return o;
    }
    sqlite3_busy_timeout(o.db, static_cast<int>(std::min<long long>(lock_wait.count(), INT_MAX)));
    const auto fail = [&](Outcome outcome, std::string why) {
        o.outcome = outcome;
        o.why = std::move(why);
        sqlite3_close(o.db);
        o.db = nullptr;
        return o;
    };
    const auto failed = [&](int rc) { return fail(Classify(rc), sqlite3_errmsg(o.db)); };

    if (int rc = Exec(o.db, "PRAGMA journal_mode=DELETE"); rc != SQLITE_OK) return failed(rc);
    if (int rc = Exec(o.db, "PRAGMA synchronous=FULL"); rc != SQLITE_OK) return failed(rc);
    std::optional<std::string> table;
    int others = 0, foreign = 0;
    if (int rc = Query(o.db, "SELECT sql FROM sqlite_master WHERE type='table' AND name='prefs'",
                       [&](std::string_view sql) { table = std::string(sql); });
        rc != SQLITE_OK)
        return failed(rc);
    // Triggers and further indexes on the table can refuse or change our writes.
    if (int rc = Query(o.db,
                       "SELECT name FROM sqlite_master WHERE tbl_name='prefs' AND type<>'table' "
                       "AND name<>'sqlite_autoindex_prefs_1'",
                       [&](std::string_view) { ++others; });
        rc != SQLITE_OK)
        return failed(rc);
    // A view or index that holds the name would make the table's creation fail like a full disk.
    if (int rc = Query(o.db, "SELECT name FROM sqlite_master WHERE name='prefs' AND type<>'table'",
                       [&](std::string_view) { ++foreign; });
        rc != SQLITE_OK)
        return failed(rc);
    if (!table && foreign > 0) return fail(Outcome::Damaged, "'prefs' is not a table");
    if (!table) {
        if (int rc = Exec(o.db, kSchema); rc != SQLITE_OK) return failed(rc);
    } else if (*table != kSchema) {
        return fail(Outcome::Damaged, "the prefs table has another shape: " + Log::Outside(*table, 160));
    } else if (others > 0) {
        return fail(Outcome::Damaged, "the prefs table has triggers or indexes of another program");
    }
    std::string check;
    if (int rc = Query(o.db, "PRAGMA quick_check",
                       [&](std::string_view line) {
                           if (!check.empty()) check += "; ";
                           check += line;
                       });
        rc != SQLITE_OK)
        return failed(rc);
    if (check != "ok") {
        o.integrity_failed = true;
        return fail(Outcome::Damaged, "integrity check: " + Log::Outside(check, 160));
    }
    o.outcome = Outcome::Ok;
    return o;
}

// The rows of a store that failed its integrity check, read by walking the table alone (no
// index): damage only in the key index leaves every row readable. Nothing when any row or page
// of the table cannot be read, or a row is not of our kinds.
std::optional<std::map<std::string, std::optional<std::variant<int, std::string>>>> ReadRowsOf(
    const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return std::nullopt;
    }
    std::map<std::string, std::optional<std::variant<int, std::string>>> rows;
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "SELECT key, kind, value FROM prefs NOT INDEXED", -1, &st, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        const auto* kind = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (!key || !kind || sqlite3_column_type(st, 0) != SQLITE_TEXT) continue;
        const std::string k(key, static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        if (std::string_view(kind) == "int" && sqlite3_column_type(st, 2) == SQLITE_INTEGER) {
            const sqlite3_int64 v = sqlite3_column_int64(st, 2);
            if (v >= INT_MIN && v <= INT_MAX) rows[k] = std::variant<int, std::string>(static_cast<int>(v));
        } else if (std::string_view(kind) == "string" && sqlite3_column_type(st, 2) == SQLITE_TEXT) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
            rows[k] = std::variant<int, std::string>(
                std::string(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(st, 2))));
        }
    }
    ok = ok && rc == SQLITE_DONE;
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (!ok) return std::nullopt;
    return rows;
}

// Whether the store takes a write now: a read-only file, a folder where the journal cannot be
// made or a full disk all fail here, at the start, instead of at the first save of a session
// whose runs would then be lost. The commit rewrites the header's user version with its own value,
// so the file's contents stay as they were.
bool ProbeWrite(sqlite3* db, std::string& why) {
    if (sqlite3_db_readonly(db, "main") == 1) {
        why = "the file is read-only";
        return false;
    }
    std::string version = "0";
    bool ok = Exec(db, "BEGIN IMMEDIATE") == SQLITE_OK &&
              Query(db, "PRAGMA user_version", [&](std::string_view v) { version = std::string(v); }) == SQLITE_OK;
    if (ok) {
        const std::string set = "PRAGMA user_version = " + std::to_string(std::atoll(version.c_str()));
        ok = Exec(db, set.c_str()) == SQLITE_OK && Exec(db, "COMMIT") == SQLITE_OK;
    }
    if (!ok) {
        why = sqlite3_errmsg(db);
        Exec(db, "ROLLBACK");
    }
    return ok;
}

// Applies one batch of changes in one transaction.
bool Commit(sqlite3* db, const std::map<std::string, std::optional<std::variant<int, std::string>>>& changes,
            std::string& why) {
    bool ok = Exec(db, "BEGIN IMMEDIATE") == SQLITE_OK;
    sqlite3_stmt* put = nullptr;
    sqlite3_stmt* del = nullptr;
    ok = ok && sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO prefs(key, kind, value) VALUES(?1, ?2, ?3)", -1, &put,
                                  nullptr) == SQLITE_OK;
    ok = ok && sqlite3_prepare_v2(db, "DELETE FROM prefs WHERE key = ?1", -1, &del, nullptr) == SQLITE_OK;
    for (auto it = changes.begin(); ok && it != changes.end(); ++it) {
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
    if (ok) ok = Exec(db, "COMMIT") == SQLITE_OK;
    if (!ok) {
        why = sqlite3_errmsg(db);
        Exec(db, "ROLLBACK");
    }
    return ok;
}

// The text form of changes that a quit could not write: a header line, then one line a change,
// "i <key> <value>", "s <key> <value>" or "d <key>", where a key or text is "<bytes>:<bytes as
// they are>", so that any byte (a line break in a name, a NUL) comes back unchanged.
constexpr std::string_view kUnsavedHeader = "driftace unsaved preferences 1\n";

std::string WriteChanges(const std::map<std::string, std::optional<std::variant<int, std::string>>>& changes) {
    std::string out(kUnsavedHeader);
    const auto counted = [&](const std::string& text) { out += std::to_string(text.size()) + ":" + text; };
    for (const auto& [key, value] : changes) {
        out += !value ? "d " : std::holds_alternative<int>(*value) ? "i " : "s ";
        counted(key);
        if (value) {
            out.push_back(' ');
            if (auto* i = std::get_if<int>(&*value))
                out += std::to_string(*i);
            else
                counted(std::get<std::string>(*value));
        }
        out.push_back('\n');
    }
    return out;
}

std::optional<std::map<std::string, std::optional<std::variant<int, std::string>>>> ReadChanges(std::string_view text) {
    std::map<std::string, std::optional<std::variant<int, std::string>>> changes;
    if (!text.starts_with(kUnsavedHeader)) return std::nullopt;
    text.remove_prefix(kUnsavedHeader.size());
    const auto number = [&](auto& out) {
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
        if (ec != std::errc() || end == text.data()) return false;
        text.remove_prefix(static_cast<size_t>(end - text.data()));
        return true;
    };
    const auto counted = [&](std::string& out) {
        size_t size = 0;
        if (!number(size) || text.empty() || text[0] != ':' || text.size() - 1 < size) return false;
        out.assign(text.substr(1, size));
        text.remove_prefix(1 + size);
        return true;
    };
    const auto expect = [&](char c) {
        if (text.empty() || text[0] != c) return false;
        text.remove_prefix(1);
        return true;
    };
    while (!text.empty()) {
        const char kind = text[0];
        text.remove_prefix(1);
        std::string key;
        if (!expect(' ') || !counted(key)) return std::nullopt;
        if (kind == 'd') {
            changes[key] = std::nullopt;
        } else if (kind == 'i') {
            int value = 0;
            if (!expect(' ') || !number(value)) return std::nullopt;
            changes[key] = std::variant<int, std::string>(value);
        } else if (kind == 's') {
            std::string value;
            if (!expect(' ') || !counted(value)) return std::nullopt;
            changes[key] = std::variant<int, std::string>(std::move(value));
        } else {
            return std::nullopt;
        }
        if (!expect('\n')) return std::nullopt;
    }
    return changes;
}

// Writes `text` to `path` durably: a new file beside it, synced, then renamed over it.
bool WriteFileDurably(const std::string& path, const std::string& text, std::string& why) {
    const std::string temp = path + ".tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const bool written = done == text.size() && ::fsync(fd) == 0;
    if (!written) why = std::strerror(errno ? errno : EIO);
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
        if (written) why = std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

// The lock file beside the store that one program at a time holds (released by the kernel
// when the process ends, however it ends).
struct PrefStore::InstanceLock {
    int fd = -1;
    ~InstanceLock() {
        if (fd >= 0) close(fd);
    }
};

// Commits handed-over changes on its own thread, in the order handed over. A batch that fails
// stays and is merged under later changes, so the file never goes back to an older value.
// Messages for the log are kept for the frame thread, so the log's order stays that of the game.
class PrefStore::Writer {
public:
    Writer(sqlite3* db, const OpenOptions& options) : db_(db), options_(options) {
        sqlite3_busy_timeout(db_, static_cast<int>(std::min<long long>(options.write_lock_wait.count(), INT_MAX)));
    }
    ~Writer() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        sqlite3_close(db_);
    }
    sqlite3* db() { return db_; }

    // Hands over `changes`; false when the last commit failed.
    bool Hand(Changes changes) {
        std::lock_guard lock(mutex_);
        if (!changes.empty()) {
            for (auto& [key, value] : changes) pending_[key] = std::move(value);
            ++handed_;
#ifdef __EMSCRIPTEN__
            // The browser build has no threads: the commit runs here, and its file goes on to
            // IndexedDB at once, so a tab closed right after a save keeps it.
            if (!failing_ || std::chrono::steady_clock::now() >= retry_at_) CommitInline();
            return !failing_;
#else
            if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
            wake_.notify_all();
#endif
        }
        return !failing_;
    }

    bool WaitCommitted() {
#ifdef __EMSCRIPTEN__
        if (!pending_.empty()) CommitInline();
        return committed_ >= handed_;
#endif
        std::unique_lock lock(mutex_);
        const uint64_t target = handed_;
        const uint64_t attempts = attempts_;
        urgent_ = true;
        wake_.notify_all();
        done_.wait(lock, [&] { return committed_ >= target || (attempts_ > attempts && failing_); });
        return committed_ >= target;
    }

    // Stops after one last try of what is pending; returns how many changes stayed unsaved.
    size_t Finish() {
#ifdef __EMSCRIPTEN__
        if (!pending_.empty()) CommitInline();
        return pending_.size();
#endif
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return pending_.size();
    }

    std::vector<std::string> TakeMessages() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

    // What stayed unwritten after Finish; the writer forgets it.
    Changes TakePending() {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, {});
    }

private:
#ifdef __EMSCRIPTEN__
    // One commit of everything pending, as the writer thread would make it.
    void CommitInline() {
        Changes batch = std::exchange(pending_, {});
        const uint64_t generation = handed_;
        std::string why;
        const bool ok = Commit(db_, batch, why);
        ++attempts_;
        if (ok) {
            committed_ = generation;
            if (failing_) messages_.push_back("Preferences saved again after failed attempts");
            failing_ = false;
            Browser::PersistStorage();
        } else {
            for (auto& change : batch) pending_.insert(std::move(change));
            if (!failing_)
                messages_.push_back("Preferences could not be saved (" + Log::Outside(why, 200) + "); will try again");
            failing_ = true;
            retry_at_ = std::chrono::steady_clock::now() + options_.retry_interval;
        }
    }
#endif

    void Run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (pending_.empty()) {
                if (stop_) return;
                wake_.wait(lock);
                continue;
            }
            if (failing_ && !stop_ && !urgent_ && std::chrono::steady_clock::now() < retry_at_) {
                wake_.wait_until(lock, retry_at_);
                continue;
            }
            urgent_ = false;
            Changes batch = std::exchange(pending_, {});
            const uint64_t generation = handed_;
            lock.unlock();
            std::string why;
            const bool ok = Commit(db_, batch, why);
            lock.lock();
            ++attempts_;
            if (ok) {
                committed_ = generation;
                if (failing_) messages_.push_back("Preferences saved again after failed attempts");
                failing_ = false;
            } else {
                for (auto& change : batch) pending_.insert(std::move(change));  // later changes win
                if (!failing_)
                    messages_.push_back("Preferences could not be saved (" + Log::Outside(why, 200) +
                                        "); will try again");
                failing_ = true;
                retry_at_ = std::chrono::steady_clock::now() + options_.retry_interval;
            }
            done_.notify_all();
            if (!ok && stop_) return;  // the last try at the quit failed
        }
    }

    sqlite3* db_;
    OpenOptions options_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    Changes pending_;
    uint64_t handed_ = 0, committed_ = 0, attempts_ = 0;
    bool failing_ = false, urgent_ = false, stop_ = false;
    std::chrono::steady_clock::time_point retry_at_;
    std::vector<std::string> messages_;
};

PrefStore::PrefStore() = default;

PrefStore::PrefStore(std::string path) : PrefStore(std::move(path), OpenOptions{}, nullptr) {}

PrefStore::Opening::Opening(std::string path, const OpenOptions& options)
    : thread_([this, path = std::move(path), options]() mutable {
          store_.reset(new PrefStore(std::move(path), options, &fatal_, &lines_));
          store_->held_lines_ = nullptr;
      }) {}

PrefStore::Opening::~Opening() {
    Wait();
    for (const auto& line : lines_) Log::Line(line);
}

void PrefStore::Opening::Wait() {
    if (thread_.joinable()) thread_.join();
}

std::unique_ptr<PrefStore> PrefStore::Opening::Finish(std::string& error) {
    Wait();
    for (const auto& line : std::exchange(lines_, {})) Log::Line(line);
    if (!fatal_.empty()) {
        error = fatal_;
        store_.reset();
    }
    return std::move(store_);
}

std::unique_ptr<PrefStore::Opening> PrefStore::OpenInBackground(std::string path, const OpenOptions& options) {
    return std::make_unique<Opening>(std::move(path), options);
}

void PrefStore::Say(const std::string& line) {
    if (held_lines_)
        held_lines_->push_back(line);
    else
        Log::Line(line);
}

std::unique_ptr<PrefStore> PrefStore::Open(std::string path, const OpenOptions& options, std::string& error) {
    std::string fatal;
    std::unique_ptr<PrefStore> store(new PrefStore(std::move(path), options, &fatal));
    if (!fatal.empty()) {
        error = fatal;
        return nullptr;
    }
    return store;
}

PrefStore::PrefStore(std::string path, const OpenOptions& options, std::string* fatal,
                     std::vector<std::string>* held_lines)
    : held_lines_(held_lines), path_(std::move(path)) {
    std::error_code ec;
    if (!fs::path(path_).parent_path().empty()) fs::create_directories(fs::path(path_).parent_path(), ec);
    // A problem that a later start may not have: the caller decides (a program exits), or the
    // store runs in memory and leaves the file alone.
    const auto refuse = [&](const std::string& line) {
        if (fatal)
            *fatal = line;
        else
            Say(line + "; nothing will be saved");
    };

    if (options.single_instance) {
        auto lock = std::make_unique<InstanceLock>();
        const std::string lock_path = path_ + ".lock";
        lock->fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock->fd < 0) {
            refuse("Preferences lock " + lock_path + " cannot be made (" + std::strerror(errno) + ")");
            return;
        }
        if (flock(lock->fd, LOCK_EX | LOCK_NB) != 0) {
            refuse("Another instance is running on the data folder of " + path_ + " (one at a time)");
            return;
        }
        instance_lock_ = std::move(lock);
    }

    const bool existed = fs::exists(fs::symlink_status(path_, ec));
    // A FIFO, a device or a socket in the store's place is no store: SQLite would wait on a FIFO
    // or write into a device. Refused before anything opens it, so nothing blocks.
    if (struct stat st {}; ::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        refuse("Preferences file " + path_ + " is not a regular file (a FIFO, a device or a socket)");
        return;
    }
    // New files are made readable by the owner only: the store's file is made here with that
    // mode, and SQLite gives its journal the mode of the store's file. (Not by the umask: that is
    // the whole process's, and the store may be opening beside other threads.)
    const auto open_checked = [&] {
        const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
        return OpenChecked(path_, options.lock_wait);
    };
    // Removes a file that this open made and could not finish (a full disk), so no empty store
    // is left to be taken for a damaged one next time.
    const auto forget_made = [&](bool made) {
        if (made) {
            fs::remove(path_, ec);
            fs::remove(path_ + "-journal", ec);
        }
    };
    Opened o = open_checked();
    if (o.outcome == Outcome::Damaged) {
        std::string aside;
        for (int n = 1;; ++n) {
            aside = path_ + ".damaged-" + std::to_string(n);
            if (!fs::exists(aside, ec)) break;
        }
        fs::rename(path_, aside, ec);
        if (ec) {
            refuse("Preferences file " + path_ + " is damaged (" + o.why + ") and cannot be moved aside (" +
                   ec.message() + ")");
        } else {
            if (fs::exists(path_ + "-journal", ec)) fs::rename(path_ + "-journal", aside + "-journal", ec);
            // Damage the table itself does not share (its key index): every row is read back into
            // the new store, whose index is built afresh; the damaged file stays aside.
            const auto rows = o.integrity_failed ? ReadRowsOf(aside) : std::nullopt;
            const std::string why = o.why;
            o = open_checked();
            std::string commit_why;
            if (o.outcome != Outcome::Ok) {
                Say("Preferences file " + path_ + " is damaged (" + why + "); moved to " + aside +
                    ", starting from defaults");
                forget_made(true);
                refuse("Preferences file " + path_ + " cannot be created (" + o.why + ")");
            } else if (rows && !rows->empty() && Commit(o.db, *rows, commit_why)) {
                Say("Preferences file " + path_ + " is damaged (" + why + "); moved to " + aside + ", and its " +
                    std::to_string(rows->size()) + " values read back from its rows (the index is built again)");
            } else {
                Say("Preferences file " + path_ + " is damaged (" + why + "); moved to " + aside +
                    ", starting from defaults");
            }
        }
    } else if (o.outcome == Outcome::Locked) {
        refuse("Preferences file " + path_ + " stays locked by another program (" + o.why + ")");
    } else if (o.outcome == Outcome::Unavailable) {
        // A folder in its place, a dangling link, no permission, a full disk: a program refuses
        // to start rather than run a whole session whose scores and plays would be lost.
        forget_made(!existed);
        refuse("Preferences file " + path_ + (existed ? " cannot be opened (" : " cannot be created (") + o.why + ")");
    }
    // A program's store must take writes from the start (a read-only file, a full disk with a
    // store already there): the session would otherwise be lost at its first save.
    if (std::string why; o.db && fatal && !ProbeWrite(o.db, why)) {
        sqlite3_close(o.db);
        o.db = nullptr;
        refuse("Preferences file " + path_ + " cannot be written (" + Log::Outside(why, 200) + ")");
    }
    if (o.db) {
        chmod(path_.c_str(), 0600);
        writer_ = std::make_unique<Writer>(o.db, options);
        Load();
        RestoreUnsaved();
    }
}

std::vector<std::string> PrefStore::unsavedPlaces() const {
    std::vector<std::string> places{unsavedPath()};
    const fs::path store = fs::absolute(fs::path(path_));
    const fs::path folder = store.parent_path();
    if (!folder.empty() && folder.has_parent_path() && folder.parent_path() != folder)
        places.push_back((folder.parent_path() / (folder.filename().string() + "." + store.filename().string() +
                                                   ".unsaved"))
                             .string());
    if (const auto state = InstallPaths::StateHome()) {
        // One name per store, so that two data folders never share a file.
        std::string name;
        for (char c : store.string()) name += (c == '/') ? '%' : c;
        places.push_back((*state / "driftace" / (name + ".unsaved")).string());
    }
    return places;
}

void PrefStore::RestoreUnsaved() {
    std::error_code ec;
    // Older files first, so that where two places hold a key the later quit's value wins.
    std::vector<std::pair<fs::file_time_type, std::string>> found;
    for (const std::string& file : unsavedPlaces())
        if (fs::is_regular_file(file, ec)) found.emplace_back(fs::last_write_time(file, ec), file);
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [when, file] : found) {
        std::string text, why;
        const auto changes = ReadTextFile(file, kMaxInputFileBytes, text, why) ? ReadChanges(text) : std::nullopt;
        if (!changes) {
            Say("Preferences kept by an earlier quit in " + file + " cannot be read; left as they are");
            continue;
        }
        // The writer's thread has not started yet: the database is this thread's for the moment.
        if (!Commit(writer_->db(), *changes, why)) {
            Say("Preferences kept by an earlier quit in " + file + " cannot be written yet (" +
                Log::Outside(why, 200) + "); kept for the next start");
            continue;
        }
        for (const auto& [key, value] : *changes) {
            if (value)
                values_[key] = *value;
            else
                values_.erase(key);
        }
        fs::remove(file, ec);
        Say("Preferences: " + std::to_string(changes->size()) +
            " values that an earlier quit could not write are back from " + file);
    }
}

PrefStore::~PrefStore() {
    if (!writer_) return;
    const size_t unsaved = writer_->Finish();
    LogWriterMessages();
    if (unsaved > 0)
        Log::Line("Preferences: " + std::to_string(unsaved) + " saved values could not be written to " + path_);
}

void PrefStore::Load() {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(writer_->db(), "SELECT key, kind, value FROM prefs", -1, &st, nullptr) != SQLITE_OK) return;
    // Another tool may have written the rows: every column is checked before it is used, and a
    // value that does not fit its kind reads as absent.
    const auto text_of = [&](int column) -> std::optional<std::string> {
        if (sqlite3_column_type(st, column) != SQLITE_TEXT) return std::nullopt;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        if (!text) return std::nullopt;
        return std::string(text, static_cast<size_t>(sqlite3_column_bytes(st, column)));
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
        const auto key = text_of(0);
        const auto kind = text_of(1);
        const std::string shown = key ? "'" + Log::Outside(*key, 80) + "'" : "without a text key";
        const auto skip = [&](const std::string& why) { Say("Preference " + shown + " " + why + "; read as absent"); };
        if (!key || key->find('\0') != std::string::npos) {
            skip("has a key that is not a text");
            continue;
        }
        if (kind == "int") {
            const sqlite3_int64 v = sqlite3_column_int64(st, 2);
            if (sqlite3_column_type(st, 2) != SQLITE_INTEGER || v < INT_MIN || v > INT_MAX) {
                skip("holds a value that is not a 32-bit integer");
                continue;
            }
            values_[*key] = static_cast<int>(v);
        } else if (kind == "string") {
            auto text = text_of(2);
            if (!text || text->find('\0') != std::string::npos) {
                skip("holds a value that is not a text without NUL bytes");
                continue;
            }
            values_[*key] = std::move(*text);
        } else {
            skip("has an unknown kind");
        }
    }
    sqlite3_finalize(st);
}

void PrefStore::LogWriterMessages() {
    if (!writer_) return;
    for (const auto& line : writer_->TakeMessages()) Log::Line(line);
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
    if (!writer_) return true;
    const bool ok = writer_->Hand(std::exchange(dirty_, {}));
    LogWriterMessages();
    return ok;
}

bool PrefStore::Flush() {
    Save();
    return WaitSaved();
}

bool PrefStore::Close(std::chrono::milliseconds patience, std::string& where) {
    if (!writer_) return true;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    bool ok = Flush();
    // Each wait is one more try: a lock held by another program for a moment passes.
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ok = WaitSaved();
    }
    if (ok) return true;
    writer_->Finish();  // one last try
    LogWriterMessages();
    Changes left = writer_->TakePending();
    if (left.empty()) return true;

    std::string keys;
    for (const auto& [key, value] : left) keys += (keys.empty() ? "" : ", ") + Log::Outside(key, 80);
    // Merged over what earlier failed quits kept wherever they could, which the store has not
    // taken back yet: this quit's values, then the newer files', then the older (a key keeps the
    // first value it gets), so nothing kept is overwritten and the newest value wins.
    Changes kept = left;
    const std::vector<std::string> places = unsavedPlaces();
    std::vector<std::pair<fs::file_time_type, std::string>> earlier;
    std::error_code ec;
    for (const std::string& file : places)
        if (fs::is_regular_file(file, ec)) earlier.emplace_back(fs::last_write_time(file, ec), file);
    std::stable_sort(earlier.begin(), earlier.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::string> merged;
    for (const auto& [when, file] : earlier) {
        std::string text, why;
        if (!ReadTextFile(file, kMaxInputFileBytes, text, why)) continue;
        auto changes = ReadChanges(text);
        if (!changes) continue;  // unreadable: left where it is, never overwritten by this quit
        for (auto& change : *changes) kept.insert(std::move(change));  // newer files went first
        merged.push_back(file);
    }
    const std::string line = "Preferences: " + std::to_string(left.size()) + " saved values could not be written to " +
                             path_ + " (" + keys + ")";
    std::string failures;
    for (const std::string& place : places) {
        // A file that holds something this quit could not read stays as it is.
        if (fs::exists(place, ec) && std::find(merged.begin(), merged.end(), place) == merged.end()) continue;
        std::string place_why;
        if (place != places.front()) fs::create_directories(fs::path(place).parent_path(), ec);
        if (WriteFileDurably(place, WriteChanges(kept), place_why)) {
            for (const std::string& other : merged)
                if (other != place) fs::remove(other, ec);
            Log::Line(line + "; kept in " + place + " for the next start");
            where = place;
            return false;
        }
        failures += (failures.empty() ? "" : "; ") + place + ": " + place_why;
    }
    Log::Line(line + " nor kept anywhere (" + failures + "); they are lost");
    where.clear();
    return false;
}

bool PrefStore::WaitSaved() {
    if (!writer_) return true;
    const bool ok = writer_->WaitCommitted();
    LogWriterMessages();
    return ok;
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
