/*
 * Appends a line for each request to one stdio stream, which is stderr, an owned file, or null
 * when logging is off. Writers, flush() and the swap in reopen() share mutex_, so lines do not mix
 * and none is cut by a rotation.
 */
#include "server/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <ctime>
#include <stdexcept>
#include <utility>

#include "server/log.h"

namespace driftace::server {

AccessLog::AccessLog(std::string target) : target_(std::move(target)) {
    if (target_ == "-") {
        file_ = stderr;
    } else if (!target_.empty()) {
        file_ = std::fopen(target_.c_str(), "ae");
        if (!file_) throw std::runtime_error("cannot open the access log " + target_);
        own_ = true;
    }
}

AccessLog::~AccessLog() {
    if (file_) std::fflush(file_);
    // stderr is flushed but not closed: own_ is set just for a file opened here.
    if (own_) std::fclose(file_);
}

void AccessLog::flush() {
    if (!file_) return;
    std::lock_guard lock(mutex_);
    std::fflush(file_);
}

void AccessLog::reopen() {
    if (!own_) return;
    // The new file takes the old one's descriptor number, so the stream writers hold stays valid.
    const int fresh = ::open(target_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fresh < 0) {
        logAt(LogLevel::Error, "cannot reopen the access log " + target_ + "; writing on to the old file");
        return;
    }
    std::lock_guard lock(mutex_);
    // Buffered lines must leave before dup2, or they would land in the new file.
    std::fflush(file_);
    ::dup2(fresh, ::fileno(file_));
    ::close(fresh);
}

void AccessLog::write(Endpoint endpoint, const HttpRequest& request, std::string_view path, int status, size_t bytes,
                      double seconds) {
    if (!file_) return;
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    static constexpr const char* kEndpoints[] = {"message", "score", "admin"};
    // The path only: queries carry the API key and names.
    std::string clean;
    // Spaces, quotes, control and non-ASCII bytes become '?', so "/a b" is logged as "/a?b" and
    // the path stays one field of at most 200 characters.
    for (char c : path.substr(0, 200)) clean += (c > ' ' && c < 127 && c != '"') ? c : '?';
    std::lock_guard lock(mutex_);
    std::fprintf(file_, "%s %s %s %s %s %d %zu %.1fms\n", stamp, request.remoteAddress.c_str(),
                 kEndpoints[static_cast<int>(endpoint)], request.method.substr(0, 16).c_str(), clean.c_str(), status,
                 bytes, seconds * 1000);
}

}  // namespace driftace::server
