// A plain-HTTP listener for a browser on this machine (the `http_port` setting).
#pragma once

#include <cstdint>
#include <memory>

#include "server/http_server.h"

namespace driftace::server {

// The listener of `http_port`: plain HTTP on 127.0.0.1 only, for a browser on this machine. A
// request for /msg.q goes to the message endpoint, every other to the score endpoint, so one
// origin reaches both. Same limits as the HTTPS front: body limit, I/O and idle timeouts.
class LoopbackHttpListener {
public:
    // Binds 127.0.0.1:port (0: ephemeral); throws std::runtime_error with a one-line reason.
    LoopbackHttpListener(uint16_t port, const HttpServerOptions& limits, RequestHandler& handler);
    ~LoopbackHttpListener();
    LoopbackHttpListener(const LoopbackHttpListener&) = delete;
    LoopbackHttpListener& operator=(const LoopbackHttpListener&) = delete;

    uint16_t port() const;
    // Stops accepting, closes the connections, waits for its thread.
    void stop();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace driftace::server
