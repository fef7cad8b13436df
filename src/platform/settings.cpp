/*
 * Loads typed settings from TOML text, then lets environment variables override them. A static
 * table binds each section and key to a member of Settings::Values, and one index serves for the
 * key's type, its default and its accessor. The constructor stores the defaults, LoadFile reads
 * the text for LoadText, and LoadText ends in ApplyEnvironment, so the environment wins. They all
 * write through Store, which keeps the typed fields and the by-name map equal, while origins_
 * remembers where a value came from for error lines.
 */
#include "platform/settings.h"

#include <toml++/toml.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "platform/engine.h"
#include "platform/log.h"
#include "platform/text_file.h"

namespace engine {
namespace {

// Per process: the settings file the program loaded (a game may use its own: Engine::UseSettings).
const Settings* g_current = nullptr;

using V = Settings::Values;
// A field of Values, reached through its section; the alternatives follow Settings::Type.
using FieldRef = std::variant<std::string& (*)(V&), bool& (*)(V&), long long& (*)(V&)>;

// Both member pointers are template arguments, so each instantiation is a plain function whose
// address fits a FieldRef. For &V::graphics and &Settings::Graphics::max_fps it returns
// values.graphics.max_fps as long long&, which selects the third alternative.
template <auto Section, auto Member>
auto& FieldOf(V& values) {
    return (values.*Section).*Member;
}

// The alternative held by ref also gives the key's type: index 0, 1 and 2 stand for String, Bool
// and Int. FieldRef, Settings::Value and Settings::Type must therefore keep the same order.
struct Field {
    const char* section;
    const char* name;
    FieldRef ref;
    Settings::Value default_value;
    bool secret = false;
};

// Every key of the game's settings: the one place a key is spelled, bound to its field. Made on
// first use, so a Settings made while other units initialise finds it complete.
const std::vector<Field>& Fields() {
    const std::string none;
    static const std::vector<Field> fields = {
        {"build", "edition", &FieldOf<&V::build, &Settings::Build::edition>, std::string("Free")},
        {"build", "include_menu_icon", &FieldOf<&V::build, &Settings::Build::include_menu_icon>, false},
        {"build", "include_facebook", &FieldOf<&V::build, &Settings::Build::include_facebook>, true},
        {"servers", "message", &FieldOf<&V::servers, &Settings::Servers::message>, none},
        {"servers", "score", &FieldOf<&V::servers, &Settings::Servers::score>, none},
        {"servers", "ca_file", &FieldOf<&V::servers, &Settings::Servers::ca_file>, none},
        {"stores", "google", &FieldOf<&V::stores, &Settings::Stores::google>, none},
        {"stores", "amazon", &FieldOf<&V::stores, &Settings::Stores::amazon>, none},
        {"stores", "apple", &FieldOf<&V::stores, &Settings::Stores::apple>, none},
        {"stores", "share_image", &FieldOf<&V::stores, &Settings::Stores::share_image>, none},
        {"ads", "unit_id", &FieldOf<&V::ads, &Settings::Ads::unit_id>, none},
        {"tracking", "api_key", &FieldOf<&V::tracking, &Settings::Tracking::api_key>, none},
        {"tracking", "secret", &FieldOf<&V::tracking, &Settings::Tracking::secret>, none, true},
        {"tracking", "app_package_name", &FieldOf<&V::tracking, &Settings::Tracking::app_package_name>, none},
        // The build's own version unless a deployment names one.
        {"tracking", "app_version_name", &FieldOf<&V::tracking, &Settings::Tracking::app_version_name>,
         std::string(DRIFTACE_VERSION)},
        {"tracking", "use_library_tracking", &FieldOf<&V::tracking, &Settings::Tracking::use_library_tracking>, true},
        {"tracking", "use_engine_tracking", &FieldOf<&V::tracking, &Settings::Tracking::use_engine_tracking>, true},
        {"tracking", "detect_application_package_name",
         &FieldOf<&V::tracking, &Settings::Tracking::detect_application_package_name>, false},
        {"cipher", "pass_phrase", &FieldOf<&V::cipher, &Settings::Cipher::pass_phrase>, none, true},
        {"cipher", "salt", &FieldOf<&V::cipher, &Settings::Cipher::salt>, none, true},
        {"cipher", "init_vector", &FieldOf<&V::cipher, &Settings::Cipher::init_vector>, none, true},
        {"cipher", "shared_key", &FieldOf<&V::cipher, &Settings::Cipher::shared_key>, none, true},
        {"graphics", "shadow_map_size", &FieldOf<&V::graphics, &Settings::Graphics::shadow_map_size>, 0LL},
        {"graphics", "msaa_samples", &FieldOf<&V::graphics, &Settings::Graphics::msaa_samples>, -1LL},
        {"graphics", "max_fps", &FieldOf<&V::graphics, &Settings::Graphics::max_fps>, -1LL},
        {"graphics", "dynamic_quality", &FieldOf<&V::graphics, &Settings::Graphics::dynamic_quality>, -1LL},
        {"graphics", "reduced_motion", &FieldOf<&V::graphics, &Settings::Graphics::reduced_motion>, false},
        {"graphics", "pass_report", &FieldOf<&V::graphics, &Settings::Graphics::pass_report>, none},
    };
    return fields;
}

// Null is an ordinary answer: a schema may hold keys that have no field, and the callers then skip
// the typed part.
const Field* FieldFor(const std::string& section, const std::string& name) {
    for (const auto& f : Fields())
        if (section == f.section && name == f.name) return &f;
    return nullptr;
}

void* Address(const Field& f, V& values) {
    return std::visit([&](auto ref) -> void* { return &ref(values); }, f.ref);
}

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, which a plain char above 127 may
    // be, hence the cast.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

const char* TypeName(Settings::Type t) {
    switch (t) {
        case Settings::Type::String: return "a string";
        case Settings::Type::Bool: return "a boolean";
        case Settings::Type::Int: return "an integer";
    }
    return "?";
}

}  // namespace

// Stores each default after checking that key type, default and bound field agree. Store skips the
// field silently on a type mismatch, so without the throw by_key_ and values_ would drift apart.
// Declaring graphics.max_fps as String, for example, compares index 2 with 0 and throws. A key
// without a field is not checked.
Settings::Settings(std::vector<Key> schema) : schema_(std::move(schema)) {
    for (auto& k : schema_) {
        if (const Field* f = FieldFor(k.section, k.name);
            f && (f->ref.index() != static_cast<size_t>(k.type) || k.default_value.index() != f->ref.index()))
            throw std::invalid_argument("settings key " + k.section + "." + k.name + " has another type than its field");
        Store(k, k.default_value);
    }
}

std::vector<Settings::Key> Settings::GameSchema() {
    std::vector<Key> keys;
    for (const auto& f : Fields())
        keys.push_back({f.section, f.name, static_cast<Type>(f.ref.index()), f.default_value, f.secret});
    return keys;
}

// The field gets a copy and by_key_ takes the value itself, so the move has to come last: typed
// points into value.
void Settings::Store(const Key& key, Value value) {
    if (const Field* f = FieldFor(key.section, key.name)) {
        std::visit(
            [&](auto ref) {
                using T = std::remove_reference_t<decltype(ref(values_))>;
                if (auto* typed = std::get_if<T>(&value)) ref(values_) = *typed;
            },
            f->ref);
    }
    by_key_[key.section + "." + key.name] = std::move(value);
}

const Settings::Value& Settings::ValueOf(const Key& key) const { return by_key_.at(key.section + "." + key.name); }

// Finds a field by its address, so the pointer has to lead into this object's own values_; one
// into a copy gives "?". The const_cast only serves the accessors' signature, as nothing is
// written.
std::string Settings::DottedOf(const void* field) const {
    for (const auto& f : Fields())
        if (Address(f, const_cast<Values&>(values_)) == field) return std::string(f.section) + "." + f.name;
    return "?";
}

const Settings::Key* Settings::FindKey(const std::string& section, const std::string& name) const {
    for (auto& k : schema_)
        if (k.section == section && k.name == name) return &k;
    return nullptr;
}

bool Settings::LoadFile(const std::string& path, std::string& error) {
    std::string text, why;
    if (!ReadTextFile(path, kMaxInputFileBytes, text, why)) {
        error = path + ": cannot read the settings file (" + why + ")";
        return false;
    }
    return LoadText(text, path, error);
}

// Stores keys as it meets them, so a false return can leave earlier keys of the same text in
// force. toml::table keeps its keys sorted, so with several mistakes the first in key order is
// reported, not the first in the file: one in [ads] comes before one in [tracking].
bool Settings::LoadText(std::string_view text, const std::string& path, std::string& error) {
    file_ = path;
    toml::table root;
    try {
        root = toml::parse(text, std::string_view(path));
    } catch (const toml::parse_error& e) {
        error = path + ":" + std::to_string(e.source().begin.line) + ": " + Log::Outside(e.description(), 200);
        return false;
    }
    for (auto& [section_key, section_node] : root) {
        const std::string section(section_key.str());
        // Names are echoed in errors; a quoted TOML key may hold any character.
        const std::string shown_section = Log::Outside(section, 200);
        const auto line = section_node.source().begin.line;
        auto* table = section_node.as_table();
        // A value above the first section header, such as max_fps = 60, ends up here because it is
        // not a table.
        if (!table) {
            error =
                path + ":" + std::to_string(line) + ": unknown key '" + shown_section + "' (settings live in sections)";
            return false;
        }
        for (auto& [name_key, node] : *table) {
            const std::string name(name_key.str());
            const std::string shown = shown_section + "." + Log::Outside(name, 200);
            const auto at = path + ":" + std::to_string(node.source().begin.line) + ": ";
            const Key* key = FindKey(section, name);
            if (!key) {
                error = at + "unknown key '" + shown + "'";
                return false;
            }
            Value v;
            bool ok = false;
            switch (key->type) {
                case Type::String:
                    if (auto s = node.value<std::string>(); s && node.is_string()) {
                        v = *s;
                        ok = true;
                    }
                    break;
                case Type::Bool:
                    if (auto b = node.value<bool>(); b && node.is_boolean()) {
                        v = *b;
                        ok = true;
                    }
                    break;
                case Type::Int:
                    // value() alone may convert between types; is_integer asks for a real TOML
                    // integer, so max_fps = 60.0 is an error.
                    if (auto i = node.value<long long>(); i && node.is_integer()) {
                        v = *i;
                        ok = true;
                    }
                    break;
            }
            if (!ok) {
                error = at + "key '" + shown + "' must be " + TypeName(key->type);
                return false;
            }
            Store(*key, std::move(v));
            origins_[section + "." + name] = path + ":" + std::to_string(node.source().begin.line);
        }
    }
    return ApplyEnvironment(error);
}

// Changes the value but not its origin; ApplyEnvironment records that itself. An empty text is a
// valid string but an error for a boolean or an integer.
bool Settings::SetFromText(const std::string& section, const std::string& name, const std::string& text,
                           std::string& error) {
    const Key* key = FindKey(section, name);
    if (!key) {
        error = "unknown key '" + Log::Outside(section, 200) + "." + Log::Outside(name, 200) + "'";
        return false;
    }
    Value v;
    switch (key->type) {
        case Type::String: v = text; break;
        case Type::Bool:
            // The spellings are exact: "TRUE" and "yes" are errors.
            if (text == "true" || text == "1")
                v = true;
            else if (text == "false" || text == "0")
                v = false;
            else {
                error = "key '" + section + "." + name + "' must be a boolean (true or false)";
                return false;
            }
            break;
        case Type::Int: {
            char* end = nullptr;
            const long long n = std::strtoll(text.c_str(), &end, 10);
            // strtoll stops at the first character it cannot use, so "60fps" leaves end at 'f' and
            // fails. Empty text would leave end on the terminating NUL and pass as 0, hence its
            // own test.
            if (text.empty() || *end != '\0') {
                error = "key '" + section + "." + name + "' must be an integer";
                return false;
            }
            v = n;
            break;
        }
    }
    Store(*key, std::move(v));
    return true;
}

// Works in two passes: first each schema key looks up its variable, graphics.max_fps being
// DRIFTACE_GRAPHICS_MAX_FPS, then the whole environment is searched for names that fit no key.
// Overrides from the first pass are already stored when the second one fails.
bool Settings::ApplyEnvironment(std::string& error) {
    for (auto& k : schema_) {
        const std::string var = "DRIFTACE_" + Upper(k.section) + "_" + Upper(k.name);
        const char* text = std::getenv(var.c_str());
        if (!text) continue;
        std::string why;
        if (!SetFromText(k.section, k.name, text, why)) {
            error = "environment " + var + ": " + why;
            return false;
        }
        origins_[k.section + "." + k.name] = "environment " + var;
    }
    // A misspelt override would otherwise do nothing, silently. Only names in our own sections
    // count: DRIFTACE_* variables of other programs (the server's, the test scripts') pass.
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string_view assignment(*entry);
        const std::string name(assignment.substr(0, assignment.find('=')));
        if (!name.starts_with("DRIFTACE_")) continue;
        bool known = false, ours = false;
        // A section's prefix matches once for each of its keys, so known is gathered over the
        // whole schema before judging. With the game's schema DRIFTACE_GRAPHICS_MAXFPS is ours but
        // not known and fails, while DRIFTACE_PORT matches no section and passes.
        for (auto& k : schema_) {
            const std::string prefix = "DRIFTACE_" + Upper(k.section) + "_";
            if (!name.starts_with(prefix)) continue;
            ours = true;
            known = known || name == prefix + Upper(k.name);
        }
        if (ours && !known) {
            error = "environment " + Log::Outside(name, 200) + ": unknown key";
            return false;
        }
    }
    return true;
}

std::string Settings::WhereDotted(const std::string& dotted) const {
    if (auto it = origins_.find(dotted); it != origins_.end()) return it->second;
    return file_.empty() ? std::string("settings") : file_;
}

std::vector<std::string> Settings::SecretValues() const {
    std::vector<std::string> out;
    // Empty secrets are left out, because an empty string occurs in every line a mask would
    // search. A secret key that is not a string gives a null v and is skipped too.
    for (auto& k : schema_)
        if (const auto* v = std::get_if<std::string>(&ValueOf(k)); k.secret && v && !v->empty()) out.push_back(*v);
    return out;
}

// Tries the running engine's settings, then the installed pointer, then a Settings with an empty
// schema. That last one holds the struct defaults, not the table's: msaa_samples reads 0 there
// instead of -1.
const Settings& Settings::Current() {
    static const Settings empty{{}};
    if (Engine::HasCurrent())
        if (const Settings* game = Engine::Current().settings()) return *game;
    return g_current ? *g_current : empty;
}

// Keeps the pointer without owning it, so the object has to outlive its use through Current. Null
// takes the installed settings away again.
void Settings::SetCurrent(const Settings* settings) { g_current = settings; }

}  // namespace engine
