// The debug log: free text lines, written exactly as given, to standard error and optionally to
// a file: the file of the game being run now (an engine's own, opened while it is current), else
// the process's. Registered secrets are masked before a line leaves the process. Texts that came from
// outside (server replies, stored names) go through Log::Outside first, so that they can neither
// split a line, nor drive a terminal, nor make the log invalid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace engine {

class Log {
public:
    // How much of a server's text (status line, error text) a log line keeps, in characters.
    static constexpr size_t kServerTextChars = 200;

    // `text` made safe for one log line: C0 controls, DEL, C1 controls and the Unicode line and
    // paragraph separators escaped ("\n", "\r", "\t", else "\xHH" or "\uHHHH"), bytes that are not well-formed UTF-8 as "\xHH", and at most
    // `max_chars` characters (code points) of the text kept, "..." marking a cut.
    static std::string Outside(std::string_view text, size_t max_chars = std::string_view::npos);
    // Writes one line (a trailing newline is added; embedded newlines are kept as they are).
    static void Line(std::string_view text);
    // Also writes every later line to `path` (truncated first). Returns false when it cannot open.
    // With an engine current the file is that game's: its lines go there, not to the process's
    // file, and it closes with the engine.
    static bool OpenFile(const std::string& path);
    static void CloseFile();
    // Turns standard-error output on or off (tests keep it quiet).
    static void SetStderr(bool on);
    // A secret is replaced by "***" wherever it would appear in a line. Empty texts are ignored,
    // and a secret registered again is kept once. The mask is the process's (every game in it
    // reads one settings file).
    static void RegisterSecret(std::string secret);
    static void ClearSecrets();
    // Test hook: every line is also handed to the capture until it is cleared.
    using Capture = void (*)(std::string_view line, void* user);
    static void SetCapture(Capture capture, void* user);
};

}  // namespace engine
