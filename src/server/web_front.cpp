#include "server/web_front.h"

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace driftace::server {
namespace {

namespace fs = std::filesystem;

// Files of the web build are a few megabytes; anything far larger is not one of them.
constexpr std::uintmax_t kMaxFileBytes = 64ull * 1024 * 1024;

bool isEndpointPath(std::string_view path) {
    return path == "/msg.q" || path == "/l.get" || path == "/s.get" || path == "/healthz" || path == "/readyz" || path == "/metrics" ||
           path == "/stats";
}

std::string lower(std::string s) {
    // std::tolower is undefined for negative values, which a plain char can hold.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string contentTypeOf(const fs::path& file) {
    const std::string ext = lower(file.extension().string());
    if (ext == ".html" || ext == ".htm") return "text/html; charset=utf-8";
    if (ext == ".js" || ext == ".mjs") return "text/javascript; charset=utf-8";
    if (ext == ".css") return "text/css; charset=utf-8";
    if (ext == ".wasm") return "application/wasm";  // streaming compilation insists on it
    if (ext == ".json" || ext == ".map") return "application/json";
    if (ext == ".webmanifest") return "application/manifest+json";
    if (ext == ".toml" || ext == ".txt") return "text/plain; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    if (ext == ".svg") return "image/svg+xml";
    if (ext == ".ico") return "image/x-icon";
    if (ext == ".ttf") return "font/ttf";
    if (ext == ".woff2") return "font/woff2";
    return "application/octet-stream";
}

// The URL path percent-decoded and split into its segments; nullopt for anything that could
// leave the root or name something other than a plain file below it: "." and ".." segments,
// empty segments, backslashes, NUL and control bytes, hidden files (".git", ".env").
std::optional<std::vector<std::string>> safeSegments(std::string_view path) {
    if (!path.starts_with('/')) return std::nullopt;
    // Decoding comes before splitting, so an encoded slash or dot is judged like a plain one:
    // "/a%2F..%2Fb" becomes "/a/../b" and is refused. It happens once: "%252e" stays the literal
    // text "%2e".
    std::string decoded;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        if (c == '%') {
            const auto hex = [](char h) -> int {
                if (h >= '0' && h <= '9') return h - '0';
                if (h >= 'a' && h <= 'f') return h - 'a' + 10;
                if (h >= 'A' && h <= 'F') return h - 'A' + 10;
                return -1;
            };
            // Both digits must be there: in "/%4" the size is 3 and i + 2 is 3, so it is refused.
            if (i + 2 >= path.size()) return std::nullopt;
            const int hi = hex(path[i + 1]), lo = hex(path[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        // Tests the decoded byte, so "%00" is caught too; bytes from 0x80 up pass, which allows
        // UTF-8 names.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == '\\') return std::nullopt;
        decoded += c;
    }
    std::vector<std::string> segments;
    size_t at = 1;
    // The <= admits an empty last segment, so "/a/" gives the same segments as "/a", and "/" gives
    // none.
    while (at <= decoded.size()) {
        const size_t slash = decoded.find('/', at);
        const size_t end = slash == std::string::npos ? decoded.size() : slash;
        std::string segment = decoded.substr(at, end - at);
        if (segment.empty()) {
            if (slash != std::string::npos) return std::nullopt;  // "//" inside the path
        } else {
            if (segment.front() == '.') return std::nullopt;
            segments.push_back(std::move(segment));
        }
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    return segments;
}

// Whether an Accept-Encoding header takes `coding` ("gzip", "br"): "gzip", "gzip;q=0.8",
// "deflate, gzip"; "gzip;q=0" refuses it.
bool accepts(const std::string& header, std::string_view coding) {
    std::string_view rest = header;
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        const size_t semi = item.find(';');
        std::string_view name = item.substr(0, semi);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        if (lower(std::string(name)) != coding) continue;
        if (semi == std::string_view::npos) return true;
        std::string params(item.substr(semi + 1));
        params.erase(std::remove(params.begin(), params.end(), ' '), params.end());
        return !(params == "q=0" || params == "q=0.0" || params == "q=0.00" || params == "q=0.000");
    }
    return false;
}

// Gives nullopt for a missing, oversized or unopenable file and for anything but a regular file;
// an empty file gives an empty string. The size is checked before reading because the whole file
// is held in memory.
std::optional<std::string> readWhole(const fs::path& file) {
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    const auto size = fs::file_size(file, ec);
    if (ec || size > kMaxFileBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file named by the hash of its content ("driftace.0123456789abcdef.wasm", as scripts/
// web_site.sh names the program's files): what it holds never changes under that name.
bool contentNamed(const fs::path& file) {
    const std::string stem = file.stem().string();
    const size_t dot = stem.rfind('.');
    if (dot == std::string::npos || stem.size() - dot - 1 != 16) return false;
    return std::all_of(stem.begin() + static_cast<std::ptrdiff_t>(dot) + 1, stem.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

HttpResponse plainAnswer(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

}  // namespace

WebFront::WebFront(const ServerSettings& settings, RequestHandler& endpoints)
    : origins_(settings.allowedOrigins), endpoints_(endpoints) {
    // An empty root_ is how handle() knows that no files are served.
    if (settings.webRoot.empty()) return;
    std::error_code ec;
    // The root must be canonical because file() compares it with resolved paths; a root reached
    // through a link would otherwise match none of them.
    root_ = fs::canonical(settings.webRoot, ec);
    if (ec || !fs::is_directory(root_, ec))
        throw std::runtime_error("web_root " + settings.webRoot + " is not a readable folder");
}

bool WebFront::originAllowed(const std::string& origin) const {
    // Origins are compared as whole strings, with no wildcards.
    return !origin.empty() && std::find(origins_.begin(), origins_.end(), origin) != origins_.end();
}

void WebFront::refusedEarly(Endpoint endpoint, const std::string& reason) { endpoints_.refusedEarly(endpoint, reason); }

void WebFront::handle(Endpoint endpoint, HttpRequest request, Responder respond) {
    // The operator's listener is no page's API and serves no page files: its console is its own.
    if (endpoint == Endpoint::Admin) return endpoints_.handle(endpoint, std::move(request), std::move(respond));
    const std::string path = request.target.substr(0, request.target.find('?'));
    const bool allowed = originAllowed(request.origin);
    // The answer depends on the Origin, so caches must keep one per origin.
    const auto withCors = [allowed, origin = request.origin](HttpResponse& r) {
        r.headers.emplace_back("Vary", "Origin");
        if (allowed) r.headers.emplace_back("Access-Control-Allow-Origin", origin);
    };

    if (request.method == "OPTIONS") {
        // A preflight: the game posts opaque bytes (Content-Type: application/octet-stream),
        // which browsers ask about first. No credentials are ever involved.
        HttpResponse r;
        r.status = 204;
        r.contentType.clear();
        withCors(r);
        if (allowed) {
            r.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
            r.headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
            r.headers.emplace_back("Access-Control-Max-Age", std::to_string(kPreflightMaxAge));
        }
        return respond(std::move(r));
    }

    if (!root_.empty() && !isEndpointPath(path)) {
        if (request.method != "GET") {
            HttpResponse r = plainAnswer(405, "GET only\n");
            r.headers.emplace_back("Allow", "GET, OPTIONS");
            return respond(std::move(r));
        }
        return respond(file(path, request));
    }

    endpoints_.handle(endpoint, std::move(request), [withCors, respond = std::move(respond)](HttpResponse r) {
        withCors(r);
        respond(std::move(r));
    });
}

HttpResponse WebFront::file(const std::string& path, const HttpRequest& request) const {
    const auto segments = safeSegments(path);
    if (!segments) return plainAnswer(404, "not found\n");
    fs::path file = root_;
    for (const auto& s : *segments) file /= s;
    std::error_code ec;
    if (segments->empty() || fs::is_directory(file, ec)) file /= "index.html";
    // A link inside the root may point out of it: only files that really lie below it are served.
    const fs::path real = fs::weakly_canonical(file, ec);
    const auto [rootEnd, _] = std::mismatch(root_.begin(), root_.end(), real.begin(), real.end());
    if (ec || rootEnd != root_.end()) return plainAnswer(404, "not found\n");

    HttpResponse r;
    r.contentType = contentTypeOf(real);
    // A content-named file is kept for good; others (the page, its settings, the offline copy's
    // script) are replaced in place under the same names: browsers check again before reuse.
    r.headers.emplace_back("Cache-Control", contentNamed(real) ? "public, max-age=31536000, immutable" : "no-cache");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // A compressed copy beside the file, brotli before gzip (smaller), to browsers that take it.
    bool varies = false;
    for (const auto& [suffix, coding] : {std::pair{".br", "br"}, std::pair{".gz", "gzip"}}) {
        fs::path packed = real;
        packed += suffix;
        if (!fs::is_regular_file(packed, ec)) continue;
        if (!varies) r.headers.emplace_back("Vary", "Accept-Encoding");
        varies = true;
        if (!accepts(request.acceptEncoding, coding)) continue;
        const fs::path packedReal = fs::weakly_canonical(packed, ec);
        const auto [packedEnd, _unused] = std::mismatch(root_.begin(), root_.end(), packedReal.begin(), packedReal.end());
        if (ec || packedEnd != root_.end()) continue;
        if (auto body = readWhole(packedReal)) {
            r.body = std::move(*body);
            r.headers.emplace_back("Content-Encoding", coding);
            return r;
        }
    }
    auto body = readWhole(real);
    if (!body) return plainAnswer(404, "not found\n");
    r.body = std::move(*body);
    return r;
}

}  // namespace driftace::server
