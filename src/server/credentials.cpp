/*
 * Turns bare credential names into paths, looking in the renewed folder first and then in the one
 * from systemd's start. Both lookups need CREDENTIALS_DIRECTORY: without it every value comes back
 * unchanged, even if a renewed folder exists. The environment comes in as a function, with
 * processEnv as the real one.
 */
#include "server/credentials.h"

#include <cstdlib>
#include <filesystem>

namespace driftace::server {

namespace fs = std::filesystem;

namespace {

bool bareName(const std::string& value) {
    return !value.empty() && value.find('/') == std::string::npos && value != "." && value != "..";
}

std::optional<fs::path> renewedFolder(const EnvLookup& getenv) {
    const auto runtime = getenv("RUNTIME_DIRECTORY");
    if (!runtime || runtime->empty()) return std::nullopt;
    // systemd may list several runtime folders, separated by ':'; the unit has one.
    const fs::path folder = fs::path(runtime->substr(0, runtime->find(':'))) / "credentials";
    // With an error code, a missing or unreadable folder counts as absent instead of throwing.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

std::optional<fs::path> startFolder(const EnvLookup& getenv) {
    const auto dir = getenv("CREDENTIALS_DIRECTORY");
    if (!dir || dir->empty()) return std::nullopt;
    return fs::path(*dir);
}

bool present(const fs::path& file) {
    std::error_code ec;
    return fs::is_regular_file(file, ec);
}

}  // namespace

std::string credentialFile(const std::string& value, const EnvLookup& getenv) {
    if (!bareName(value)) return value;
    const auto start = startFolder(getenv);
    if (!start) return value;
    // The renewed copy is checked for, the start copy is not: if neither exists, the caller gets
    // the start path and meets the error on opening it.
    if (const auto renewed = renewedFolder(getenv); renewed && present(*renewed / value)) return (*renewed / value).string();
    return (*start / value).string();
}

std::pair<std::string, std::string> credentialPair(const std::string& certificate, const std::string& key,
                                                   const EnvLookup& getenv) {
    const auto start = startFolder(getenv);
    if (!start) return {certificate, key};
    // Only bare names move into the folder; a value with a slash stays as it is.
    const auto pick = [&](const fs::path& folder) {
        return std::pair{bareName(certificate) ? (folder / certificate).string() : certificate,
                         bareName(key) ? (folder / key).string() : key};
    };
    if (const auto renewed = renewedFolder(getenv)) {
        const auto [c, k] = pick(*renewed);
        // One missing renewed file rejects the whole folder: with a renewed "tls.pem" but no
        // "tls.key", both come from the start folder. A value given as a path has no say here.
        if ((!bareName(certificate) || present(c)) && (!bareName(key) || present(k))) return {c, k};
    }
    return pick(*start);
}

std::optional<std::string> processEnv(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

}  // namespace driftace::server
