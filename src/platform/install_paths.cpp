/*
 * Builds candidate paths from the running binary's location and the environment, then checks them
 * on disk. File-system failures come back as an empty path or false, because the checks use error
 * codes. FindSettings joins the other lookups into one ordered list and returns the first regular
 * file in it. Nothing is cached, so each call sees the environment and disk as they are then.
 */
#include "platform/install_paths.h"

#include <cstdlib>
#include <vector>

namespace engine::InstallPaths {
namespace fs = std::filesystem;
namespace {

// Unset, empty and relative values all give nullopt, so results built on this do not depend on the
// working directory.
std::optional<fs::path> AbsoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;
    return p;
}

std::optional<fs::path> BaseFolder(const char* variable, const char* under_home) {
    if (auto p = AbsoluteEnv(variable)) return p;
    if (auto home = AbsoluteEnv("HOME")) return *home / under_home;
    return std::nullopt;
}

bool IsFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// True when `inner` lies inside `outer` (both made canonical as far as they exist).
bool Inside(const fs::path& inner, const fs::path& outer) {
    std::error_code ec;
    // Symlinks and dot-dot parts are resolved first, so that the paths can be compared name by
    // name.
    const fs::path a = fs::weakly_canonical(inner, ec);
    if (ec) return false;
    const fs::path b = fs::weakly_canonical(outer, ec);
    if (ec || b.empty()) return false;
    auto ai = a.begin();
    // Whole names are compared, not characters: /w/build2/app is not inside /w/build, because the
    // third part differs.
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty()) continue;  // a trailing separator
        if (ai == a.end() || *ai != *bi) return false;
    }
    return true;
}

}  // namespace

fs::path Executable() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path DataDir() {
    const fs::path exe = Executable();
    if (exe.empty()) return {};
    // For /opt/g/bin/app this gives /opt/g/share/driftace: one parent_path drops the file name,
    // the other the bin folder.
    const fs::path dir = exe.parent_path().parent_path() / "share" / "driftace";
    std::error_code ec;
    return fs::is_directory(dir, ec) ? dir : fs::path();
}

fs::path SourceDir() {
#if defined(DRIFTACE_SOURCE_DIR) && defined(DRIFTACE_BINARY_DIR)
    const fs::path exe = Executable();
    const fs::path source(DRIFTACE_SOURCE_DIR);
    if (exe.empty() || !Inside(exe, DRIFTACE_BINARY_DIR)) return {};
    return IsFile(source / "CMakeLists.txt") ? source : fs::path();
#else
    return {};
#endif
}

std::optional<fs::path> ConfigHome() { return BaseFolder("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> DataHome() { return BaseFolder("XDG_DATA_HOME", ".local/share"); }
std::optional<fs::path> StateHome() { return BaseFolder("XDG_STATE_HOME", ".local/state"); }

fs::path FindSettings(const std::string& name, std::string* tried) {
    std::vector<fs::path> places;
    if (auto config = ConfigHome()) places.push_back(*config / "driftace" / name);
    places.push_back(fs::path("/etc/driftace") / name);
    // Listed even when absent, so that the error of a broken install names the missing file.
    if (const fs::path exe = Executable(); !exe.empty())
        places.push_back(exe.parent_path().parent_path() / "share" / "driftace" / name);
    if (fs::path source = SourceDir(); !source.empty()) places.push_back(source / "config" / name);
    // After a match this holds just the places rejected before it.
    if (tried) tried->clear();
    for (const fs::path& p : places) {
        if (IsFile(p)) return p;
        if (tried) *tried += (tried->empty() ? "" : ", ") + p.string();
    }
    return {};
}

}  // namespace engine::InstallPaths
