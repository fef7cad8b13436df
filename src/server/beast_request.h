// How both HTTP sessions (TLS and plain) turn a parsed Beast request into the server's own: the
// one place a header field is taken over, so the two fronts cannot drift apart. Beast is heavy, so
// only the two session files include this.
#pragma once

#include <string>
#include <utility>

#include <boost/beast/http.hpp>

#include "server/http_server.h"

namespace driftace::server {

// Takes the request's body; `remoteAddress` is the peer's IP address as text ("" when unknown).
inline HttpRequest toHttpRequest(boost::beast::http::request<boost::beast::http::string_body>& req,
                                 std::string remoteAddress) {
    namespace http = boost::beast::http;
    HttpRequest request;
    request.method = std::string(req.method_string());
    request.target = std::string(req.target());
    request.authorization = std::string(req[http::field::authorization]);
    request.origin = std::string(req[http::field::origin]);
    request.acceptEncoding = std::string(req[http::field::accept_encoding]);
    request.contentType = std::string(req[http::field::content_type]);
    request.remoteAddress = std::move(remoteAddress);
    request.body = std::move(req.body());
    return request;
}

}  // namespace driftace::server
