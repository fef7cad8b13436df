#include "server/service.h"

#include <openssl/crypto.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "server/records.h"

namespace driftace::server {

void logLine(const std::string& line) {
    static std::mutex mutex;
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::lock_guard lock(mutex);
    std::cerr << stamp << " driftace-server: " << line << '\n';
}

namespace {

using Clock = std::chrono::steady_clock;

// Query parameters, percent-decoded; nullopt for a repeated key or a broken escape.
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
        auto key = decode(piece.substr(0, eq));
        auto value = decode(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
        if (!key || !value) return std::nullopt;
        if (!out.emplace(std::move(*key), std::move(*value)).second) return std::nullopt;
    }
    return out;
}

// A whole decimal number in [min, max] and nothing else.
std::optional<int64_t> strictInt(std::string_view s, int64_t min, int64_t max) {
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
    if (token.empty() || !header.starts_with(prefix)) return false;
    const std::string_view given = header.substr(prefix.size());
    if (given.size() != token.size()) return false;
    return CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

struct BoardKey {
    char type;
    int32_t game, mode, weeksBack;
    auto operator<=>(const BoardKey&) const = default;
};

struct CachedBoard {
    int32_t week;  // the ISO week the board was computed for (weekly boards)
    Clock::time_point made;
    std::string json;
};

}  // namespace

struct Service::Impl {
    const ServerSettings& settings;
    Storage& storage;
    std::function<double()> clock;
    Metrics metrics;

    std::shared_mutex cacheMutex;
    std::map<BoardKey, std::shared_ptr<const CachedBoard>> cache;
    // Bumped by every stored score of a game and mode; a board computed across a bump is not cached.
    std::map<std::pair<int32_t, int32_t>, uint64_t> generations;

    Impl(const ServerSettings& s, Storage& st, std::function<double()> c)
        : settings(s), storage(st), clock(c ? std::move(c) : [] {
              return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
          }) {}

    bool knownGame(int32_t game) const {
        for (const auto& app : settings.apps) {
            for (int32_t g : app.games) {
                if (g == game) return true;
            }
        }
        return false;
    }
    bool knownMode(int32_t game, int32_t mode) const {
        for (const auto& app : settings.apps) {
            for (int32_t g : app.games) {
                if (g != game) continue;
                for (int32_t m : app.modes) {
                    if (m == mode) return true;
                }
            }
        }
        return false;
    }

    void invalidate(int32_t game, int32_t mode) {
        std::unique_lock lock(cacheMutex);
        ++generations[{game, mode}];
        for (auto it = cache.begin(); it != cache.end();) {
            if (it->first.game == game && it->first.mode == mode) {
                it = cache.erase(it);
            } else {
                ++it;
            }
        }
    }

    HttpResponse refuse(int status, Refusal reason, std::string message) {
        metrics.countRefusal(reason);
        HttpResponse r;
        r.status = status;
        r.body = std::move(message) + "\n";
        return r;
    }

    HttpResponse boardRefusal(Refusal reason, int err, const std::string& message) {
        metrics.countRefusal(reason);
        HttpResponse r;
        r.status = 400;
        r.contentType = "application/json";
        r.body = boardErrorJson(err, message, clock());
        return r;
    }

    void message(HttpRequest& request, std::string_view query, const std::function<void(HttpResponse)>& respond);
    HttpResponse board(std::string_view query);
    HttpResponse stats(const HttpRequest& request);
};

Service::Service(const ServerSettings& settings, Storage& storage, std::function<double()> clock)
    : impl_(std::make_unique<Impl>(settings, storage, std::move(clock))) {}
Service::~Service() = default;

Metrics& Service::metrics() { return impl_->metrics; }

void Service::refusedEarly(Endpoint endpoint, const std::string& reason) {
    Refusal r = Refusal::BadRequest;
    if (reason == "too_large") r = Refusal::TooLarge;
    if (reason == "truncated") r = Refusal::Truncated;
    if (reason == "timeout") r = Refusal::Timeout;
    impl_->metrics.countRefusal(r);
    impl_->metrics.countRequest(static_cast<int>(endpoint), Route::Other, r == Refusal::TooLarge ? 413 : 400);
}

void Service::Impl::message(HttpRequest& request, std::string_view query,
                            const std::function<void(HttpResponse)>& respond) {
    if (request.method != "POST") return respond(refuse(405, Refusal::BadMethod, "POST only"));
    const auto params = parseQuery(query);
    if (!params) return respond(refuse(400, Refusal::BadQuery, "malformed query"));
    const auto a = params->find("a");
    const auto t = params->find("t");
    const AppSettings* app = a == params->end() ? nullptr : settings.appForKey(a->second);
    if (!app) return respond(refuse(403, Refusal::UnknownApiKey, "unknown API key"));
    const int64_t topic = t == params->end() ? -1 : strictInt(t->second, 0, 99999).value_or(-1);
    const double now = clock();
    const auto started = Clock::now();
    const auto stored = [this, respond, started](std::optional<std::pair<int32_t, int32_t>> board) {
        return [this, respond, started, board](WriteResult result) {
            metrics.storageWrite().observe(std::chrono::duration<double>(Clock::now() - started).count());
            HttpResponse r;
            if (result == WriteResult::Failed) {
                r.status = 503;
                r.body = "storage unavailable\n";
                return respond(std::move(r));
            }
            if (result == WriteResult::Stored && board) invalidate(board->first, board->second);
            r.body = "1";
            respond(std::move(r));
        };
    };
    if (topic == 3005) {
        ScoreCheck check = checkScore(request.body, *app, now);
        if (!check.score)
            return respond(refuse(check.refusal == Refusal::BadHash ? 403 : 400, check.refusal, check.reason));
        const auto board = std::make_pair(check.score->game, check.score->mode);
        storage.insertScore(std::move(*check.score), stored(board));
        return;
    }
    if (topic == 5004) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(request.body.data());
        TrackingCheck check = checkTracking(std::span<const uint8_t>(bytes, request.body.size()), *app, now);
        if (!check.record) return respond(refuse(400, check.refusal, check.reason));
        storage.insertTracking(std::move(*check.record), stored(std::nullopt));
        return;
    }
    respond(refuse(400, Refusal::UnknownTopic, "unknown topic"));
}

HttpResponse Service::Impl::board(std::string_view query) {
    const auto params = parseQuery(query);
    if (!params) return boardRefusal(Refusal::BadQuery, 1, "malformed query");
    const auto get = [&](const char* key) -> std::optional<std::string> {
        const auto it = params->find(key);
        if (it == params->end()) return std::nullopt;
        return it->second;
    };
    const auto t = get("t");
    if (!t || (*t != "w" && *t != "a")) return boardRefusal(Refusal::BadQuery, 1, "t must be w or a");
    const auto g = get("g");
    const auto game = g ? strictInt(*g, 0, 2147483647) : std::nullopt;
    if (!game) return boardRefusal(Refusal::BadQuery, 1, "g must be a game id");
    const auto m = get("m");
    const auto mode = m ? strictInt(*m, 0, 2147483647) : std::nullopt;
    if (!mode) return boardRefusal(Refusal::BadQuery, 1, "m must be a mode");
    const auto d = get("d");
    const auto weeksBack = d ? strictInt(*d, 0, 52) : std::optional<int64_t>(0);
    if (!weeksBack) return boardRefusal(Refusal::BadQuery, 1, "d must be 0 to 52");
    for (const auto& [key, value] : *params) {
        if (key != "t" && key != "g" && key != "m" && key != "d")
            return boardRefusal(Refusal::BadQuery, 1, "unknown key " + key);
    }
    if (!knownGame(static_cast<int32_t>(*game))) return boardRefusal(Refusal::UnknownGame, 2, "unknown game");
    if (!knownMode(static_cast<int32_t>(*game), static_cast<int32_t>(*mode))) {
        return boardRefusal(Refusal::UnknownMode, 3, "unknown mode");
    }

    const double now = clock();
    const BoardKey key{(*t)[0], static_cast<int32_t>(*game), static_cast<int32_t>(*mode),
                       static_cast<int32_t>(*weeksBack)};
    const int32_t week = isoWeekKeyBack(now, key.weeksBack);
    const auto maxAge = std::chrono::milliseconds(settings.boardMaxAgeMs);
    uint64_t generation = 0;
    {
        std::shared_lock lock(cacheMutex);
        const auto it = cache.find(key);
        if (it != cache.end() && (key.type == 'a' || it->second->week == week) &&
            (maxAge.count() == 0 || Clock::now() - it->second->made < maxAge)) {
            metrics.countBoardCache(true);
            HttpResponse r;
            r.contentType = "application/json";
            r.body = it->second->json;
            return r;
        }
        const auto gen = generations.find({key.game, key.mode});
        generation = gen == generations.end() ? 0 : gen->second;
    }
    metrics.countBoardCache(false);
    BoardQuery q{.game = key.game, .mode = key.mode, .week = std::nullopt, .limit = settings.boardSize};
    if (key.type == 'w') q.week = week;
    std::vector<BoardRow> rows;
    const auto started = Clock::now();
    try {
        rows = storage.board(q);
    } catch (const StorageError& e) {
        logLine(std::string("board query failed: ") + e.what());
        HttpResponse r;
        r.status = 503;
        r.contentType = "application/json";
        r.body = boardErrorJson(9, "storage unavailable", now);
        return r;
    }
    metrics.storageRead().observe(std::chrono::duration<double>(Clock::now() - started).count());
    auto entry = std::make_shared<CachedBoard>();
    entry->week = week;
    entry->made = Clock::now();
    entry->json = boardJson(BoardHeader{key.game, key.mode, key.type, key.weeksBack, now}, rows);
    HttpResponse r;
    r.contentType = "application/json";
    r.body = entry->json;
    {
        std::unique_lock lock(cacheMutex);
        const auto gen = generations.find({key.game, key.mode});
        if ((gen == generations.end() ? 0 : gen->second) == generation) cache[key] = std::move(entry);
    }
    return r;
}

HttpResponse Service::Impl::stats(const HttpRequest& request) {
    if (settings.adminToken.empty()) return refuse(404, Refusal::NotFound, "stats are disabled (no admin_token)");
    if (!tokenMatches(request.authorization, settings.adminToken)) {
        return refuse(401, Refusal::Unauthorized, "a valid bearer token is needed");
    }
    StorageCounts c;
    try {
        c = storage.counts();
    } catch (const StorageError& e) {
        logLine(std::string("counts failed: ") + e.what());
        HttpResponse r;
        r.status = 503;
        r.body = "storage unavailable\n";
        return r;
    }
    nlohmann::json j = {{"installs", c.installs},      {"sessions", c.sessions}, {"updates", c.updates},
                        {"ad_sessions", c.adSessions}, {"scores", c.scores},     {"refused", metrics.refusedTotal()}};
    HttpResponse r;
    r.contentType = "application/json";
    r.body = j.dump();
    return r;
}

void Service::handle(Endpoint endpoint, HttpRequest request, Responder respond) {
    Impl& s = *impl_;
    const auto started = Clock::now();
    const std::string_view target = request.target;
    const size_t q = target.find('?');
    const std::string path(target.substr(0, q));
    const std::string query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    Route route = Route::Other;
    if (path == "/msg.q" && endpoint == Endpoint::Message)
        route = Route::Message;
    else if (path == "/l.get" && endpoint == Endpoint::Score)
        route = Route::Board;
    else if (path == "/healthz" || path == "/readyz")
        route = Route::Health;
    else if (path == "/metrics")
        route = Route::Metrics;
    else if (path == "/stats")
        route = Route::Stats;

    auto finish = [&s, endpoint, route, started, respond = std::move(respond)](HttpResponse r) {
        s.metrics.countRequest(static_cast<int>(endpoint), route, r.status);
        s.metrics.requestLatency(route).observe(std::chrono::duration<double>(Clock::now() - started).count());
        respond(std::move(r));
    };
    const auto plain = [](std::string body, std::string type = "text/plain; charset=utf-8") {
        HttpResponse r;
        r.body = std::move(body);
        r.contentType = std::move(type);
        return r;
    };
    if (route != Route::Message && route != Route::Other && request.method != "GET")
        return finish(s.refuse(405, Refusal::BadMethod, "GET only"));
    switch (route) {
        case Route::Message: return s.message(request, query, finish);
        case Route::Board: return finish(s.board(query));
        case Route::Health:
            // /healthz: the process serves. /readyz: it can also store, so a load balancer sends
            // it traffic; 503 while its database is unreachable.
            if (path == "/readyz" && !s.storage.reachable()) {
                HttpResponse r = plain("storage unreachable\n");
                r.status = 503;
                return finish(std::move(r));
            }
            return finish(plain(path == "/readyz" ? "ready\n" : "ok\n"));
        case Route::Metrics: return finish(plain(s.metrics.text(), "text/plain; version=0.0.4"));
        case Route::Stats: return finish(s.stats(request));
        default: return finish(s.refuse(404, Refusal::NotFound, "not found"));
    }
}

}  // namespace driftace::server
