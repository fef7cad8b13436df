/*
 * Answers the server's HTTP requests. handle picks the route and wraps the responder so that
 * metrics and the access log see the outcome, then passes on to message, board, seeds, stats or
 * the console. Posts are answered from a storage callback or by the run checker, and stored scores
 * are merged into the cached boards. A board read is served from the cache or joins the waiters of
 * the one query that rebuilds it. Slow operator work and the periodic chores have a thread each.
 * cacheMutex guards the board cache, opsMutex the job queue and its stop flag.
 */
#include "server/service.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <deque>
#include <iostream>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <set>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "server/access_log.h"
#include "server/address_group.h"
#include "server/board_cache.h"
#include "server/board_workers.h"
#include "server/console.h"
#include "server/limits.h"
#include "server/log_fold.h"
#include "server/refusal_book.h"
#include "server/routing.h"
#include "server/records.h"
#include "server/removals.h"
#include "server/run_checks.h"
#include "wire/seed_grant.h"

namespace driftace::server {

namespace {

using Clock = std::chrono::steady_clock;

HttpResponse jsonResponse(std::string body, int status = 200) {
    HttpResponse r;
    r.status = status;
    r.contentType = "application/json";
    r.body = std::move(body);
    return r;
}

// Threads for board queries, so that the I/O threads never wait for storage.
constexpr int kBoardWorkers = 4;

// The values index kStorageFailureNames and the counters of storageLog, so the names must keep the
// same order. kStorageFailureKinds is the number of kinds because it comes last: a new kind goes
// before it, together with its name.
enum StorageFailure : size_t { WriteFailure, BoardFailure, CountsFailure, ProbeFailure, kStorageFailureKinds };
constexpr std::array<std::string_view, kStorageFailureKinds> kStorageFailureNames = {"write", "board query", "counts",
                                                                                     "probe"};

}  // namespace

// Members are destroyed in reverse order, so what the threads and callbacks use has to be declared
// before their owners. Settings, storage and the admin store are only referred to and must outlive
// the service.
struct Service::Impl {
    const ServerSettings& settings;
    Storage& storage;
    std::function<double()> clock;
    AdminStore* admin;
    Metrics metrics;

    PostLimits limits;
    RefusalBook refusals;
    FoldedLog<kStorageFailureKinds> storageLog{LogLevel::Error};

    std::atomic<bool> storeAnswers{true};
    // The store's folder (SQLite), which must take a new file for the server to be ready.
    std::mutex writableMutex;
    std::filesystem::path writableFolder;
    std::atomic<bool> folderWritable{true};
    // Starts so far in the past that the five-second test in ready passes when no write has failed
    // yet.
    std::atomic<double> lastWriteFailure{-1e18};  // steady seconds

    // Installs and names taken off the boards: their new scores do not go into cached boards.
    RemovalLists removals;

    AccessLog accessLog;

    // The operator's work that may take a while (console queries, /stats) and the once-a-second
    // chores run on threads of their own, not on the I/O threads nor the board workers.
    std::mutex opsMutex;
    std::condition_variable opsReady;
    std::condition_variable opsStop;  // wakes the chores early, to end
    std::deque<std::function<void()>> opsJobs;
    bool opsStopping = false;
    std::thread opsWorker;
    std::thread opsKeeper;
    std::unique_ptr<Console> console;

    // Shared by the reads that find their board fresh (nearly all), exclusive for every change.
    std::shared_mutex cacheMutex;
    // While a slot's `building` is set, one query is under way: `waiters` holds the readers it
    // will answer and `during` the scores stored meanwhile. `epoch` goes up with each drop, which
    // tells a running query that its result may be out of date. A board in the cache is replaced
    // rather than changed, because readers hold it by shared_ptr without the lock.
    std::map<BoardKey, BoardSlot> cache;

    BoardWorkers boardWork;

    // An empty clock means system time in Unix seconds. The stored refusals and the removal lists
    // are read before the threads start. If the store fails here the service starts all the same,
    // and chores reads the removal lists again later.
    Impl(const ServerSettings& s, Storage& st, std::function<double()> c, AdminStore* a)
        : settings(s),
          storage(st),
          clock(c ? std::move(c)
                  : [] {
                        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
                            .count();
                    }),
          admin(a),
          limits(s),
          accessLog(s.accessLog) {
        if (admin) {
            try {
                refusals.loadStored(*admin);
            } catch (const StorageError& e) {
                storageFailed(ProbeFailure, e.what());
            }
            loadRemovals();
        }
        boardWork.start(kBoardWorkers);
        if (settings.retentionDays > 0) boardWork.startChore([this] { housekeepingLoop(); });
        opsWorker = std::thread([this] { opsLoop(); });
        opsKeeper = std::thread([this] { chores(); });
    }
    // The order counts. The checker goes while the cache and the ops threads still work, then the
    // board threads stop, then the two ops threads end, opsLoop after emptying its queue. Only
    // after the join are the last refusal counts and folded log lines written, so they include
    // what those threads added.
    ~Impl() {
        checker.reset();  // its last verdicts still reach the boards
        stopBoardWork();
        {
            std::lock_guard lock(opsMutex);
            opsStopping = true;
        }
        opsReady.notify_all();
        opsStop.notify_all();
        opsWorker.join();
        opsKeeper.join();
        storeRefusals();
        refusals.flushLog(true);
        storageLog.flush("storage failure", kStorageFailureNames, true);
        flushFoldedLines(true);
    }

    void later(std::function<void()> job) {
        {
            std::lock_guard lock(opsMutex);
            opsJobs.push_back(std::move(job));
        }
        opsReady.notify_one();
    }

    void opsLoop() {
        std::unique_lock lock(opsMutex);
        for (;;) {
            opsReady.wait(lock, [&] { return opsStopping || !opsJobs.empty(); });
            if (opsJobs.empty()) return;
            auto job = std::move(opsJobs.front());
            opsJobs.pop_front();
            lock.unlock();
            job();
            // Destroys the job's captures, such as a request and its responder, while the mutex is
            // free. Otherwise they would go at the end of the loop body, with the mutex held.
            job = nullptr;
            lock.lock();
        }
    }

    // Once a second: pending log lines, the store's probe; every ten: the refusal counts to the
    // store, the removed installs and names again (another process may have changed them), and
    // buckets that refilled go.
    void chores() {
        std::unique_lock lock(opsMutex);
        for (int tick = 1;; ++tick) {
            // The wait gives up the mutex, and it is unlocked by hand for the work below, so that
            // later can queue jobs while a slow store holds up the chores.
            if (opsStop.wait_for(lock, std::chrono::seconds(1), [&] { return opsStopping; })) return;
            lock.unlock();
            refusals.flushLog();
            storageLog.flush("storage failure", kStorageFailureNames);
            flushFoldedLines();
            probe();
            if (tick % 10 == 0) {
                storeRefusals();
                loadRemovals();
                limits.sweep(steadySeconds());
            }
            accessLog.flush();
            lock.lock();
        }
    }

    void loadRemovals() {
        if (!admin) return;
        try {
            removals.load(*admin);
        } catch (const StorageError& e) {
            storageFailed(ProbeFailure, e.what());
        }
    }
    bool removedFromBoards(const StoredScore& score) { return removals.covers(score); }

    // Tests the folder by creating, writing and removing a real file. The path is copied under its
    // mutex first, so that watchWritable does not wait for the disk.
    void probeFolder() {
        std::filesystem::path folder;
        {
            std::lock_guard lock(writableMutex);
            folder = writableFolder;
        }
        if (folder.empty()) return;
        const std::filesystem::path file = folder / ".driftace-ready-probe";
        std::FILE* f = std::fopen(file.c_str(), "we");
        bool ok = f != nullptr && std::fputc('1', f) != EOF;
        // The byte may have sat in the stream's buffer until now, so a full disk can first show in
        // fclose. The call stands first in the condition so that the file is closed even when the
        // write had failed.
        if (f) ok = std::fclose(f) == 0 && ok;
        std::error_code ec;
        std::filesystem::remove(file, ec);
        // exchange returns the former state, so a line is logged when the state changes and not on
        // each probe while the folder stays broken.
        const bool was = folderWritable.exchange(ok);
        if (was && !ok) {
            logAt(LogLevel::Error, "the data folder " + folder.string() + " cannot be written: not ready");
        } else if (!was && ok) {
            logLine("the data folder " + folder.string() + " can be written again: ready");
        }
    }

    void probe() {
        probeFolder();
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
        try {
            refusals.store(*admin, static_cast<int64_t>(std::floor(clock() / 86400.0)));
        } catch (const StorageError& e) {
            storageFailed(WriteFailure, e.what());
        }
    }

    void countRefusal(Refusal reason, std::string_view detail) {
        metrics.countRefusal(reason);
        refusals.count(reason, detail);
    }

    void storageFailed(StorageFailure kind, std::string_view detail) {
        // A write failure also holds ready at false for five seconds, while a failed board query
        // or count is only logged. Refusal counts that could not be stored and failed retention
        // pruning pass WriteFailure, so they hold it back as well.
        if (kind == WriteFailure) lastWriteFailure = steadySeconds();
        storageLog.count(kind, "storage failure", kStorageFailureNames[kind], detail);
    }

    int64_t refusedTotal() const {
        // With an admin store the book's total is used, since it loaded the stored counts at the
        // start; the metrics know only this process.
        if (!admin) return static_cast<int64_t>(metrics.refusedTotal());
        return refusals.total();
    }

    // The engine's own view (a PostgreSQL engine probes its cluster twice a second) goes first: it
    // also sees a database that is gone while no write is tried, which a load balancer needs.
    bool ready() const {
        // A write that failed at second 100 keeps this false until just after second 105, even if
        // the next write succeeds.
        return storage.reachable() && storeAnswers && folderWritable && steadySeconds() - lastWriteFailure.load() > 5.0;
    }

    HttpResponse tooMany(Refusal reason, double wait) {
        HttpResponse r = refuse(429, reason, "too many posts; retry later");
        // Rounded up to whole seconds and at least 1: a wait of 2.3 becomes 3 and one of 0.2
        // becomes 1, so a client that obeys does not come back too early.
        r.headers.emplace_back("Retry-After", std::to_string(std::max<long long>(1, std::llround(std::ceil(wait)))));
        return r;
    }

    // Once a day, tracking records older than the retention time lose their device identifier and
    // location, in small steps with pauses between them so that posts never queue behind it.
    void housekeepingLoop() {
        constexpr int kStep = 500;
        const auto pause = [&](std::chrono::milliseconds d) { return boardWork.pause(d); };
        if (!pause(std::chrono::seconds(10))) return;  // let the server settle first
        for (;;) {
            const double before = clock() - settings.retentionDays * 86400.0;
            int64_t total = 0;
            try {
                // A full step means that more may be left, a shorter one ends the pass: 1200 old
                // records take steps of 500, 500 and 200. When pause returns false the whole loop
                // ends, in the middle of a pass too.
                for (int64_t n = kStep; n == kStep;) {
                    n = storage.pruneTracking(before, kStep);
                    total += n;
                    if (n == kStep && !pause(std::chrono::milliseconds(100))) return;
                }
                if (total > 0) {
                    logLine("retention: removed device identifiers and locations from " + std::to_string(total) +
                            " tracking records older than " + std::to_string(settings.retentionDays) + " days");
                }
            } catch (const StorageError& e) {
                storageFailed(WriteFailure, std::string("retention pruning: ") + e.what());
            }
            if (!pause(std::chrono::hours(24))) return;
        }
    }

    void stopBoardWork() { boardWork.stop(); }

    bool knownGame(int32_t game) const {
        for (const auto& app : settings.apps) {
            for (int32_t g : app.games) {
                if (g == game) return true;
            }
        }
        return false;
    }
    // A mode counts only within an app that has the game. Several apps may list the same game, so
    // the search goes on after one that lacks the mode.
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

    // The range of cached boards of one game and mode.
    template <typename Visit>
    void forBoards(int32_t game, int32_t mode, Visit&& visit) {
        // Starts at the smallest key of this game and mode ('\0' sorts before 'a' and 'w') and
        // ends at the first key of another. This needs BoardKey to be ordered by game and mode
        // first. Callers hold cacheMutex exclusively, since they change the slots.
        for (auto it = cache.lower_bound(BoardKey{game, mode, '\0', 0});
             it != cache.end() && it->first.game == game && it->first.mode == mode; ++it) {
            visit(it->first, it->second);
        }
    }

    // A stored score goes into the cached boards it belongs to instead of dropping them.
    void scoreStored(const StoredScore& score) {
        if (removedFromBoards(score)) return;
        std::lock_guard lock(cacheMutex);
        forBoards(score.game, score.mode, [&](const BoardKey& key, BoardSlot& slot) {
            // The running query may have read the table before this score was written, so
            // buildBoard applies it afterwards. This stands before the tests below because a slot
            // being built may have no board yet.
            if (slot.building) slot.during.push_back(score);
            if (!slot.board || (key.type == 'w' && slot.board->week != score.week)) return;
            const auto limit = static_cast<size_t>(std::max(0, settings.boardSize));
            // Most scores miss a full board: that check copies nothing.
            if (!scoreChange(slot.board->rows, limit, boardRowOf(score))) return;
            auto rows = slot.board->rows;
            applyScore(rows, limit, score);
            // Readers may hold the old board outside the lock, so the change goes into a new one.
            // Its json stays empty, which makes text render it on the next read. `made` is carried
            // over, so that a stream of posts cannot keep a board from ageing.
            auto updated = std::make_shared<CachedBoard>();
            updated->week = slot.board->week;
            updated->made = slot.board->made;
            updated->rows = std::move(rows);
            slot.board = std::move(updated);
        });
    }

    // Forgets the boards of a game and mode (their rows changed other than by a new score).
    void invalidate(int32_t game, int32_t mode) {
        std::lock_guard lock(cacheMutex);
        forBoards(game, mode, [](const BoardKey&, BoardSlot& slot) {
            slot.board.reset();
            slot.during.clear();
            // A query under way may have read the rows as they were before the change. buildBoard
            // sees the different number and answers its waiters without caching the board.
            // `building` is left alone, since that query still clears it.
            ++slot.epoch;
        });
    }

    std::string render(const BoardKey& key, const CachedBoard& board) {
        return boardJson(BoardHeader{key.game, key.mode, key.type, key.weeksBack, clock()}, board.rows);
    }
    // The board's text, rendering (once) a board that a post changed.
    std::string text(const BoardKey& key, std::shared_ptr<const CachedBoard> board) {
        if (!board->json.empty()) return board->json;
        // Rendering works on a private copy without the lock. The copy enters the cache only if
        // the slot still holds the board it came from; a score stored meanwhile may have put a
        // newer one there, which must not be overwritten.
        auto rendered = std::make_shared<CachedBoard>(*board);
        rendered->json = render(key, *rendered);
        std::string json = rendered->json;
        std::lock_guard lock(cacheMutex);
        auto& slot = cache[key];
        if (slot.board == board) slot.board = std::move(rendered);
        return json;
    }

    void buildBoard(const BoardKey& key, int32_t week);

    HttpResponse refuse(int status, Refusal reason, std::string message) {
        countRefusal(reason, message);
        HttpResponse r;
        r.status = status;
        r.body = std::move(message) + "\n";
        return r;
    }

    // Board errors are JSON with a number: 1 for a bad query, 2 for an unknown game and 3 for an
    // unknown mode. buildBoard uses 9 when the storage fails.
    HttpResponse boardRefusal(Refusal reason, int err, const std::string& message) {
        countRefusal(reason, message);
        HttpResponse r;
        r.status = 400;
        r.contentType = "application/json";
        r.body = boardErrorJson(err, message, clock());
        return r;
    }

    void message(HttpRequest& request, std::string_view query, const std::function<void(HttpResponse)>& respond);
    void board(std::string_view query, const std::function<void(HttpResponse)>& respond);
    HttpResponse seeds(const HttpRequest& request, std::string_view query);
    HttpResponse stats(const HttpRequest& request);
    // Marks the rows of a board whose runs replayed, for apps that check runs.
    void markChecked(const BoardKey& key, int32_t week, std::vector<BoardRow>& rows);

    // Last, so that it goes first: its threads reach the cache and the storage.
    std::unique_ptr<RunChecker> checker;
};

// The checker and the console are made once Impl exists, because their callbacks reach into it;
// behind the unique_ptr its address stays the same for them. The checker comes first, since the
// console is given the run checks only when there is one.
Service::Service(const ServerSettings& settings, Storage& storage, std::function<double()> clock, AdminStore* admin,
                 RunCheckStore* checks)
    : impl_(std::make_unique<Impl>(settings, storage, std::move(clock), admin)) {
    if (checks && settings.checksRuns()) {
        Impl& s = *impl_;
        impl_->checker = std::make_unique<RunChecker>(
            settings, storage, *checks, impl_->clock,
            RunChecker::Hooks{.ranked = [&s](const StoredScore& score) { s.scoreStored(score); },
                              .marked = [&s](int32_t game, int32_t mode) { s.invalidate(game, mode); }});
    }
    if (admin && !settings.adminToken.empty()) {
        impl_->console = std::make_unique<Console>(
            settings, storage, *admin, impl_->clock, [this] { dropBoards(); },
            [this] { return impl_->refusedTotal(); });
        if (impl_->checker) impl_->console->setRunChecks(checks);
    }
}
Service::~Service() = default;

Metrics& Service::metrics() { return impl_->metrics; }
bool Service::ready() const { return impl_->ready(); }

void Service::reopenAccessLog() { impl_->accessLog.reopen(); }

void Service::watchWritable(std::filesystem::path folder) {
    {
        std::lock_guard lock(impl_->writableMutex);
        impl_->writableFolder = std::move(folder);
    }
    impl_->probeFolder();
}

void Service::dropBoards() {
    // The removal lists come first, so that a score stored after the drop is tested against the
    // current lists and not the old ones.
    impl_->loadRemovals();
    std::lock_guard lock(impl_->cacheMutex);
    for (auto& [key, slot] : impl_->cache) {
        slot.board.reset();
        slot.during.clear();
        ++slot.epoch;
    }
}

void Service::finishBoardWork() { impl_->stopBoardWork(); }

RunChecker* Service::runChecker() { return impl_->checker.get(); }

// Books a request that was turned away before handle saw it. A reason not listed here counts as a
// bad request with status 400. The three connection limits count as refusals but not as requests,
// while "too_large", for one, counts as both, with status 413.
void Service::refusedEarly(Endpoint endpoint, const std::string& reason) {
    Refusal r = Refusal::BadRequest;
    int status = 400;
    if (reason == "too_large") r = Refusal::TooLarge, status = 413;
    if (reason == "truncated") r = Refusal::Truncated;
    if (reason == "timeout") r = Refusal::Timeout;
    if (reason == "bad_transfer_encoding") r = Refusal::BadTransferEncoding, status = 501;
    if (reason == "missing_host") r = Refusal::MissingHost;
    if (reason == "bad_header") r = Refusal::BadHeader;
    if (reason == "header_too_large") r = Refusal::HeaderTooLarge, status = 431;
    const bool connection =
        reason == "connection_limit" || reason == "address_connection_limit" || reason == "fd_limit";
    if (reason == "connection_limit") r = Refusal::ConnectionLimit;
    if (reason == "address_connection_limit") r = Refusal::AddressConnectionLimit;
    if (reason == "fd_limit") r = Refusal::FdLimit;
    impl_->countRefusal(r, "");
    if (!connection) impl_->metrics.countRequest(static_cast<int>(endpoint), Route::Other, status);
}

// The checks run from cheap to costly, and a refusal ends the call with one respond. After them
// the reply comes from the callback of the storage or the checker, which may run after this
// function has returned, so the callbacks capture what they need by value.
void Service::Impl::message(HttpRequest& request, std::string_view query,
                            const std::function<void(HttpResponse)>& respond) {
    if (request.method != "POST") return respond(refuse(405, Refusal::BadMethod, "POST only"));
    // Before any decryption or hashing: a flood from one address costs a map lookup a post.
    if (const double wait = limits.postsByAddress.take(addressGroup(request.remoteAddress, settings.ipv6PrefixLength),
                                                 steadySeconds());
        wait > 0) {
        return respond(tooMany(Refusal::RateLimitedAddress, wait));
    }
    const auto params = parseQuery(query);
    if (!params) return respond(refuse(400, Refusal::BadQuery, "malformed query"));
    const auto a = params->find("a");
    const auto t = params->find("t");
    const AppSettings* app = a == params->end() ? nullptr : settings.appForKey(a->second);
    if (!app) return respond(refuse(403, Refusal::UnknownApiKey, "unknown API key"));
    // A missing topic, or one that is not a number from 0 to 99999, becomes -1. That matches
    // neither topic below and ends in the refusal at the bottom.
    const int64_t topic = t == params->end() ? -1 : strictInt(t->second, 0, 99999).value_or(-1);
    const double now = clock();
    const auto started = Clock::now();
    // Makes the callback that a write ends in. score is null for tracking records, which touch no
    // board. The cached boards take the score before the reply goes out, so a poster who reads a
    // board next sees it counted. A result other than Failed is answered with "1", but only Stored
    // changes the boards.
    const auto stored = [this, respond, started](std::shared_ptr<const StoredScore> score) {
        return [this, respond, started, score](WriteResult result) {
            metrics.storageWrite().observe(std::chrono::duration<double>(Clock::now() - started).count());
            HttpResponse r;
            if (result == WriteResult::Failed) {
                storageFailed(WriteFailure, "a write was not stored");
                r.status = 503;
                r.body = "storage unavailable\n";
                return respond(std::move(r));
            }
            if (result == WriteResult::Stored && score) scoreStored(*score);
            r.body = "1";
            respond(std::move(r));
        };
    };
    if (topic == 3005) {
        ScoreCheck check = checkScore(request.body, *app, now);
        if (!check.score)
            return respond(refuse(check.refusal == Refusal::BadHash ? 403 : 400, check.refusal, check.reason));
        // The install's bucket can only come here, because its uid is read from the post itself. A
        // post that failed the check does not spend from it.
        if (const double wait = limits.postsByInstall.take(check.score->installUid, steadySeconds()); wait > 0) {
            return respond(tooMany(Refusal::RateLimitedInstall, wait));
        }
        // From here the checker stores and ranks the score. Its callback only answers the poster
        // and does not call scoreStored: the cached boards change through the ranked and marked
        // hooks set in the Service constructor.
        if (checker && app->verify != VerifyMode::Off) {
            checker->post(*app, std::move(*check.score), std::move(check.runRecord),
                          [this, respond, started](bool ok) {
                              metrics.storageWrite().observe(
                                  std::chrono::duration<double>(Clock::now() - started).count());
                              HttpResponse r;
                              if (!ok) {
                                  storageFailed(WriteFailure, "a checked score was not stored");
                                  r.status = 503;
                                  r.body = "storage unavailable\n";
                                  return respond(std::move(r));
                              }
                              r.body = "1";
                              respond(std::move(r));
                          });
            return;
        }
        // The copy is made before the move: storage takes the score itself, while the callback
        // still needs one for the cached boards.
        auto score = std::make_shared<const StoredScore>(*check.score);
        storage.insertScore(std::move(*check.score), stored(std::move(score)));
        return;
    }
    if (topic == 5004) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(request.body.data());
        TrackingCheck check = checkTracking(std::span<const uint8_t>(bytes, request.body.size()), *app, now);
        if (!check.record) return respond(refuse(400, check.refusal, check.reason));
        if (const double wait = limits.postsByInstall.take(check.record->installUid, steadySeconds()); wait > 0) {
            return respond(tooMany(Refusal::RateLimitedInstall, wait));
        }
        storage.insertTracking(std::move(*check.record), stored(nullptr));
        return;
    }
    respond(refuse(400, Refusal::UnknownTopic, "unknown topic"));
}

void Service::Impl::board(std::string_view query, const std::function<void(HttpResponse)>& respond) {
    const auto params = parseQuery(query);
    if (!params) return respond(boardRefusal(Refusal::BadQuery, 1, "malformed query"));
    const auto get = [&](const char* key) -> std::optional<std::string> {
        const auto it = params->find(key);
        if (it == params->end()) return std::nullopt;
        return it->second;
    };
    const auto t = get("t");
    if (!t || (*t != "w" && *t != "a")) return respond(boardRefusal(Refusal::BadQuery, 1, "t must be w or a"));
    const auto g = get("g");
    const auto game = g ? strictInt(*g, 0, 2147483647) : std::nullopt;
    if (!game) return respond(boardRefusal(Refusal::BadQuery, 1, "g must be a game id"));
    const auto m = get("m");
    const auto mode = m ? strictInt(*m, 0, 2147483647) : std::nullopt;
    if (!mode) return respond(boardRefusal(Refusal::BadQuery, 1, "m must be a mode"));
    const auto d = get("d");
    // A missing d means the current week; a malformed one is refused and not taken as 0.
    const auto weeksBack = d ? strictInt(*d, 0, 52) : std::optional<int64_t>(0);
    if (!weeksBack) return respond(boardRefusal(Refusal::BadQuery, 1, "d must be 0 to 52"));
    for (const auto& [key, value] : *params) {
        if (key != "t" && key != "g" && key != "m" && key != "d")
            return respond(boardRefusal(Refusal::BadQuery, 1, "unknown key " + key));
    }
    if (!knownGame(static_cast<int32_t>(*game))) return respond(boardRefusal(Refusal::UnknownGame, 2, "unknown game"));
    if (!knownMode(static_cast<int32_t>(*game), static_cast<int32_t>(*mode))) {
        return respond(boardRefusal(Refusal::UnknownMode, 3, "unknown mode"));
    }

    const double now = clock();
    const BoardKey key{static_cast<int32_t>(*game), static_cast<int32_t>(*mode), (*t)[0],
                       static_cast<int32_t>(*weeksBack)};
    // The key says only how many weeks back, not which week, so a cached weekly board must also
    // match this number. When a new week begins, the board under d = 0 no longer matches and is
    // built again. All-time boards skip that test.
    const int32_t week = isoWeekKeyBack(now, key.weeksBack);
    const auto maxAge = std::chrono::milliseconds(settings.boardMaxAgeMs);
    std::shared_ptr<const CachedBoard> serve;
    {
        std::shared_lock lock(cacheMutex);
        if (const auto it = cache.find(key); it != cache.end()) {
            const auto& board = it->second.board;
            const bool usable = board && (key.type == 'a' || board->week == week);
            // A maximum age of 0 means that boards do not age. With 2000 ms, a board 1.5 seconds
            // old is fresh and one of 2.5 seconds is not, though it still serves while a rebuild
            // runs.
            const bool fresh = usable && (maxAge.count() == 0 || Clock::now() - board->made < maxAge);
            if (fresh || (usable && it->second.building)) serve = board;
        }
    }
    if (!serve) {
        // The same tests are made again under the exclusive lock, since another reader may have
        // started or finished a rebuild after the shared lock was let go.
        std::lock_guard lock(cacheMutex);
        BoardSlot& slot = cache[key];
        const auto& board = slot.board;
        const bool usable = board && (key.type == 'a' || board->week == week);
        const bool fresh = usable && (maxAge.count() == 0 || Clock::now() - board->made < maxAge);
        if (fresh || (usable && slot.building)) {
            // While one query rebuilds an aged board, the others read its previous version.
            serve = board;
        } else {
            // The reader that starts a build waits in the same list as those that join it, so
            // buildBoard has one way to answer them.
            slot.waiters.push_back(respond);
            if (slot.building) {
                metrics.countBoardCache(false);
                return;
            }
            // Only buildBoard clears this flag. Each path from here has to reach it, or later
            // readers of this board would wait for good.
            slot.building = true;
            slot.during.clear();
        }
    }
    if (serve) {
        metrics.countBoardCache(true);
        return respond(jsonResponse(text(key, std::move(serve))));
    }
    metrics.countBoardCache(false);
    // If the workers do not take the job, the query runs on this thread, so that the waiters still
    // get their answer.
    if (!boardWork.post([this, key, week] { buildBoard(key, week); })) buildBoard(key, week);
}

// The one storage query of a board; answers every reader that waited for it.
void Service::Impl::buildBoard(const BoardKey& key, int32_t week) {
    uint64_t epoch = 0;
    {
        std::lock_guard lock(cacheMutex);
        // Read before the query, so that a drop at any moment during it shows as a different
        // number below.
        epoch = cache[key].epoch;
    }
    BoardQuery q{.game = key.game, .mode = key.mode, .week = std::nullopt, .limit = settings.boardSize};
    if (key.type == 'w') q.week = week;
    const auto started = Clock::now();
    std::optional<std::vector<BoardRow>> rows;
    try {
        rows = storage.board(q);
        markChecked(key, week, *rows);
        metrics.storageRead().observe(std::chrono::duration<double>(Clock::now() - started).count());
    } catch (const StorageError& e) {
        storageFailed(BoardFailure, e.what());
    }
    std::vector<std::function<void(HttpResponse)>> waiters;
    std::shared_ptr<CachedBoard> board;
    {
        std::lock_guard lock(cacheMutex);
        BoardSlot& slot = cache[key];
        if (rows) {
            board = std::make_shared<CachedBoard>();
            board->week = week;
            board->made = started;
            board->rows = std::move(*rows);
            for (const StoredScore& s : slot.during) {
                if (key.type == 'a' || s.week == week)
                    applyScore(board->rows, static_cast<size_t>(std::max(0, settings.boardSize)), s);
            }
            board->json = render(key, *board);
            // After a drop the waiters still get this board, but it is not kept, so the next
            // reader starts a new query.
            if (slot.epoch == epoch) slot.board = board;
        }
        slot.during.clear();
        slot.building = false;
        // Swapped out so that the answers are sent after the lock is let go. When the query
        // failed, an older board stays in the slot, but these readers get a 503.
        waiters.swap(slot.waiters);
    }
    for (auto& respond : waiters) {
        respond(board ? jsonResponse(board->json)
                      : jsonResponse(boardErrorJson(9, "storage unavailable", clock()), 503));
    }
}

// Rows match by install, name and score together, so a mark belongs to that one result and not to
// the install's others. Week 0 asks for the all-time board. Without a checker, or for an app with
// checks off, the rows stay as storage gave them.
void Service::Impl::markChecked(const BoardKey& key, int32_t week, std::vector<BoardRow>& rows) {
    if (!checker || rows.empty()) return;
    const auto app = std::find_if(settings.apps.begin(), settings.apps.end(), [&](const AppSettings& a) {
        return std::find(a.games.begin(), a.games.end(), key.game) != a.games.end();
    });
    if (app == settings.apps.end() || app->verify == VerifyMode::Off) return;
    CheckedRows checked;
    try {
        checked = checker->store().checkedAmong(key.game, key.mode, key.type == 'w' ? week : 0, rows);
    } catch (const StorageError& e) {
        // The board still serves, without its marks this time.
        storageFailed(BoardFailure, e.what());
        return;
    }
    for (auto& row : rows) {
        const auto found = checked.find(CheckedKey{row.installUid, row.userName, row.valueMajor});
        row.checked = found != checked.end();
        row.localSeed = row.checked && found->second;
    }
}

// Seeds for runs: /s.get?k=<API key>&iu=<install uid>&c=<count>, one grant a line.
HttpResponse Service::Impl::seeds(const HttpRequest& request, std::string_view query) {
    if (!checker) return refuse(404, Refusal::NotFound, "this server issues no seeds");
    if (const double wait = limits.postsByAddress.take(request.remoteAddress, steadySeconds()); wait > 0) {
        return tooMany(Refusal::RateLimitedAddress, wait);
    }
    const auto params = parseQuery(query);
    if (!params) return refuse(400, Refusal::BadQuery, "malformed query");
    for (const auto& [k, v] : *params) {
        if (k != "k" && k != "iu" && k != "c") return refuse(400, Refusal::BadQuery, "unknown key " + k);
    }
    const auto k = params->find("k");
    const AppSettings* app = k == params->end() ? nullptr : settings.appForKey(k->second);
    if (!app) return refuse(403, Refusal::UnknownApiKey, "unknown API key");
    if (app->verify == VerifyMode::Off) return refuse(404, Refusal::NotFound, "this app's runs are not checked");
    const auto iu = params->find("iu");
    if (iu == params->end() || !isInstallUid(iu->second))
        return refuse(400, Refusal::BadUid, "install uid is not a lowercase GUID");
    const auto c = params->find("c");
    // No c means one seed. A c that is not a number from 1 to the limit leaves count empty and is
    // refused next.
    const auto count = c == params->end() ? std::optional<int64_t>(1) : strictInt(c->second, 1, SeedSigner::kMaxPerRequest);
    if (!count) return refuse(400, Refusal::BadQuery, "c must be 1 to " + std::to_string(SeedSigner::kMaxPerRequest));
    if (const double wait = limits.seedsByInstall.take(iu->second, steadySeconds()); wait > 0) {
        return tooMany(Refusal::RateLimitedInstall, wait);
    }
    std::vector<SeedGrant> grants;
    const double now = clock();
    // Each grant is signed for this app and this install, so its ticket fails the check in a run
    // posted by another install.
    for (int64_t i = 0; i < *count; ++i) grants.push_back(checker->signer().issue(app->apiKey, iu->second, now));
    HttpResponse r;
    r.body = SeedGrantText::Write(grants);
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

// Path and query are copied out of the target, because the request is moved into jobs that outlive
// this call. Each branch of the switch has to end in one call of finish, at once or later; a
// branch without it would leave the client unanswered.
void Service::handle(Endpoint endpoint, HttpRequest request, Responder respond) {
    Impl& s = *impl_;
    const auto started = Clock::now();
    const std::string_view target = request.target;
    const size_t q = target.find('?');
    const std::string path(target.substr(0, q));
    const std::string query(q == std::string_view::npos ? std::string_view() : target.substr(q + 1));
    const Route route = routeOf(endpoint, path);

    // Wraps the responder so that a reply is counted, timed and logged whichever thread it comes
    // from. The time runs from the start of handle and so includes waiting for a board query or a
    // queued job. The captures are values, since finish may be called after handle has returned.
    auto finish = [&s, endpoint, route, started, path,
                   request =
                       [&] {
                           // Only what the access log reads, not the body.
                           HttpRequest kept;
                           kept.method = request.method;
                           kept.remoteAddress = request.remoteAddress;
                           return kept;
                       }(),
                   respond = std::move(respond)](HttpResponse r) {
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        s.metrics.countRequest(static_cast<int>(endpoint), route, r.status);
        s.metrics.requestLatency(route).observe(seconds);
        s.accessLog.write(endpoint, request, path, r.status, r.body.size(), seconds);
        respond(std::move(r));
    };
    const auto plain = [](std::string body, std::string type = "text/plain; charset=utf-8") {
        HttpResponse r;
        r.body = std::move(body);
        r.contentType = std::move(type);
        return r;
    };
    // Three routes are left out: message asks for POST itself, the console's API is handed the
    // request with its method, and an unknown path gets 404 rather than 405.
    if (route != Route::Message && route != Route::Other && route != Route::Console && request.method != "GET")
        return finish(s.refuse(405, Refusal::BadMethod, "GET only"));
    // Guessing the admin token: a wrong one spends from the address's bucket, and while it is
    // empty no token is even compared (a right one too would tell the guesser it was right).
    if ((route == Route::Stats || route == Route::Console) && !request.authorization.empty()) {
        const std::string group = addressGroup(request.remoteAddress, s.settings.ipv6PrefixLength);
        const double now = steadySeconds();
        // peek only looks at the bucket, so requests with the right token cost nothing; the take
        // below spends when the token was wrong. That request still goes on to its route, where
        // stats answers it with 401.
        if (const double wait = s.limits.adminGuesses.peek(group, now); wait > 0)
            return finish(s.tooMany(Refusal::AdminGuessLimit, wait));
        if (!tokenMatches(request.authorization, s.settings.adminToken)) s.limits.adminGuesses.take(group, now);
    }
    switch (route) {
        case Route::Message: return s.message(request, query, finish);
        case Route::Board: return s.board(query, finish);
        case Route::Seeds: return finish(s.seeds(request, query));
        case Route::Health: return finish(plain("ok\n"));
        case Route::Ready: {
            if (s.ready()) return finish(plain("ready\n"));
            HttpResponse r = plain("storage unavailable\n");
            r.status = 503;
            return finish(std::move(r));
        }
        case Route::Metrics: {
            std::string text = s.metrics.text();
            // Added here because the number of commits is kept by the storage and not by Metrics.
            text += "# HELP driftace_storage_commits_total Storage transactions committed (a batch of writes each).\n"
                    "# TYPE driftace_storage_commits_total counter\ndriftace_storage_commits_total " +
                    std::to_string(s.storage.commits()) + "\n";
            return finish(plain(std::move(text), "text/plain; version=0.0.4"));
        }
        case Route::Stats:
            return s.later(
                [&s, request = std::move(request), finish = std::move(finish)]() mutable { finish(s.stats(request)); });
        case Route::Console: {
            if (!s.console) return finish(s.refuse(404, Refusal::NotFound, "the console is off (no admin_token)"));
            // Pages come at once; the API's queries run off the I/O threads.
            if (!path.starts_with("/console/api/")) return finish(s.console->page(path));
            return s.later([&s, path, query, request = std::move(request), finish = std::move(finish)]() mutable {
                HttpResponse r = s.console->api(path, query, request);
                // The console makes its own 401 instead of going through refuse, so the refusal
                // has to be counted here.
                if (r.status == 401) s.countRefusal(Refusal::Unauthorized, "console");
                finish(std::move(r));
            });
        }
        default: return finish(s.refuse(404, Refusal::NotFound, "not found"));
    }
}

}  // namespace driftace::server
