/*
 * Holds typed settings under "section.name" and fills them in layers: schema defaults, then a TOML
 * file, then environment variables, with the later layer winning. LoadFile reads the text and
 * passes it to LoadText, which checks each entry against the schema and ends by calling
 * ApplyEnvironment. Environment text is converted by SetFromText. The first error stops a load
 * with false and a one-line message. Beside the values, a second map records where each override
 * came from, and Where reads it. A single process-wide pointer makes one instance reachable
 * through Current.
 */
#include "platform/settings.h"

#include <toml++/toml.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/log.h"
#include "platform/text_file.h"

namespace engine {
namespace {

// Not owned; while it is null, Current falls back to an empty instance.
const Settings* g_current = nullptr;

// Builds the variable names. The cast to unsigned char matters because toupper is undefined for
// negative values other than EOF, which a plain char can hold.
std::string Upper(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The phrases are worded to follow "must be " in LoadText's type error.
const char* TypeName(Settings::Type t) {
    switch (t) {
        case Settings::Type::String: return "a string";
        case Settings::Type::Bool: return "a boolean";
        case Settings::Type::Int: return "an integer";
    }
    return "?";
}

}  // namespace

// Gives every schema key a value from the start, so the getters find each known key even when
// nothing is loaded. The loop reads schema_, since the parameter has been moved from. No origin is
// recorded, which is how Where recognises a default.
Settings::Settings(std::vector<Key> schema) : schema_(std::move(schema)) {
    for (auto& k : schema_) values_[k.section + "." + k.name] = k.default_value;
}

// The pointer leads into schema_, which is not changed after construction.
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

bool Settings::LoadText(std::string_view text, const std::string& path, std::string& error) {
    // Set before parsing, so Where names this file for keys that the file leaves at their
    // defaults.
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
        // A key written above the first section header ends up here, and so does an array of
        // tables.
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
            // The node itself must have the schema's type; nothing is converted. The integer 1 is
            // refused for a boolean key, though SetFromText accepts the text "1" for it.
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
            values_[section + "." + name] = v;
            origins_[section + "." + name] = path + ":" + std::to_string(node.source().begin.line);
        }
    }
    // Runs after the whole file has been stored, so that a variable overrides the file's value and
    // its origin.
    return ApplyEnvironment(error);
}

// Converts by the key's type and stores the result last, so a failed conversion leaves the old
// value in place. The origin is left to the caller: ApplyEnvironment records it after a success.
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
            // The spelling is exact: "TRUE" and "yes" are refused.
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
            // strtoll stops at the first character it cannot use, so for "12x" `end` points at the
            // x. Empty text needs its own test, because there `end` already points at the
            // terminator.
            if (text.empty() || *end != '\0') {
                error = "key '" + section + "." + name + "' must be an integer";
                return false;
            }
            v = n;
            break;
        }
    }
    values_[section + "." + name] = v;
    return true;
}

// Works in two passes: the first looks up the variable of each schema key, and the second walks
// the whole environment for names in a schema section that match no key.
bool Settings::ApplyEnvironment(std::string& error) {
    for (auto& k : schema_) {
        const std::string var = "DRIFTACE_" + Upper(k.section) + "_" + Upper(k.name);
        const char* text = std::getenv(var.c_str());
        // A variable that is set but empty does not stop here: it overrides a string key with "",
        // and is an error for a boolean or an integer.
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
        for (auto& k : schema_) {
            const std::string prefix = "DRIFTACE_" + Upper(k.section) + "_";
            if (!name.starts_with(prefix)) continue;
            ours = true;
            // All keys are compared before judging, because one section's prefix can begin
            // another's. With sections "a" and "a_b", DRIFTACE_A_B_C fits both prefixes and may be
            // known through either.
            known = known || name == prefix + Upper(k.name);
        }
        if (ours && !known) {
            error = "environment " + Log::Outside(name, 200) + ": unknown key";
            return false;
        }
    }
    return true;
}

std::string Settings::Where(const std::string& dotted) const {
    if (auto it = origins_.find(dotted); it != origins_.end()) return it->second;
    return file_.empty() ? std::string("settings") : file_;
}

// An unknown key and a key of another type both read as an empty string, without an error. GetBool
// and GetInt do the same with false and 0.
std::string Settings::GetString(const std::string& dotted) const {
    auto it = values_.find(dotted);
    if (it == values_.end()) return {};
    if (auto* s = std::get_if<std::string>(&it->second)) return *s;
    return {};
}

bool Settings::GetBool(const std::string& dotted) const {
    auto it = values_.find(dotted);
    if (it == values_.end()) return false;
    if (auto* b = std::get_if<bool>(&it->second)) return *b;
    return false;
}

long long Settings::GetInt(const std::string& dotted) const {
    auto it = values_.find(dotted);
    if (it == values_.end()) return 0;
    if (auto* i = std::get_if<long long>(&it->second)) return *i;
    return 0;
}

std::vector<std::string> Settings::SecretValues() const {
    std::vector<std::string> out;
    for (auto& k : schema_)
        if (k.secret) {
            auto v = GetString(k.section + "." + k.name);
            // An empty string occurs in every text, so it would be useless as something to mask.
            if (!v.empty()) out.push_back(v);
        }
    return out;
}

const Settings& Settings::Current() {
    // Has no schema, so before SetCurrent every getter returns its neutral value instead of
    // failing.
    static const Settings empty{{}};
    return g_current ? *g_current : empty;
}

// Stores the address alone: the object must stay alive until another pointer, or null, is
// installed.
void Settings::SetCurrent(const Settings* settings) { g_current = settings; }

}  // namespace engine
