// Where the program finds its own files and the user's folders: the installed data folder of its
// prefix (the binary's folder's parent, so an installed tree can be moved as a whole), the source
// tree of a build-tree binary, and the XDG base folders of the user.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace engine::InstallPaths {

// The running binary (/proc/self/exe); empty when the kernel does not say.
std::filesystem::path Executable();

// <prefix>/share/driftace when that folder exists (prefix: the folder above the binary's), else empty.
std::filesystem::path DataDir();

// The source tree this binary was built from, for a binary that still lies in its build tree
// and whose tree still exists; empty for an installed or moved binary.
std::filesystem::path SourceDir();

// The XDG base folders. A relative value of the variable is ignored, as the XDG rules say;
// without it the folder under $HOME (".config", ".local/share"); nullopt without an absolute HOME.
std::optional<std::filesystem::path> ConfigHome();
std::optional<std::filesystem::path> DataHome();
// $XDG_STATE_HOME, else ~/.local/state (same rules).
std::optional<std::filesystem::path> StateHome();

// The settings file `name` (e.g. "driftace.toml") by the lookup order: the user's
// ConfigHome()/driftace/<name>, /etc/driftace/<name>, DataDir()/<name>, and for a build-tree
// binary SourceDir()/config/<name>. Empty when none exists. `tried` lists the places looked at.
std::filesystem::path FindSettings(const std::string& name, std::string* tried = nullptr);

}  // namespace engine::InstallPaths
