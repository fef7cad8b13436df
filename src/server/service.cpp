#include "server/service.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "server/console.h"
#include "server/rate_limit.h"
#include "server/records.h"

namespace driftace::server {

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

constexpr size_t kRefusalKinds = static_cast<size_t>(Refusal::Count);
enum StorageFailure : size_t { WriteFailure, BoardFailure, CountsFailure, ProbeFailure, kStorageFailureKinds };
constexpr std::array<std::string_view, kStorageFailureKinds> kStorageFailureNames = {"write", "board query", "counts",
                                                                                     "probe"};

double steadySeconds() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

}  // namespace

struct Service::Impl {
    const ServerSettings& settings;
    Storage& storage;
    std::function<double()> clock;
    AdminStore* admin;
    Metrics metrics;

    TokenBuckets postsByAddress;
    TokenBuckets postsByInstall;
    FoldedLog<kRefusalKinds> refusalLog{LogLevel::Info};
    FoldedLog<kStorageFailureKinds> storageLog{LogLevel::Error};

    // Refusals counted since the store last took them; the total it holds.
    std::array<std::atomic<int64_t>, kRefusalKinds> unstoredRefusals{};
    std::atomic<int64_t> storedRefusals{0};
    std::atomic<bool> storeAnswers{true};
    std::atomic<double> lastWriteFailure{-1e18};  // steady seconds

    std::mutex accessMutex;
    std::FILE* accessLog = nullptr;
    bool ownAccessLog = false;

    // Work that may take a while (console queries, /stats) runs here, not on the I/O threads.
    std::mutex jobsMutex;
    std::condition_variable jobsReady;
    std::deque<std::function<void()>> jobs;
    bool stopping = false;
    std::condition_variable housekeepingWake;
    std::thread worker;
    std::thread housekeeper;
    std::unique_ptr<Console> console;

    std::shared_mutex cacheMutex;
    std::map<BoardKey, std::shared_ptr<const CachedBoard>> cache;
    // Bumped by every stored score of a game and mode; a board computed across a bump is not cached.
    std::map<std::pair<int32_t, int32_t>, uint64_t> generations;

    Impl(const ServerSettings& s, Storage& st, std::function<double()> c, AdminStore* a)
        : settings(s),
          storage(st),
          clock(c ? std::move(c)
                  : [] {
                        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                            .count();
                    }),
          admin(a),
          postsByAddress(s.postRatePerIp, s.postBurstPerIp),
          postsByInstall(s.postRatePerInstall, s.postBurstPerInstall) {
        if (settings.accessLog == "-") {
            accessLog = stderr;
        } else if (!settings.accessLog.empty()) {
            accessLog = std::fopen(settings.accessLog.c_str(), "ae");
            if (!accessLog) throw std::runtime_error("cannot open the access log " + settings.accessLog);
            ownAccessLog = true;
        }
        if (admin) {
            try {
                int64_t total = 0;
                for (const auto& r : admin->refusals(0)) total += r.count;
                storedRefusals = total;
            } catch (const StorageError& e) {
                storageFailed(ProbeFailure, e.what());
            }
        }
        worker = std::thread([this] { workLoop(); });
        housekeeper = std::thread([this] { housekeepingLoop(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(jobsMutex);
            stopping = true;
        }
        jobsReady.notify_all();
        housekeepingWake.notify_all();
        worker.join();
        housekeeper.join();
        storeRefusals();
        refusalLog.flush("refused", refusalNames(), true);
        storageLog.flush("storage failure", kStorageFailureNames, true);
        if (accessLog) std::fflush(accessLog);
        if (ownAccessLog) std::fclose(accessLog);
    }

    void later(std::function<void()> job) {
        {
            std::lock_guard lock(jobsMutex);
            jobs.push_back(std::move(job));
        }
        jobsReady.notify_one();
    }

    void workLoop() {
        std::unique_lock lock(jobsMutex);
        for (;;) {
            jobsReady.wait(lock, [&] { return stopping || !jobs.empty(); });
            if (jobs.empty()) return;
            auto job = std::move(jobs.front());
            jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    // Once a second: pending log lines, the store's probe; every ten: the refusal counts to the
    // store, and buckets that refilled go.
    void housekeepingLoop() {
        std::unique_lock lock(jobsMutex);
        for (int tick = 1;; ++tick) {
            if (housekeepingWake.wait_for(lock, std::chrono::seconds(1), [&] { return stopping; })) return;
            lock.unlock();
            refusalLog.flush("refused", refusalNames());
            storageLog.flush("storage failure", kStorageFailureNames);
            probe();
            if (tick % 10 == 0) {
                storeRefusals();
                postsByAddress.sweep(steadySeconds());
                postsByInstall.sweep(steadySeconds());
            }
            if (accessLog) {
                std::lock_guard access(accessMutex);
                std::fflush(accessLog);
            }
            lock.lock();
        }
    }

    void probe() {
        if (!admin) return;
        try {
            admin->ping();
            storeAnswers = true;
        } catch (const StorageError& e) {
            storeAnswers = false;
            storageFailed(ProbeFailure, e.what());
        }
    }

    void storeRefusals() {
        if (!admin) return;
        std::vector<RefusalCount> counts;
        const int64_t day = static_cast<int64_t>(std::floor(clock() / 86400.0));
        for (size_t i = 0; i < kRefusalKinds; ++i) {
            if (const int64_t n = unstoredRefusals[i].exchange(0)) {
                counts.push_back({day, std::string(refusalName(static_cast<Refusal>(i))), n});
            }
        }
        if (counts.empty()) return;
        try {
            admin->addRefusals(counts);
            for (const auto& c : counts) storedRefusals += c.count;
        } catch (const StorageError& e) {
            // Kept for the next attempt.
            for (const auto& c : counts) {
                for (size_t i = 0; i < kRefusalKinds; ++i) {
                    if (refusalName(static_cast<Refusal>(i)) == c.reason) unstoredRefusals[i] += c.count;
                }
            }
            storageFailed(WriteFailure, e.what());
        }
    }

    static const std::array<std::string_view, kRefusalKinds>& refusalNames() {
        static const auto names = [] {
            std::array<std::string_view, kRefusalKinds> n{};
            for (size_t i = 0; i < kRefusalKinds; ++i) n[i] = refusalName(static_cast<Refusal>(i));
            return n;
        }();
        return names;
    }

    void countRefusal(Refusal reason, std::string_view detail) {
        metrics.countRefusal(reason);
        unstoredRefusals[static_cast<size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
        refusalLog.count(static_cast<size_t>(reason), "refused", refusalName(reason), detail);
    }

    void storageFailed(StorageFailure kind, std::string_view detail) {
        if (kind == WriteFailure) lastWriteFailure = steadySeconds();
        storageLog.count(kind, "storage failure", kStorageFailureNames[kind], detail);
    }

    int64_t refusedTotal() const {
        if (!admin) return static_cast<int64_t>(metrics.refusedTotal());
        int64_t total = storedRefusals.load();
        for (const auto& n : unstoredRefusals) total += n.load(std::memory_order_relaxed);
        return total;
    }

    // The engine's own view (a PostgreSQL engine probes its cluster twice a second) goes first: it
    // also sees a database that is gone while no write is tried, which a load balancer needs.
    bool ready() const {
        return storage.reachable() && storeAnswers && steadySeconds() - lastWriteFailure.load() > 5.0;
    }

    void access(Endpoint endpoint, const HttpRequest& request, std::string_view path, int status, size_t bytes,
                double seconds) {
        if (!accessLog) return;
        const std::time_t t = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
        static constexpr const char* kEndpoints[] = {"message", "score", "admin"};
        // The path only: queries carry the API key and names.
        std::string clean;
        for (char c : path.substr(0, 200)) clean += (c > ' ' && c < 127 && c != '"') ? c : '?';
        std::lock_guard lock(accessMutex);
        std::fprintf(accessLog, "%s %s %s %s %s %d %zu %.1fms\n", stamp, request.remoteAddress.c_str(),
                     kEndpoints[static_cast<int>(endpoint)], request.method.substr(0, 16).c_str(), clean.c_str(),
                     status, bytes, seconds * 1000);
    }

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
        countRefusal(reason, message);
        HttpResponse r;
        r.status = status;
        r.body = std::move(message) + "\n";
        return r;
    }

    HttpResponse boardRefusal(Refusal reason, int err, const std::string& message) {
        countRefusal(reason, message);
        HttpResponse r;
        r.status = 400;
        r.contentType = "application/json";
        r.body = boardErrorJson(err, message, clock());
        return r;
    }

    HttpResponse tooMany(Refusal reason, double wait) {
        HttpResponse r = refuse(429, reason, "too many posts; retry later");
        r.headers.emplace_back("Retry-After", std::to_string(std::max<long long>(1, std::llround(std::ceil(wait)))));
        return r;
    }

    void message(HttpRequest& request, std::string_view query, const std::function<void(HttpResponse)>& respond);
    HttpResponse board(std::string_view query);
    HttpResponse stats(const HttpRequest& request);
};

Service::Service(const ServerSettings& settings, Storage& storage, std::function<double()> clock, AdminStore* admin)
    : impl_(std::make_unique<Impl>(settings, storage, std::move(clock), admin)) {
    if (admin && !settings.adminToken.empty()) {
        impl_->console = std::make_unique<Console>(settings, storage, *admin, impl_->clock, [this] { dropBoards(); });
    }
}
Service::~Service() = default;

Metrics& Service::metrics() { return impl_->metrics; }
bool Service::ready() const { return impl_->ready(); }

void Service::dropBoards() {
    std::unique_lock lock(impl_->cacheMutex);
    for (auto& [board, generation] : impl_->generations) ++generation;
    // Boards computed before this moment must not be cached: a board key not seen yet starts at
    // generation 0, so every game and mode cached gets a generation entry.
    for (const auto& [key, entry] : impl_->cache) ++impl_->generations[{key.game, key.mode}];
    impl_->cache.clear();
}

void Service::refusedEarly(Endpoint endpoint, const std::string& reason) {
    Refusal r = Refusal::BadRequest;
    int status = 400;
    if (reason == "too_large") r = Refusal::TooLarge, status = 413;
    if (reason == "truncated") r = Refusal::Truncated;
    if (reason == "timeout") r = Refusal::Timeout;
    if (reason == "bad_transfer_encoding") r = Refusal::BadTransferEncoding, status = 501;
    if (reason == "missing_host") r = Refusal::MissingHost;
    const bool connection = reason == "connection_limit" || reason == "address_connection_limit" || reason == "fd_limit";
    if (reason == "connection_limit") r = Refusal::ConnectionLimit;
    if (reason == "address_connection_limit") r = Refusal::AddressConnectionLimit;
    if (reason == "fd_limit") r = Refusal::FdLimit;
    impl_->countRefusal(r, "");
    if (!connection) impl_->metrics.countRequest(static_cast<int>(endpoint), Route::Other, status);
}

void Service::Impl::message(HttpRequest& request, std::string_view query,
                            const std::function<void(HttpResponse)>& respond) {
    if (request.method != "POST") return respond(refuse(405, Refusal::BadMethod, "POST only"));
    // Before any decryption or hashing: a flood from one address costs a map lookup a post.
    if (const double wait = postsByAddress.take(request.remoteAddress, steadySeconds()); wait > 0) {
        return respond(tooMany(Refusal::RateLimitedAddress, wait));
    }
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
                storageFailed(WriteFailure, "a write was not stored");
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
        if (const double wait = postsByInstall.take(check.score->installUid, steadySeconds()); wait > 0) {
            return respond(tooMany(Refusal::RateLimitedInstall, wait));
        }
        const auto board = std::make_pair(check.score->game, check.score->mode);
        storage.insertScore(std::move(*check.score), stored(board));
        return;
    }
    if (topic == 5004) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(request.body.data());
        TrackingCheck check = checkTracking(std::span<const uint8_t>(bytes, request.body.size()), *app, now);
        if (!check.record) return respond(refuse(400, check.refusal, check.reason));
        if (const double wait = postsByInstall.take(check.record->installUid, steadySeconds()); wait > 0) {
            return respond(tooMany(Refusal::RateLimitedInstall, wait));
        }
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
        storageFailed(BoardFailure, e.what());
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
        storageFailed(CountsFailure, e.what());
        HttpResponse r;
        r.status = 503;
        r.body = "storage unavailable\n";
        return r;
    }
    nlohmann::json j = {{"installs", c.installs},      {"sessions", c.sessions}, {"updates", c.updates},
                        {"ad_sessions", c.adSessions}, {"scores", c.scores},     {"refused", refusedTotal()}};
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
    const bool admin = endpoint == Endpoint::Admin;
    Route route = Route::Other;
    if (path == "/msg.q" && endpoint == Endpoint::Message)
        route = Route::Message;
    else if (path == "/l.get" && endpoint == Endpoint::Score)
        route = Route::Board;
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

    auto finish = [&s, endpoint, route, started, path, request = HttpRequest{request.method, {}, {}, {},
                                                                              request.remoteAddress, {}},
                   respond = std::move(respond)](HttpResponse r) {
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        s.metrics.countRequest(static_cast<int>(endpoint), route, r.status);
        s.metrics.requestLatency(route).observe(seconds);
        s.access(endpoint, request, path, r.status, r.body.size(), seconds);
        respond(std::move(r));
    };
    const auto plain = [](std::string body, std::string type = "text/plain; charset=utf-8") {
        HttpResponse r;
        r.body = std::move(body);
        r.contentType = std::move(type);
        return r;
    };
    if (route != Route::Message && route != Route::Other && route != Route::Console && request.method != "GET")
        return finish(s.refuse(405, Refusal::BadMethod, "GET only"));
    switch (route) {
        case Route::Message: return s.message(request, query, finish);
        case Route::Board: return finish(s.board(query));
        case Route::Health: return finish(plain("ok\n"));
        case Route::Ready: {
            if (s.ready()) return finish(plain("ready\n"));
            HttpResponse r = plain("storage unavailable\n");
            r.status = 503;
            return finish(std::move(r));
        }
        case Route::Metrics: return finish(plain(s.metrics.text(), "text/plain; version=0.0.4"));
        case Route::Stats:
            return s.later([&s, request = std::move(request), finish = std::move(finish)]() mutable {
                finish(s.stats(request));
            });
        case Route::Console: {
            if (!s.console) return finish(s.refuse(404, Refusal::NotFound, "the console is off (no admin_token)"));
            // Pages come at once; the API's queries run off the I/O threads.
            if (!path.starts_with("/console/api/")) return finish(s.console->page(path));
            return s.later([&s, path, query, request = std::move(request), finish = std::move(finish)]() mutable {
                HttpResponse r = s.console->api(path, query, request);
                if (r.status == 401) s.countRefusal(Refusal::Unauthorized, "console");
                finish(std::move(r));
            });
        }
        default: return finish(s.refuse(404, Refusal::NotFound, "not found"));
    }
}

}  // namespace driftace::server
