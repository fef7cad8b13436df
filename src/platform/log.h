// The debug log: free text lines, written exactly as given, to standard error and optionally to
// a file. Registered secrets are masked before a line leaves the process.
#pragma once

#include <string>
#include <string_view>

namespace engine {

class Log {
public:
    // Writes one line (a trailing newline is added; embedded newlines are kept as they are).
    static void Line(std::string_view text);
    // Also writes every later line to `path` (truncated first). Returns false when it cannot open.
    static bool OpenFile(const std::string& path);
    static void CloseFile();
    // Turns standard-error output on or off (tests keep it quiet).
    static void SetStderr(bool on);
    // A secret is replaced by "***" wherever it would appear in a line. Empty texts are ignored.
    static void RegisterSecret(std::string secret);
    static void ClearSecrets();
    // Test hook: every line is also handed to the capture until it is cleared.
    using Capture = void (*)(std::string_view line, void* user);
    static void SetCapture(Capture capture, void* user);
};

}  // namespace engine
