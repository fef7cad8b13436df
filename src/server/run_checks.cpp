/*
 * Carries a posted score through its run check. post queues a job; a store thread prechecks the
 * run, stores its row, answers the poster and hands a pending row to the verifier pool, whose
 * callback ends in settle. The sweep thread feeds rows left pending into the same verify step. One
 * mutex guards the job queue, the score keys under way and the stopping flag; it is not held while
 * a job or a sweep runs, since both take it again.
 */
#include "server/run_checks.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "server/log.h"
#include "wire/run_record.h"

namespace driftace::server {
namespace {

// Threads that store posts and settle verdicts (the verifiers run in their own pool).
constexpr int kStoreThreads = 2;
constexpr auto kSweepEvery = std::chrono::seconds(5);
// At 60 ticks a second; a little slack for the clocks of two servers.
constexpr double kTicksPerSecond = 60.0;
// Used twice: precheck lets a run's game time exceed its ticket's age by this much, and sweep adds
// it to the verifier timeout before it takes a row for abandoned.
constexpr double kClockSlackSeconds = 5.0;

// These are the characters of URL-safe base64 without its '=' padding. An empty record passes
// here, which is why precheck tests for that first.
bool recordCharsOk(std::string_view record) {
    return std::all_of(record.begin(), record.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    });
}

// One core is left for the rest of the server: 8 cores give 7 workers. hardware_concurrency may
// return 0 when the count is unknown; the -1 that follows is raised to 1.
int defaultWorkers() {
    const unsigned cores = std::thread::hardware_concurrency();
    return std::max(1, static_cast<int>(cores) - 1);
}

}  // namespace

std::string defaultVerifierPath() {
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "driftace-verify";
    return (self.parent_path() / "driftace-verify").string();
}

RunChecker::RunChecker(const ServerSettings& settings, Storage& storage, RunCheckStore& store,
                       std::function<double()> clock, Hooks hooks)
    : settings_(settings),
      storage_(storage),
      store_(store),
      clock_(std::move(clock)),
      hooks_(std::move(hooks)),
      signer_(settings.seedKey, settings.seedValidSeconds) {
    const std::string program = settings.verifier.empty() ? defaultVerifierPath() : settings.verifier;
    const int workers = settings.verifyWorkers > 0 ? settings.verifyWorkers : defaultWorkers();
    pool_ = std::make_unique<VerifyPool>(program, workers, static_cast<size_t>(settings.verifyQueue),
                                         std::chrono::milliseconds(settings.verifyTimeoutMs));
    for (int i = 0; i < kStoreThreads; ++i) threads_.emplace_back([this] { workLoop(); });
    threads_.emplace_back([this] { sweepLoop(); });
    logLine("checking runs with " + std::to_string(workers) + " verifiers (" + program + ")");
}

// The flag is set under the mutex so that no waiting thread misses it. The store threads empty the
// job queue before they end, and the pool goes only after the join, because a job or sweep under
// way may still use it. Verdicts that arrive once the flag is set leave their runs pending.
RunChecker::~RunChecker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    stop_.notify_all();
    for (auto& t : threads_) t.join();
    pool_.reset();
}

void RunChecker::job(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(work));
    }
    ready_.notify_one();
}

void RunChecker::workLoop() {
    for (;;) {
        std::function<void()> work;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (jobs_.empty()) return;  // stopping, and every post taken was answered
            work = std::move(jobs_.front());
            jobs_.pop_front();
        }
        work();
    }
}

void RunChecker::sweepLoop() {
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            if (stop_.wait_for(lock, kSweepEvery, [&] { return stopping_; })) return;
        }
        sweep();
    }
}

size_t RunChecker::inFlight() const {
    std::lock_guard lock(mutex_);
    return inFlight_.size();
}

// The first app that lists the game wins. The pointer refers into settings_.apps, so the settings
// must outlive the checker and its callbacks.
const AppSettings* RunChecker::appForGame(int32_t game) const {
    for (const auto& app : settings_.apps) {
        if (std::find(app.games.begin(), app.games.end(), game) != app.games.end()) return &app;
    }
    return nullptr;
}

// The job and the verifier callback keep app by reference, so it must stay valid until the verdict
// is settled, long after this call returns.
void RunChecker::post(const AppSettings& app, StoredScore score, std::string runRecord,
                      std::function<void(bool)> answer) {
    {
        std::lock_guard lock(mutex_);
        // Bounded like the verifier queue: beyond it the post is refused (the game posts again).
        if (stopping_ || jobs_.size() >= static_cast<size_t>(settings_.verifyQueue)) {
            answer(false);
            return;
        }
    }
    job([this, &app, score = std::move(score), runRecord = std::move(runRecord), answer = std::move(answer)] {
        const double now = clock_();
        RunCheckRow row;
        row.score = score;
        row.runRecord = runRecord;
        row.updatedTime = now;
        RunCheckRow stored;
        try {
            const auto refusal = precheck(app, score, runRecord, now);
            row.state = refusal ? RunCheckState::Refused : RunCheckState::Pending;
            row.reason = refusal ? *refusal : run_reason::kWaiting;
            stored = store_.put(row);
        } catch (const StorageError& e) {
            logAt(LogLevel::Error, std::string("run check not stored: ") + e.what());
            answer(false);
            return;
        }
        // A refused run gets here too: its row is stored with the reason, and the score still
        // ranks, only without a mark. A `require` app's score is written in settle instead.
        if (app.verify == VerifyMode::Mark) {
            // Ranks at once, as without checking.
            const WriteResult written = storage_.insertScoreAndWait(score);
            if (written == WriteResult::Failed) {
                answer(false);
                return;
            }
            if (written == WriteResult::Stored && hooks_.ranked) hooks_.ranked(score);
        }
        answer(true);
        // Comes after the answer, so that the poster does not wait for the replay. The row as put
        // returned it decides, not the one handed in.
        if (stored.state == RunCheckState::Pending) verify(app, stored);
    });
}

std::optional<std::string> RunChecker::precheck(const AppSettings& app, const StoredScore& score,
                                                const std::string& record, double now) {
    if (record.empty()) return run_reason::kNoRecord;
    if (record.size() > kRunRecordMaxText || !recordCharsOk(record)) return run_reason::kMalformed;
    const auto run = DecodeRunRecord(record);
    if (!run) return run_reason::kMalformed;
    if (run->score != score.valueMajor) return run_reason::kScoreDiffers;
    if (run->installUid != score.installUid) return run_reason::kOtherInstall;
    if (run->seedTicket.empty()) return run_reason::kLocalSeed;
    const TicketCheck ticket = signer_.check(run->seedTicket, app.apiKey, score.installUid, now);
    switch (ticket.verdict) {
        case TicketVerdict::Unknown: return run_reason::kUnknownTicket;
        case TicketVerdict::Forged: return run_reason::kForgedTicket;
        case TicketVerdict::Expired: return run_reason::kExpiredTicket;
        case TicketVerdict::Ok: break;
    }
    if (ticket.seed != run->seed) return run_reason::kForgedTicket;
    // Game time cannot outrun real time. A deathTick of 3600 is 60 seconds of play: with a ticket
    // issued 50 seconds ago, 60 > 55 refuses the run; with one issued 56 seconds ago, 60 > 61 is
    // false and it passes.
    if (run->deathTick / kTicksPerSecond > now - ticket.issuedAt + kClockSlackSeconds) return run_reason::kTooLong;
    // Claimed last, so that a run refused for another reason does not use up its seed.
    if (!store_.claimTicket(run->seedTicket, score.key, now)) return run_reason::kSeedUsedTwice;
    return std::nullopt;
}

void RunChecker::verify(const AppSettings& app, const RunCheckRow& row) {
    {
        std::lock_guard lock(mutex_);
        // insert reports false for a key already in the set, so a post and a sweep cannot have the
        // same run replayed twice at once in this process. Each way out of the check has to erase
        // the key again, or later sweeps would skip the run.
        if (stopping_ || !inFlight_.insert(row.score.key).second) return;
    }
    const bool queued = pool_->submit(row.runRecord, [this, &app, row](std::optional<Verdict> verdict) {
        settle(app, row, std::move(verdict));
    });
    if (!queued) {
        // The pool is full: the run waits in the store for the next sweep.
        std::lock_guard lock(mutex_);
        inFlight_.erase(row.score.key);
    }
}

void RunChecker::settle(const AppSettings& app, const RunCheckRow& row, std::optional<Verdict> verdict) {
    const auto done = [&] {
        std::lock_guard lock(mutex_);
        inFlight_.erase(row.score.key);
    };
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            // Left pending in the store: the next start takes it up.
            inFlight_.erase(row.score.key);
            return;
        }
    }
    const double now = clock_();
    try {
        if (!verdict) {
            // A missing verdict says nothing about the run, so it stays pending for a later sweep
            // instead of being refused.
            store_.settle(row.score.key, RunCheckState::Pending, run_reason::kVerifierUnavailable, now);
            return done();
        }
        std::optional<std::string> refusal;
        // The order matters: the verdict's score and install are compared only once the replay was
        // accepted. A mismatch keeps at most 64 characters of the verifier's reason after the
        // prefix.
        if (verdict->reason == "malformed")
            refusal = run_reason::kMalformed;
        else if (!verdict->accepted)
            refusal = std::string(run_reason::kReplayMismatch) + verdict->reason.substr(0, 64);
        else if (verdict->score != row.score.valueMajor)
            refusal = run_reason::kScoreDiffers;
        else if (verdict->installUid != row.score.installUid)
            refusal = run_reason::kOtherInstall;
        if (refusal) {
            store_.settle(row.score.key, RunCheckState::Refused, *refusal, now);
            return done();
        }
        if (app.verify == VerifyMode::Require) {
            StoredScore score = row.score;
            score.checked = true;
            // Onto the boards first: a check marked done must have its score stored.
            const WriteResult written = storage_.insertScoreAndWait(score);
            if (written == WriteResult::Failed) {
                store_.settle(row.score.key, RunCheckState::Pending, "storage unavailable; tried again later", now);
                return done();
            }
            store_.settle(row.score.key, RunCheckState::Checked, "", now);
            if (written == WriteResult::Stored && hooks_.ranked) hooks_.ranked(score);
        } else {
            store_.settle(row.score.key, RunCheckState::Checked, "", now);
            if (hooks_.marked) hooks_.marked(row.score.game, row.score.mode);
        }
    } catch (const StorageError& e) {
        logAt(LogLevel::Error, std::string("run check not settled: ") + e.what());
    }
    // Also reached after a storage error, so the key is freed and a sweep can take the row up
    // again while the store has it pending.
    done();
}

void RunChecker::sweep() {
    const size_t room = pool_->room();
    if (room == 0) return;
    std::vector<RunCheckRow> rows;
    // A run changed lately is on its way to a verifier, here or on another server of the cluster;
    // one untouched for longer than a check may take has none.
    const double quiet = settings_.verifyTimeoutMs / 1000.0 + kClockSlackSeconds;
    try {
        // Takes no more rows than the pool has room for, and at most 256. With a timeout of 10000
        // ms the cutoff lies 10 + 5 = 15 seconds before now.
        rows = store_.pending(static_cast<int>(std::min<size_t>(room, 256)), clock_() - quiet);
    } catch (const StorageError& e) {
        logAt(LogLevel::Error, std::string("waiting runs not read: ") + e.what());
        return;
    }
    for (const auto& row : rows) {
        const AppSettings* app = appForGame(row.score.game);
        if (!app || app->verify == VerifyMode::Off) continue;
        verify(*app, row);
    }
}

}  // namespace driftace::server
