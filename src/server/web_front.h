// What a browser needs in front of the two endpoints: CORS (answers to preflights, and permission
// on the answers for the configured `allowed_origins`), and the web build's files from `web_root`,
// so that a page and the endpoints it calls can share one origin. Everything else goes to the
// endpoints' handler unchanged.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "server/http_server.h"
#include "server/settings.h"

namespace driftace::server {

class WebFront final : public RequestHandler {
public:
    // Throws std::runtime_error when `web_root` is set but is no readable folder.
    WebFront(const ServerSettings& settings, RequestHandler& endpoints);

    void handle(Endpoint endpoint, HttpRequest request, Responder respond) override;
    void refusedEarly(Endpoint endpoint, const std::string& reason) override;

    // How long a browser may keep a preflight's answer, in seconds (Chromium keeps at most 7200).
    static constexpr int kPreflightMaxAge = 7200;

private:
    HttpResponse file(const std::string& path, const HttpRequest& request) const;
    bool originAllowed(const std::string& origin) const;

    std::vector<std::string> origins_;
    std::filesystem::path root_;  // canonical; empty: no files served
    RequestHandler& endpoints_;
};

}  // namespace driftace::server
