/*
 * Sends each log line through the mask once and then to up to three sinks: standard error, one
 * file and the capture. The mask, switches and capture live in one process-wide state, while a
 * current engine can hold a file of its own. Outside is a separate step that callers apply to
 * foreign text before passing it to Line, which does no escaping itself.
 */
#include "platform/log.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/engine.h"
#include "platform/gui/utf8.h"

namespace engine {
namespace {

struct LogState {
    bool to_stderr = true;
    std::ofstream file;
    std::vector<std::string> secrets;
    Log::Capture capture = nullptr;
    void* capture_user = nullptr;
};

// Per process: the sink and the mask.
LogState& State() {
    static LogState state;
    return state;
}

// One game's own log file.
struct GameLogFile {
    std::ofstream file;
};

// A current engine whose own file is not open falls through to the process's file.
std::ofstream& FileForLine() {
    if (Engine::HasCurrent())
        if (auto& game = Engine::Current().state<GameLogFile>().file; game.is_open()) return game;
    return State().file;
}

std::string Mask(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const auto& secret : secrets) {
        // The search resumes after the three asterisks just written, so a secret of "*" cannot
        // match its own replacement for ever.
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
            out.replace(at, secret.size(), "***");
        }
    }
    return out;
}

void AppendHex(std::string& out, const char* prefix, unsigned long value, int digits) {
    static constexpr const char* hex = "0123456789abcdef";
    out += prefix;
    // Highest digit first, padded with zeros: 0x85 with 4 digits gives 0085.
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out.push_back(hex[(value >> shift) & 0xF]);
}

}  // namespace

std::string Log::Outside(std::string_view text, size_t max_chars) {
    std::string out;
    out.reserve(std::min(text.size(), size_t{1024}));
    size_t chars = 0;
    for (size_t pos = 0; pos < text.size();) {
        // Tested only while text remains, so a text of exactly max_chars gets no dots. An escape
        // counts as one character: "a", a line feed and "b" with a limit of 2 give a\n... in the
        // log.
        if (chars == max_chars) {
            out += "...";
            break;
        }
        long cp = 0;
        const size_t len = utf8::Decode(text, pos, cp);
        if (cp < 0) {
            AppendHex(out, "\\x", static_cast<unsigned char>(text[pos]), 2);
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp < 0x20 || cp == 0x7F) {
            AppendHex(out, "\\x", static_cast<unsigned long>(cp), 2);
        } else if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {  // and the line separators
            AppendHex(out, "\\u", static_cast<unsigned long>(cp), 4);
        } else {
            out.append(text.substr(pos, len));
        }
        pos += len;
        ++chars;
    }
    return out;
}

void Log::Line(std::string_view text) {
    auto& s = State();
    const std::string line = s.secrets.empty() ? std::string(text) : Mask(text, s.secrets);
    if (s.to_stderr) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
    if (auto& file = FileForLine(); file.is_open()) {
        file << line << '\n';
        // Flushed per line, so that the file is up to date if the process dies later.
        file.flush();
    }
    if (s.capture) s.capture(line, s.capture_user);
}

bool Log::OpenFile(const std::string& path) {
    std::ofstream& file = Engine::HasCurrent() ? Engine::Current().state<GameLogFile>().file : State().file;
    // Opening a stream that is already open fails, so the previous file is closed first.
    file.close();
    file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    return file.is_open();
}

void Log::CloseFile() { FileForLine().close(); }
void Log::SetStderr(bool on) { State().to_stderr = on; }

void Log::RegisterSecret(std::string secret) {
    auto& secrets = State().secrets;
    // An empty secret must stay out: it would match at every position, and the loop in Mask would
    // never end.
    if (!secret.empty() && std::find(secrets.begin(), secrets.end(), secret) == secrets.end())
        secrets.push_back(std::move(secret));
}

void Log::ClearSecrets() { State().secrets.clear(); }

void Log::SetCapture(Capture capture, void* user) {
    State().capture = capture;
    State().capture_user = user;
}

}  // namespace engine
