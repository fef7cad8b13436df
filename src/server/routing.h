// How the server reads a request's target: which route a path takes on which listener, the query's
// parameters, whole numbers in them, and the admin's bearer token.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "server/http_server.h"
#include "server/metrics.h"

namespace driftace::server {

// The route of a path on a listener; Route::Other where nothing serves it.
Route routeOf(Endpoint endpoint, std::string_view path);

// Query parameters, percent-decoded; nullopt for a repeated key or a broken escape.
std::optional<std::map<std::string, std::string, std::less<>>> parseQuery(std::string_view query);

// A whole decimal number in [min, max] and nothing else.
std::optional<int64_t> strictInt(std::string_view s, int64_t min, int64_t max);

// Whether an Authorization header carries the token, compared in constant time.
bool tokenMatches(std::string_view header, const std::string& token);

}  // namespace driftace::server
