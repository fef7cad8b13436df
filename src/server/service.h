// The maker's two endpoints behind the HTTPS front: the message endpoint (/msg.q: scores and
// tracking records), the score endpoint (/l.get: boards from an in-memory cache that writes
// invalidate), and on both /healthz, /readyz, /metrics and /stats.
#pragma once

#include <functional>
#include <memory>

#include "server/http_server.h"
#include "server/metrics.h"
#include "server/settings.h"
#include "server/storage/storage.h"

namespace driftace::server {

class Service final : public RequestHandler {
public:
    // `clock` gives Unix seconds (tests move it); the storage outlives the service's requests.
    Service(const ServerSettings& settings, Storage& storage, std::function<double()> clock = {});
    ~Service() override;

    void handle(Endpoint endpoint, HttpRequest request, Responder respond) override;
    void refusedEarly(Endpoint endpoint, const std::string& reason) override;

    Metrics& metrics();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Writes a line to standard error with the UTC time in front. Never given a secret.
void logLine(const std::string& line);

}  // namespace driftace::server
