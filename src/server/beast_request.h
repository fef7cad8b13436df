// How both HTTP sessions (TLS and plain) turn a parsed request into the server's own: the one
// place a header field is taken over, so the two fronts cannot drift apart. A template over the
// parser's request type, so that Beast stays in the two session files.
#pragma once

#include <string>
#include <utility>

#include "server/http_server.h"

namespace driftace::server {

// Takes the request's body; `remoteAddress` is the peer's IP address as text ("" when unknown).
// Header fields are looked up by name, which the parser matches without regard to case.
template <typename Request>
HttpRequest toHttpRequest(Request& req, std::string remoteAddress) {
    HttpRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    request.authorization = std::string(req["Authorization"]);
    request.origin = std::string(req["Origin"]);
    request.acceptEncoding = std::string(req["Accept-Encoding"]);
    request.contentType = std::string(req["Content-Type"]);
    request.remoteAddress = std::move(remoteAddress);
    request.body = std::move(req.body());
    return request;
}

}  // namespace driftace::server
