// The preference store: int and string values by key, read with a default, set in memory, and
// written to disk by Save, which hands the changes to a background writer: it commits them in
// order, each save in one durable SQLite transaction, so a save never blocks a frame and a crash
// leaves either the old or the new values. Close (the clean quit) waits for the writer and keeps
// what it could not write in a file beside the store, which the next open puts back. A file that
// is not the store's table is renamed aside, logged, and the store starts empty; a file that
// another process keeps locked is not damage and is left alone.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace engine {

class PrefStore {
public:
    struct OpenOptions {
        // How long opening waits for another process's lock on the file.
        std::chrono::milliseconds lock_wait{10000};
        // How long one background commit waits for a lock before it counts as failed (and is
        // tried again later).
        std::chrono::milliseconds write_lock_wait{2000};
        // How long the writer waits before it tries a failed commit again.
        std::chrono::milliseconds retry_interval{1000};
        // Holds "<path>.lock" while the store lives, so that a second program on the same data
        // folder cannot open it and the two cannot overwrite each other's updates.
        bool single_instance = false;
    };

    // An in-memory store that never touches a disk (tests, or no data folder).
    PrefStore();
    // Opens or creates `path` (mode 0600) with the default options. A damaged file is moved aside
    // to `path` + ".damaged-N"; a file that stays locked is left as it is and the store stays in
    // memory (both logged).
    explicit PrefStore(std::string path);
    // Opens `path` for a program. Fails (nullptr, and `error` set to one line) when another
    // instance holds the data folder or the file stays locked for `lock_wait`; everything else
    // (damage, a full disk) ends in a usable store, logged.
    static std::unique_ptr<PrefStore> Open(std::string path, const OpenOptions& options, std::string& error);
    // Open on a worker thread. Opening may wait for the disk (creating a store syncs it several
    // times), so a program starts it while it opens its window. What the opening would log is
    // held and written by Finish on the caller's thread, so the log reads as after Open.
    class Opening;
    static std::unique_ptr<Opening> OpenInBackground(std::string path, const OpenOptions& options);
    ~PrefStore();
    PrefStore(const PrefStore&) = delete;
    PrefStore& operator=(const PrefStore&) = delete;

    int GetInt(const std::string& key, int default_value = 0) const;
    std::string GetString(const std::string& key, const std::string& default_value = "") const;
    void SetInt(const std::string& key, int value);
    void SetString(const std::string& key, const std::string& value);
    bool HasKey(const std::string& key) const;
    void DeleteKey(const std::string& key);
    // Hands every change since the last save to the writer and returns at once. Returns false
    // when the writer's last commit failed (logged); failed changes stay with the writer and go
    // out with its next commit, before anything saved later.
    bool Save();
    // Waits until the writer has committed everything saved so far, or a commit tried after this
    // call failed. True when every saved value is on disk. Changes not saved stay in memory.
    bool WaitSaved();
    // Save, then WaitSaved.
    bool Flush();
    // The clean quit: Flush, trying a failing commit again for up to `patience`. What still cannot
    // be written goes to unsavedPath() (put back by the next open of the store) and is named in the
    // log. False when the store itself did not take everything; `where` then says where it went.
    bool Close(std::chrono::milliseconds patience, std::string& where);
    // The file that keeps what a quit could not write: `path` + ".unsaved".
    std::string unsavedPath() const { return path_ + ".unsaved"; }
    // Where such a file may be, in the order a quit tries them: unsavedPath(), then, for a data
    // folder that cannot be written, a file beside the folder in its parent
    // ("<folder>.<file>.unsaved") and one under $XDG_STATE_HOME/driftace named after the store's
    // whole path. A quit merges what all of them hold into the first it can write; an open puts
    // all of them back.
    std::vector<std::string> unsavedPlaces() const;
    const std::string& path() const { return path_; }

private:
    using Value = std::variant<int, std::string>;
    using Changes = std::map<std::string, std::optional<Value>>;  // nullopt: deleted
    struct Db;
    class Writer;
    struct InstanceLock;
    PrefStore(std::string path, const OpenOptions& options, std::string* fatal,
              std::vector<std::string>* held_lines = nullptr);
    void Load();
    // Puts back what an earlier quit could not write, and removes its file once it is committed.
    void RestoreUnsaved();
    void LogWriterMessages();
    // Logs a line of the opening, or holds it for Opening::Finish.
    void Say(const std::string& line);
    std::vector<std::string>* held_lines_ = nullptr;  // set only while a background opening runs
    std::string path_;
    std::unique_ptr<InstanceLock> instance_lock_;
    std::unique_ptr<Writer> writer_;  // owns the database once it is open
    std::map<std::string, Value> values_;
    Changes dirty_;
};

// A store being opened on a worker thread (PrefStore::OpenInBackground).
class PrefStore::Opening {
public:
    Opening(std::string path, const OpenOptions& options);
    // Waits for the opening; lines it held that Finish did not write are written here.
    ~Opening();
    Opening(const Opening&) = delete;
    Opening& operator=(const Opening&) = delete;
    // Waits for the opening, writes the lines it held and returns what Open would have.
    std::unique_ptr<PrefStore> Finish(std::string& error);

private:
    void Wait();
    std::unique_ptr<PrefStore> store_;
    std::string fatal_;
    std::vector<std::string> lines_;
    std::thread thread_;  // last: starts once the fields above exist
};

// Game-side view of the current engine's preference store.
class PlayerPrefs {
public:
    static int GetInt(const std::string& key, int default_value = 0);
    static std::string GetString(const std::string& key, const std::string& default_value = "");
    static void SetInt(const std::string& key, int value);
    static void SetString(const std::string& key, const std::string& value);
    static bool HasKey(const std::string& key);
    static void DeleteKey(const std::string& key);
    static bool Save();
};

}  // namespace engine
