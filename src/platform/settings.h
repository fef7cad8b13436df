// Deployment settings from a TOML file with environment overrides, read at load into typed values:
// one struct per section (Settings::Values), so code reads `settings.values().servers.message`
// and a misspelt key does not compile. Each key is spelled once, in the table of settings.cpp
// that binds it to its field and gives its default (Settings::GameSchema). A Settings may be made
// from part of that schema (tests do); keys outside it keep empty values, and a key that names no
// field loads and checks like any other but has no field to read it from.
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

    // The values, by section. Without a key in the schema a field is "", false or 0.
    struct Build {
        std::string edition;  // "Free" or "Pro"
        bool include_menu_icon = false;
        bool include_facebook = false;
        bool operator==(const Build&) const = default;
    };
    struct Servers {
        std::string message;  // base addresses of the message and score servers
        std::string score;
        std::string ca_file;  // a CA bundle trusted instead of the system's
        bool operator==(const Servers&) const = default;
    };
    struct Stores {
        std::string google, amazon, apple;  // store pages shared with a score
        std::string share_image;
        bool operator==(const Stores&) const = default;
    };
    struct Ads {
        std::string unit_id;
        bool operator==(const Ads&) const = default;
    };
    struct Tracking {
        std::string api_key, secret, app_package_name, app_version_name;
        bool use_library_tracking = false;
        bool use_engine_tracking = false;
        bool detect_application_package_name = false;
        bool operator==(const Tracking&) const = default;
    };
    struct Cipher {
        std::string pass_phrase, salt, init_vector, shared_key;
        bool operator==(const Cipher&) const = default;
    };
    struct Graphics {
        long long shadow_map_size = 0;
        long long msaa_samples = 0;
        long long max_fps = 0;
        long long dynamic_quality = 0;
        bool reduced_motion = false;  // no camera shake, no popping texts
        std::string pass_report;
        bool operator==(const Graphics&) const = default;
    };
    struct Values {
        Build build;
        Servers servers;
        Stores stores;
        Ads ads;
        Tracking tracking;
        Cipher cipher;
        Graphics graphics;
        bool operator==(const Values&) const = default;
    };

    explicit Settings(std::vector<Key> schema);
    // Every key of the game's settings with its type, default and whether it is a secret.
    static std::vector<Key> GameSchema();

    // Reads `path` and then the environment. On error returns false and sets `error` to one
    // line naming the file, key and line.
    bool LoadFile(const std::string& path, std::string& error);
    // The same for the text of a settings file; `path` names it in errors.
    bool LoadText(std::string_view text, const std::string& path, std::string& error);
    // Environment overrides only (after LoadFile, or alone for defaults + environment).
    bool ApplyEnvironment(std::string& error);
    // Sets a value from text as the environment would (tests).
    bool SetFromText(const std::string& section, const std::string& name, const std::string& text, std::string& error);

    const Values& values() const { return values_; }
    const std::vector<Key>& schema() const { return schema_; }
    // The value of one key of the schema (for checks that go over all keys, such as the secrets').
    const Value& ValueOf(const Key& key) const;
    // Where a key's value came from, for error lines: "<file>:<line>", "environment DRIFTACE_<S>_<K>",
    // or, for a default, the file read (or "settings" when none was). The key is named by its
    // field, `Where(settings.values().graphics.max_fps)`, or by the schema's entry.
    template <class Field>
    std::string Where(const Field& field) const {
        return WhereDotted(DottedOf(&field));
    }
    std::string Where(const Key& key) const { return WhereDotted(key.section + "." + key.name); }
    // "section.key" of a field of values(), for error lines.
    template <class Field>
    std::string KeyName(const Field& field) const {
        return DottedOf(&field);
    }
    // Values of every key marked secret (for the log's mask).
    std::vector<std::string> SecretValues() const;

    // The settings of the game being run now: those its engine uses (Engine::UseSettings), else
    // the process's, installed by the program at start (and by tests) with SetCurrent.
    static const Settings& Current();
    static void SetCurrent(const Settings* settings);

private:
    const Key* FindKey(const std::string& section, const std::string& name) const;
    // Sets a key's value, and its field when it has one.
    void Store(const Key& key, Value value);
    std::string DottedOf(const void* field) const;
    std::string WhereDotted(const std::string& dotted) const;
    std::vector<Key> schema_;
    std::map<std::string, Value> by_key_;         // "section.name"
    std::map<std::string, std::string> origins_;  // "section.name" -> Where
    Values values_;
    std::string file_;
};

}  // namespace engine
