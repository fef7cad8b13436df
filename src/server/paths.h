// Where driftace-server finds its settings and keeps its data when the command line does not
// say: the XDG rules of a user's run, /etc/driftace for a system's, the folder systemd made for
// the unit (StateDirectory=), and the installed template beside the binary's prefix.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace driftace::server {

// The settings file: `$XDG_CONFIG_HOME/driftace/server.toml` (absolute values only; else
// ~/.config/driftace/server.toml), `/etc/driftace/server.toml`, `<prefix>/share/driftace/server.toml`,
// and for a binary in its build tree the source tree's `config/server.toml`. nullopt with
// `error` set when none exists.
std::optional<std::filesystem::path> findSettingsFile(std::string& error);

// The data folder: `$STATE_DIRECTORY` (set by systemd for StateDirectory=; the first of a
// ":"-separated list), else `$XDG_DATA_HOME/driftace/server`, else ~/.local/share/driftace/server.
// nullopt with `error` set when none of them names an absolute folder.
std::optional<std::filesystem::path> defaultDataDir(std::string& error);

}  // namespace driftace::server
