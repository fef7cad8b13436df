// Deployment settings from a TOML file with environment overrides. The schema (sections, keys,
// types, defaults, secrets) belongs to the program; this reader knows no key of its own.
// Which file is read is the program's choice (install_paths.h has the lookup). Every key can be
// overridden as DRIFTACE_<SECTION>_<KEY>.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace engine {

class Settings {
public:
    enum class Type { String, Bool, Int };
    using Value = std::variant<std::string, bool, long long>;
    struct Key {
        std::string section;
        std::string name;
        Type type;
        Value default_value;  // for secrets usually ""
        bool secret = false;  // masked in the log
    };

    explicit Settings(std::vector<Key> schema);

    // Reads `path` and then the environment. On error returns false and sets `error` to one
    // line naming the file, key and line.
    bool LoadFile(const std::string& path, std::string& error);
    // The same for the text of a settings file; `path` names it in errors.
    bool LoadText(std::string_view text, const std::string& path, std::string& error);
    // Environment overrides only (after LoadFile, or alone for defaults + environment).
    bool ApplyEnvironment(std::string& error);
    // Sets a value from text as the environment would (tests).
    bool SetFromText(const std::string& section, const std::string& name, const std::string& text, std::string& error);

    std::string GetString(const std::string& dotted) const;
    bool GetBool(const std::string& dotted) const;
    long long GetInt(const std::string& dotted) const;
    const std::vector<Key>& schema() const { return schema_; }
    // Where a key's value came from, for error lines: "<file>:<line>", "environment DRIFTACE_<S>_<K>",
    // or, for a default, the file read (or "settings" when none was).
    std::string Where(const std::string& dotted) const;
    // Values of every key marked secret (for the log's mask).
    std::vector<std::string> SecretValues() const;

    // The settings of the running program, installed by the app at start (and by tests).
    static const Settings& Current();
    static void SetCurrent(const Settings* settings);

private:
    const Key* FindKey(const std::string& section, const std::string& name) const;
    std::vector<Key> schema_;
    std::map<std::string, Value> values_;         // "section.name"
    std::map<std::string, std::string> origins_;  // "section.name" -> Where
    std::string file_;
};

}  // namespace engine
