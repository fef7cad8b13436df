// Command-line options of the driftace program.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace driftace {

struct ProgramOptions {
    bool headless = false;
    std::optional<long long> frames;  // stop after this many frames
    // --seed: the game's draws and the ids (repeatable runs); without it both come from the
    // system's secure source.
    std::optional<unsigned long long> seed;
    double dt = 1.0 / 60.0;  // fixed headless frame delta
    std::optional<std::pair<int, int>> screen;
    std::string data_dir;  // empty: the default folder
    std::string settings_file;
    std::string log_file;
    std::string script_file;
    bool realtime = false;
    std::string gui_trace;
    std::string audio_trace;
    std::vector<std::pair<long long, std::string>> screenshots;  // frame, PNG path
    std::optional<double> autopilot;                             // seconds of game time; infinity for ever
    std::string scene;                                           // first scene; empty: the game
    std::string record_file;  // --record: the record of every run that dies, one a line
    std::string replay_file;  // --replay: the run record to play
    bool help = false;
    bool version = false;
};

// Parses argv. On failure returns false with a one-line reason in `error`.
bool ParseOptions(const std::vector<std::string>& args, ProgramOptions& out, std::string& error);

// The usage text printed by --help.
std::string UsageText();

// The text printed by --version: "driftace <version>".
std::string VersionText();

// The default data folder: $XDG_DATA_HOME/driftace (an absolute value only), else
// ~/.local/share/driftace; "" when neither HOME nor XDG_DATA_HOME is set.
std::string DefaultDataDir();

}  // namespace driftace
