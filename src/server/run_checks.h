// The server's check of the runs behind posted scores, for apps whose `verify` is not off. A post
// is stored as today (answered once stored); its run record is read, its seed ticket checked and
// claimed, and the run replayed by the verifier pool; a score of a `require` app goes onto the
// boards only once its run replayed to it, a `mark` app's at once and marked when it did. Runs
// that do not rank are kept with the reason. Runs still waiting (the verifier was busy, gone or
// slow, or the server restarted) are taken up again from the store every few seconds.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "server/seeds.h"
#include "server/settings.h"
#include "server/storage/run_check_store.h"
#include "server/storage/storage.h"
#include "server/verify_pool.h"

namespace driftace::server {

// Why a run does not rank (also shown in the console).
namespace run_reason {
inline constexpr const char* kWaiting = "waiting for the verifier";
inline constexpr const char* kVerifierUnavailable = "verifier unavailable or too slow; tried again later";
inline constexpr const char* kNoRecord = "no record";
inline constexpr const char* kMalformed = "malformed record";
inline constexpr const char* kScoreDiffers = "record's score differs from the posted score";
inline constexpr const char* kOtherInstall = "another install's record";
inline constexpr const char* kUnknownTicket = "unknown ticket";
inline constexpr const char* kForgedTicket = "forged ticket";
inline constexpr const char* kExpiredTicket = "expired ticket";
inline constexpr const char* kSeedUsedTwice = "seed used twice";
inline constexpr const char* kLocalSeed = "local seed";
inline constexpr const char* kTooLong = "game time longer than the time since the seed was issued";
inline constexpr const char* kReplayMismatch = "replay mismatch: ";  // + the verifier's reason
}  // namespace run_reason

class RunChecker {
public:
    struct Hooks {
        // A score went onto the boards (a `require` app's, once checked).
        std::function<void(const StoredScore&)> ranked;
        // A ranked score's row became checked (a `mark` app's): its boards are to be read again.
        std::function<void(int32_t game, int32_t mode)> marked;
    };

    // `settings.seedKey` must be set. Starts the verifier pool and the threads.
    RunChecker(const ServerSettings& settings, Storage& storage, RunCheckStore& store, std::function<double()> clock,
               Hooks hooks);
    ~RunChecker();
    RunChecker(const RunChecker&) = delete;
    RunChecker& operator=(const RunChecker&) = delete;

    // Takes over a score post of an app that checks runs. `answer(true)` once the post is stored,
    // `answer(false)` when it could not be (store unreachable, or too many posts waiting).
    void post(const AppSettings& app, StoredScore score, std::string runRecord, std::function<void(bool)> answer);

    const SeedSigner& signer() const { return signer_; }
    RunCheckStore& store() { return store_; }
    // Takes up the runs waiting in the store that no check touched for longer than one may take
    // (the threads do it every few seconds).
    void sweep();
    // Runs in the verifier pool or about to be, for tests.
    size_t inFlight() const;

private:
    void job(std::function<void()> work);
    void workLoop();
    void sweepLoop();
    // The reason a run cannot rank, found without replaying it (claims its ticket when none).
    std::optional<std::string> precheck(const AppSettings& app, const StoredScore& score, const std::string& record,
                                        double now);
    void verify(const AppSettings& app, const RunCheckRow& row);
    void settle(const AppSettings& app, const RunCheckRow& row, std::optional<Verdict> verdict);
    const AppSettings* appForGame(int32_t game) const;

    const ServerSettings& settings_;
    Storage& storage_;
    RunCheckStore& store_;
    std::function<double()> clock_;
    Hooks hooks_;
    SeedSigner signer_;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable stop_;
    std::deque<std::function<void()>> jobs_;
    std::set<std::string> inFlight_;  // score keys
    bool stopping_ = false;
    std::vector<std::thread> threads_;
    std::unique_ptr<VerifyPool> pool_;  // after the threads' state: its callbacks use it
};

// driftace-verify beside the running program (for the default of `verifier`).
std::string defaultVerifierPath();

}  // namespace driftace::server
