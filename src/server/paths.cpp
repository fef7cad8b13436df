/*
 * Picks the settings file and the data folder by trying places in a fixed order and taking the
 * first that fits. Environment variables, the running binary's own path and, in a build that
 * defines the source and build folders, the source tree supply the candidates. No state is kept,
 * and `error` is written only when every candidate has failed.
 */
#include "server/paths.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace driftace::server {
namespace fs = std::filesystem;
namespace {

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;  // the XDG rules: a relative value is ignored
    return p;
}

// The suffix is added only under HOME: XDG_CONFIG_HOME=/x gives /x itself, while HOME=/home/u
// gives /home/u/.config.
std::optional<fs::path> baseFolder(const char* variable, const char* underHome) {
    if (auto p = absoluteVariable(variable)) return p;
    if (auto home = absoluteVariable("HOME")) return *home / underHome;
    return std::nullopt;
}

fs::path executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

// The source tree, for a binary that lies in the build tree it came from.
std::optional<fs::path> sourceTree() {
#if defined(DRIFTACE_SOURCE_DIR) && defined(DRIFTACE_BINARY_DIR)
    std::error_code ec;
    const fs::path exe = fs::weakly_canonical(executable(), ec);
    if (ec || exe.empty()) return std::nullopt;
    const fs::path build = fs::weakly_canonical(DRIFTACE_BINARY_DIR, ec);
    if (ec) return std::nullopt;
    // Paths compare by whole component, so a binary in /b/build2 does not count as lying in
    // /b/build. An empty last component, left by a trailing slash, is let through.
    const auto [end, _] = std::mismatch(build.begin(), build.end(), exe.begin(), exe.end());
    if (end != build.end() && !end->empty()) return std::nullopt;
    const fs::path source(DRIFTACE_SOURCE_DIR);
    if (!fs::is_regular_file(source / "CMakeLists.txt", ec)) return std::nullopt;
    return source;
#else
    return std::nullopt;
#endif
}

}  // namespace

std::optional<fs::path> findSettingsFile(std::string& error) {
    std::vector<fs::path> places;
    if (auto config = baseFolder("XDG_CONFIG_HOME", ".config")) places.push_back(*config / "driftace/server.toml");
    places.emplace_back("/etc/driftace/server.toml");
    // Two parents up is the install prefix: /usr/bin/x looks in /usr/share/driftace.
    if (const fs::path exe = executable(); !exe.empty())
        places.push_back(exe.parent_path().parent_path() / "share/driftace/server.toml");
    if (auto source = sourceTree()) places.push_back(*source / "config/server.toml");
    std::string tried;
    for (const fs::path& p : places) {
        std::error_code ec;
        if (fs::is_regular_file(p, ec)) return p;
        tried += (tried.empty() ? "" : ", ") + p.string();
    }
    error = "no settings file found (looked at " + tried + "); name one with --settings";
    return std::nullopt;
}

std::optional<fs::path> defaultDataDir(std::string& error) {
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        // Without a ":" find() gives npos and substr() keeps the whole text.
        const std::string first = std::string(state).substr(0, std::string(state).find(':'));
        if (fs::path(first).is_absolute()) return fs::path(first);
    }
    if (auto data = baseFolder("XDG_DATA_HOME", ".local/share")) return *data / "driftace/server";
    error = "no data folder: neither HOME nor XDG_DATA_HOME names one; set one or pass --data-dir";
    return std::nullopt;
}

}  // namespace driftace::server
