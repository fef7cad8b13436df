#include "app/program.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/options.h"
#include "app/quit_signals.h"
#include "app/runtime.h"
#include "app/settings_schema.h"
#include "platform/device.h"
#include "platform/engine.h"
#include "platform/install_paths.h"
#include "platform/log.h"
#include "platform/prefs.h"
#include "platform/run_loop.h"
#include "platform/script_input.h"

namespace driftace {
namespace {

namespace fs = std::filesystem;

int Fail(const std::string& line) {
    std::fprintf(stderr, "driftace: %s\n", line.c_str());
    return 2;
}

// The settings file: the one named, else the user's, the system's, the installed default or, for
// a build-tree run, the development file (InstallPaths::FindSettings). Empty with `error` set
// when there is none.
std::string FindSettingsFile(const ProgramOptions& opts, std::string& error) {
    if (!opts.settings_file.empty()) return opts.settings_file;
    std::string tried;
    const fs::path found = engine::InstallPaths::FindSettings("driftace.toml", &tried);
    if (found.empty()) error = "no settings file found (looked at " + tried + "); name one with --settings";
    return found.string();
}

}  // namespace

int RunProgram(int argc, char** argv) {
    // The window's class (X11) and app id (Wayland) name the menu entry, so that desktops show its
    // icon and name for the window. Set before any thread starts; a value the user set stays.
    setenv("SDL_VIDEO_X11_WMCLASS", "org.driftace.DriftAce", 0);
    setenv("SDL_VIDEO_WAYLAND_WMCLASS", "org.driftace.DriftAce", 0);
    ProgramOptions opts;
    std::string error;
    if (!ParseOptions(std::vector<std::string>(argv + 1, argv + argc), opts, error)) return Fail(error);
    if (opts.help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (opts.version) {
        std::fputs(VersionText().c_str(), stdout);
        return 0;
    }
    // From here on a SIGINT, SIGTERM or SIGHUP ends the run cleanly, also while the files are read,
    // the store is opened and the window is being opened: the loop sees the signal in its first
    // frame and quits as it would later, saving.
    const QuitSignals quit_signals;
    if (!opts.headless && !engine::RunLoop::HasDisplay())
        return Fail("no display found: run under a desktop, under xvfb-run, or with --headless");

    // Shared with a run that outlives this function (in the browser RunWindowed returns
    // kRunsInBrowser and the page runs the frames later).
    struct HeldSettings {
        engine::Settings settings = MakeSettings();
    };
    const auto held = std::make_shared<HeldSettings>();
    engine::Settings& settings = held->settings;
    const std::string settings_path = FindSettingsFile(opts, error);
    if (settings_path.empty()) return Fail(error);
    {
        std::error_code ec;
        if (!fs::is_regular_file(settings_path, ec)) return Fail("cannot read settings file " + settings_path);
    }
    if (!settings.LoadFile(settings_path, error)) return Fail(error);
    if (!ValidateSettings(settings, error)) return Fail(error);
    engine::Settings::SetCurrent(&settings);
    for (auto& secret : settings.SecretValues()) engine::Log::RegisterSecret(secret);

    if (!opts.log_file.empty() && !engine::Log::OpenFile(opts.log_file))
        return Fail("cannot write log file " + opts.log_file);

    const std::string data_dir = opts.data_dir.empty() ? DefaultDataDir() : opts.data_dir;
    // Never the working folder: a game started from a menu would scatter its files wherever that is.
    if (data_dir.empty())
        return Fail("no data folder: neither HOME nor XDG_DATA_HOME names one; set one or pass --data-dir");
    {
        std::error_code ec;
        fs::create_directories(data_dir, ec);
        if (!fs::is_directory(data_dir, ec) || access(data_dir.c_str(), W_OK) != 0)
            return Fail("cannot use data folder " + data_dir);
    }
    engine::Device::SetPersistentDataPath(fs::absolute(data_dir).string());

    std::shared_ptr<engine::ScriptInput> script;
    if (!opts.script_file.empty()) {
        script = engine::ScriptInput::Load(opts.script_file, error);
        if (!script) return Fail(error);
    }

    // A record counts ticks of the game's 1/60 s: one made or played at another delta would not
    // replay anywhere else.
    if ((!opts.record_file.empty() || !opts.replay_file.empty()) && std::fabs(opts.dt - 1.0 / 60.0) > 1e-12)
        return Fail("--record and --replay play ticks of 1/60 s; leave out --dt");
    std::optional<RunRecord> replay;
    if (!opts.replay_file.empty()) {
        std::ifstream in(opts.replay_file, std::ios::binary);
        std::string line;
        while (in && line.empty() && std::getline(in, line))
            while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (!in && line.empty()) return Fail("cannot read run record " + opts.replay_file);
        replay = DecodeRunRecord(line);
        if (!replay) return Fail("not a run record: " + opts.replay_file);
    }

    RuntimeConfig config;
    config.options = opts;
    config.settings = &settings;
    config.settings_owner = held;
    config.data_dir = engine::Device::persistentDataPath();
    config.script = script;
    config.replay = std::move(replay);
    const int code = opts.headless ? RunHeadless(config, error) : RunWindowed(config, error);
    if (code == kRunsInBrowser) return 0;
    engine::Settings::SetCurrent(nullptr);
    if (code != 0 && !error.empty()) {
        Fail(error);
        return code;
    }
    return code;
}

}  // namespace driftace
