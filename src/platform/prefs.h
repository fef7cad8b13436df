// The preference store: int and string values by key, read with a default, set in memory and
// written to disk by Save in one durable SQLite transaction (and on a clean quit). A file that
// cannot be read as the store's table is renamed aside, logged, and the store starts empty.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <optional>
#include <variant>

namespace engine {

class PrefStore {
public:
    // An in-memory store that never touches a disk (tests, or no data folder).
    PrefStore();
    // Opens or creates `path` (mode 0600). A damaged file is moved aside to `path` + ".damaged-N".
    explicit PrefStore(std::string path);
    ~PrefStore();
    PrefStore(const PrefStore&) = delete;
    PrefStore& operator=(const PrefStore&) = delete;

    int GetInt(const std::string& key, int default_value = 0) const;
    std::string GetString(const std::string& key, const std::string& default_value = "") const;
    void SetInt(const std::string& key, int value);
    void SetString(const std::string& key, const std::string& value);
    bool HasKey(const std::string& key) const;
    void DeleteKey(const std::string& key);
    // Writes every change since the last save in one transaction. Returns false (and logs) when
    // the disk refused; the changes stay pending for the next save.
    bool Save();
    const std::string& path() const { return path_; }

private:
    using Value = std::variant<int, std::string>;
    struct Db;
    void Load();
    std::string path_;
    std::unique_ptr<Db> db_;
    std::map<std::string, Value> values_;
    std::map<std::string, std::optional<Value>> dirty_;  // nullopt: deleted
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
