/*
 * Sorts requests and reads their parts strictly: a path becomes a Route for its endpoint, a query
 * a map of decoded pairs, a text a bounded integer, and a header is compared with a token. The
 * functions share no state, and malformed input gives nullopt or false rather than a guess.
 */
#include "server/routing.h"

#include <openssl/crypto.h>

#include <utility>

namespace driftace::server {

Route routeOf(Endpoint endpoint, std::string_view path) {
    const bool admin = endpoint == Endpoint::Admin;
    // A path asked on the wrong endpoint stays Other, as /metrics does outside Admin; /healthz and
    // /readyz are known on all of them.
    Route route = Route::Other;
    if (path == "/msg.q" && endpoint == Endpoint::Message)
        route = Route::Message;
    else if (path == "/l.get" && endpoint == Endpoint::Score)
        route = Route::Board;
    else if (path == "/s.get" && endpoint == Endpoint::Score)
        route = Route::Seeds;
    else if (path == "/healthz")
        route = Route::Health;
    else if (path == "/readyz")
        route = Route::Ready;
    else if (path == "/metrics" && admin)
        route = Route::Metrics;
    else if (path == "/stats" && admin)
        route = Route::Stats;
    else if (admin && (path == "/console" || path.starts_with("/console/")))
        route = Route::Console;
    return route;
}

std::optional<std::map<std::string, std::string, std::less<>>> parseQuery(std::string_view query) {
    std::map<std::string, std::string, std::less<>> out;
    const auto decode = [](std::string_view in) -> std::optional<std::string> {
        std::string s;
        for (size_t i = 0; i < in.size(); ++i) {
            if (in[i] == '%') {
                const auto hex = [](char c) -> int {
                    if (c >= '0' && c <= '9') return c - '0';
                    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                    return -1;
                };
                // Both digits must lie inside the text: in "a%4" the "%" is at 1, and 1 + 2
                // reaches the size of 3.
                if (i + 2 >= in.size()) return std::nullopt;
                const int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                s += static_cast<char>(hi * 16 + lo);
                i += 2;
            } else {
                s += in[i] == '+' ? ' ' : in[i];
            }
        }
        return s;
    };
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (piece.empty()) continue;
        const size_t eq = piece.find('=');
        // Split before decoding, so an escaped separator stays in the value: "a=1%262" gives
        // "1&2".
        auto key = decode(piece.substr(0, eq));
        auto value = decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        // Names are compared decoded, so "a=1&%61=2" is refused as a duplicate.
        if (!out.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
    }
    return out;
}

std::optional<int64_t> strictInt(std::string_view s, int64_t min, int64_t max) {
    // At most 18 characters, so the value stays below 10^18 and cannot overflow 64 bits. "007"
    // reads as 7, "+7" is refused.
    if (s.empty() || s.size() > 18) return std::nullopt;
    size_t i = 0;
    bool negative = false;
    if (s[0] == '-') {
        negative = true;
        i = 1;
        if (s.size() == 1) return std::nullopt;
    }
    int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
        v = v * 10 + (s[i] - '0');
    }
    if (negative) v = -v;
    if (v < min || v > max) return std::nullopt;
    return v;
}

bool tokenMatches(std::string_view header, const std::string& token) {
    constexpr std::string_view prefix = "Bearer ";
    // An empty token matches nothing, not even an empty one sent.
    if (token.empty() || !header.starts_with(prefix)) return false;
    const std::string_view given = header.substr(prefix.size());
    if (given.size() != token.size()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

}  // namespace driftace::server
