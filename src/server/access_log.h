// The access log: one line a request (time, peer, listener, method, path, status, size, time taken),
// to a file of its own, to stderr ("-") or nowhere (""). Reopened in place after a log rotation.
#pragma once

#include <cstddef>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "server/http_server.h"

namespace driftace::server {

class AccessLog {
public:
    // Throws std::runtime_error when the file cannot be opened.
    explicit AccessLog(std::string target);
    ~AccessLog();
    AccessLog(const AccessLog&) = delete;
    AccessLog& operator=(const AccessLog&) = delete;

    void write(Endpoint endpoint, const HttpRequest& request, std::string_view path, int status, size_t bytes,
               double seconds);
    void flush();
    void reopen();

private:
    std::string target_;
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool own_ = false;
};

}  // namespace driftace::server
