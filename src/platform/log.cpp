#include "platform/log.h"

#include <cstdio>
#include <fstream>
#include <vector>

namespace engine {
namespace {

struct LogState {
    bool to_stderr = true;
    std::ofstream file;
    std::vector<std::string> secrets;
    Log::Capture capture = nullptr;
    void* capture_user = nullptr;
};

LogState& State() {
    static LogState state;
    return state;
}

std::string Mask(std::string_view text, const std::vector<std::string>& secrets) {
    std::string out(text);
    for (const auto& secret : secrets) {
        for (size_t at = out.find(secret); at != std::string::npos; at = out.find(secret, at + 3)) {
            out.replace(at, secret.size(), "***");
        }
    }
    return out;
}

}  // namespace

void Log::Line(std::string_view text) {
    auto& s = State();
    const std::string line = s.secrets.empty() ? std::string(text) : Mask(text, s.secrets);
    if (s.to_stderr) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fputc('\n', stderr);
    }
    if (s.file.is_open()) {
        s.file << line << '\n';
        s.file.flush();
    }
    if (s.capture) s.capture(line, s.capture_user);
}

bool Log::OpenFile(const std::string& path) {
    auto& s = State();
    s.file.close();
    s.file.open(path, std::ios::out | std::ios::trunc | std::ios::binary);
    return s.file.is_open();
}

void Log::CloseFile() { State().file.close(); }
void Log::SetStderr(bool on) { State().to_stderr = on; }

void Log::RegisterSecret(std::string secret) {
    if (!secret.empty()) State().secrets.push_back(std::move(secret));
}

void Log::ClearSecrets() { State().secrets.clear(); }

void Log::SetCapture(Capture capture, void* user) {
    State().capture = capture;
    State().capture_user = user;
}

}  // namespace engine
