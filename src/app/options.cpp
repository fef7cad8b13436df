/*
 * Turns the command-line words into a ProgramOptions and supplies the help, version and
 * default-folder texts. ParseOptions walks the words once from left to right; the first bad one
 * ends the walk with a reason in `error`, so the caller must not use the half-filled options.
 * Numbers pass through two strict converters that accept a text only as a whole, and each option
 * then applies its own range. Checks that need files or other options, such as --dt together with
 * --record, are left to the code that runs the program.
 */
#include "app/options.h"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "platform/install_paths.h"

namespace driftace {
namespace {

bool ToLong(const std::string& s, long long& out) {
    // strtoll reads an empty text as 0 and leaves `end` on the terminator, so without this test ""
    // would pass as a valid zero.
    if (s.empty()) return false;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older error would
    // otherwise reject a good number.
    errno = 0;
    out = std::strtoll(s.c_str(), &end, 10);
    // Both tests are needed: "12abc" stops at 'a' and fails the second, while 99999999999999999999
    // is read to its end but sets ERANGE. `out` is written even on failure, so callers look at the
    // result first.
    return errno == 0 && *end == '\0';
}

bool ToDouble(const std::string& s, double& out) {
    if (s.empty()) return false;
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    // The finite test refuses "inf" and "nan", which strtod accepts, and also overflow such as
    // "1e999", which it returns as infinity.
    return *end == '\0' && std::isfinite(out);
}

}  // namespace

// The one list of the options: --help prints it, and the manual page's OPTIONS are made from
// this text at build time (scripts/man_page.py), so an option is described here only.
std::string UsageText() {
    // The defaults quoted here are plain text. The real ones are set elsewhere, for example `dt`
    // in ProgramOptions and 1080x1920 in HeadlessGame, so a change there must be repeated here.
    return "usage: driftace [options]\n"
           "DriftAce, a one-touch downhill arcade game: tap (click, Space, gamepad A) to start and to turn.\n"
           "\n"
           "  --headless             run without a window and without a sound device (for tests, bots and\n"
           "                         replays)\n"
           "  --frames N             stop after N frames, ticks of the game (a window draws the latest);\n"
           "                         a headless run without it ends at a quit event or when the game quits\n"
           "  --seed S               seed of the game's random draws and of the ids (install, session,\n"
           "                         queued scores): the same seed, input, screen and frame delta repeat\n"
           "                         a run exactly; without it both come from the system's secure\n"
           "                         source, so every launch lays a course of its own\n"
           "  --dt SECONDS           fixed frame delta of headless runs (default 1/60)\n"
           "  --screen WxH           screen size in pixels (headless default 1080x1920); a window of this\n"
           "                         size is kept as asked, neither fitted to the screen nor remembered\n"
           "                         (without it: 540x960 fitted to the screen, or the size of the last\n"
           "                         launch)\n"
           "  --data-dir DIR         folder of the preference store (default $XDG_DATA_HOME/driftace,\n"
           "                         else ~/.local/share/driftace)\n"
           "  --settings FILE        settings file (default: the first of\n"
           "                         $XDG_CONFIG_HOME/driftace/driftace.toml (else ~/.config/...),\n"
           "                         /etc/driftace/driftace.toml, <prefix>/share/driftace/driftace.toml)\n"
           "  --log FILE             also write the debug log to FILE, one message a line, nothing added\n"
           "  --script FILE          read input events from FILE, one event a line\n"
           "  --realtime             pace headless frames to the wall clock, so network replies and a\n"
           "                         watching person keep up\n"
           "  --gui-trace FILE       write every immediate-mode GUI widget drawn as a JSON line\n"
           "  --audio-trace FILE     write every audio call as a JSON line\n"
           "  --screenshot N:FILE    save frame N as a PNG (window mode; works under xvfb-run);\n"
           "                         may be repeated\n"
           "  --autopilot [SECONDS]  a bot taps exactly when the rider must turn, for SECONDS of game\n"
           "                         time (for ever without), then lets the run end; it also answers the\n"
           "                         first-launch popups\n"
           "  --scene NAME           start in Main (the game, default) or Demo (the engine's demo: lit\n"
           "                         shapes, a canvas text, a GUI window)\n"
           "  --record FILE          write the run record of every run that ends to FILE, one a line,\n"
           "                         each as the run dies\n"
           "  --replay FILE          play the run recorded on FILE's first line; print the outcome as\n"
           "                         one line of JSON when the run dies (a headless replay then ends)\n"
           "  --version              print \"driftace <version>\" and exit\n"
           "  -h, --help             print this help and exit\n"
           "\n"
           "Keys: Escape, M or F1 menu; Backspace back; F11 or Alt+Enter full screen; in Top Scores\n"
           "Up/Down, PageUp/PageDown, Home/End and the mouse wheel scroll the list.\n"
           "Every setting can be overridden as DRIFTACE_<SECTION>_<KEY>. Exit codes: 0 done,\n"
           "1 a headless replay whose run did not replay to its record's score and tick of death,\n"
           "2 bad options, settings or files, no display, no data folder or one in use,\n"
           "3 preferences that could not be saved (kept in prefs.sqlite3.unsaved).\n";
}

std::string VersionText() { return std::string("driftace ") + DRIFTACE_VERSION + "\n"; }

std::string DefaultDataDir() {
    const auto home = engine::InstallPaths::DataHome();
    // The empty result is a signal to the caller: RunProgram stops with an error on it instead of
    // falling back to the working folder.
    return home ? (*home / "driftace").string() : std::string();
}

// `args` starts after the program name. Options may come in any order, and a repeated
// single-valued one keeps its last value. --help does not end the walk, so a bad option after it
// still fails.
bool ParseOptions(const std::vector<std::string>& args, ProgramOptions& out, std::string& error) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            // Only a double dash marks the next word as an option. "--frames --seed" is thus a
            // missing value, while "--frames -5" hands over "-5" for the range check to refuse. A
            // file whose name begins with "--" can be given as "./--name".
            if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
                error = "option " + a + " needs a value";
                return false;
            }
            // An empty path would mean the working folder or nothing at all, never what was meant.
            if (args[i + 1].empty()) {
                error = "option " + a + " needs a value, not an empty text";
                return false;
            }
            // `i` is captured by reference, so this step makes the loop skip the value instead of
            // reading it as an option.
            into = args[++i];
            return true;
        };
        std::string v;
        if (a == "--headless") {
            out.headless = true;
        } else if (a == "--realtime") {
            out.realtime = true;
        } else if (a == "--help" || a == "-h") {
            out.help = true;
        } else if (a == "--version") {
            out.version = true;
        } else if (a == "--frames") {
            long long n = 0;
            if (!value(v)) return false;
            // Zero is allowed: a headless run then steps no frame and goes straight to its finish.
            if (!ToLong(v, n) || n < 0) {
                error = "--frames needs a whole number of frames, not '" + v + "'";
                return false;
            }
            out.frames = n;
        } else if (a == "--seed") {
            long long n = 0;
            if (!value(v)) return false;
            if (!ToLong(v, n) || n < 0) {
                error = "--seed needs a non-negative whole number, not '" + v + "'";
                return false;
            }
            // The cast is exact because negatives were refused above; the largest seed is
            // therefore that of a signed 64-bit number.
            out.seed = static_cast<unsigned long long>(n);
        } else if (a == "--dt") {
            double d = 0;
            if (!value(v)) return false;
            if (!ToDouble(v, d) || d <= 0 || d > 1) {
                error = "--dt needs seconds between 0 and 1, not '" + v + "'";
                return false;
            }
            out.dt = d;
        } else if (a == "--screen") {
            if (!value(v)) return false;
            const auto x = v.find('x');
            long long w = 0, h = 0;
            // For "1080x1920" the 'x' is at 4, giving "1080" and "1920". "1080x" leaves an empty
            // height and "1x2x3" a height of "2x3", and ToLong refuses both. The limits are tested
            // before the narrowing to int below.
            if (x == std::string::npos || !ToLong(v.substr(0, x), w) || !ToLong(v.substr(x + 1), h) || w < 64 ||
                h < 64 || w > 16384 || h > 16384) {
                error = "--screen needs WIDTHxHEIGHT in pixels (64 to 16384), not '" + v + "'";
                return false;
            }
            out.screen = {static_cast<int>(w), static_cast<int>(h)};
        } else if (a == "--data-dir") {
            if (!value(out.data_dir)) return false;
        } else if (a == "--settings") {
            if (!value(out.settings_file)) return false;
        } else if (a == "--log") {
            if (!value(out.log_file)) return false;
        } else if (a == "--script") {
            if (!value(out.script_file)) return false;
        } else if (a == "--scene") {
            // Any name is taken here; SetUpEngine refuses an unknown one when it picks the first
            // scene.
            if (!value(out.scene)) return false;
        } else if (a == "--record") {
            if (!value(out.record_file)) return false;
        } else if (a == "--replay") {
            if (!value(out.replay_file)) return false;
        } else if (a == "--gui-trace") {
            if (!value(out.gui_trace)) return false;
        } else if (a == "--audio-trace") {
            if (!value(out.audio_trace)) return false;
        } else if (a == "--screenshot") {
            if (!value(v)) return false;
            const auto colon = v.find(':');
            long long f = 0;
            // The split is at the first colon, so "12:a:b.png" means frame 12 and path "a:b.png".
            // The last test refuses "12:", which has no path.
            if (colon == std::string::npos || !ToLong(v.substr(0, colon), f) || f < 0 || colon + 1 >= v.size()) {
                error = "--screenshot needs FRAME:FILE, not '" + v + "'";
                return false;
            }
            out.screenshots.emplace_back(f, v.substr(colon + 1));
        } else if (a == "--autopilot") {
            double s = std::numeric_limits<double>::infinity();
            // The value is optional, so `value` cannot be used: it would fail on a missing one. A
            // following word without a double dash is taken as the seconds, and must then be a
            // number of at least 0.
            if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                if (!ToDouble(args[i + 1], s) || s < 0) {
                    error = "--autopilot takes seconds of game time, not '" + args[i + 1] + "'";
                    return false;
                }
                ++i;
            }
            out.autopilot = s;
        } else {
            // Words without a dash end here too, as the program takes no positional arguments.
            error = "unknown option '" + a + "' (try --help)";
            return false;
        }
    }
    return true;
}

}  // namespace driftace
