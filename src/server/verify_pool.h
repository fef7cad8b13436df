// A bounded pool of verifier processes (`driftace-verify --stdin`): each worker thread keeps one
// process, writes it one encoded run record a line and reads its one-line JSON verdict. A process
// that dies, answers nonsense or takes longer than the timeout is killed and started again; the
// run it had gets no verdict (the caller keeps it and tries again later). The queue is bounded:
// a run that does not fit is refused at once, never held.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace driftace::server {

struct Verdict {
    bool accepted = false;
    int64_t score = 0;
    int64_t deathTick = 0;
    int64_t simVersion = 0;
    uint64_t seed = 0;
    std::string installUid;
    std::string seedTicket;
    std::string reason;  // "ok", "malformed", "sim_version", "score_mismatch", ...
};

// One verdict line as the verifier prints it; nullopt for anything else.
std::optional<Verdict> parseVerdict(std::string_view line);

class VerifyPool {
public:
    // nullopt: no verdict (the verifier is missing, died, timed out or answered nonsense).
    using Done = std::function<void(std::optional<Verdict>)>;

    VerifyPool(std::string program, int workers, size_t queueLimit, std::chrono::milliseconds timeout);
    ~VerifyPool();  // ends the processes; queued runs get no verdict
    VerifyPool(const VerifyPool&) = delete;
    VerifyPool& operator=(const VerifyPool&) = delete;

    // Queues one record (a single line); false when the queue is full (`done` is not called).
    // `done` runs on a worker thread.
    bool submit(std::string record, Done done);
    size_t queued() const;
    size_t room() const;  // how many more runs the queue takes now
    int workers() const { return static_cast<int>(threads_.size()); }
    // Processes started so far (restarts included), for tests and the log.
    int64_t starts() const;

private:
    struct Job {
        std::string record;
        Done done;
    };
    struct Process;
    void work();

    std::string program_;
    size_t queueLimit_;
    std::chrono::milliseconds timeout_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    bool stopping_ = false;
    int64_t starts_ = 0;
    std::vector<std::thread> threads_;
};

}  // namespace driftace::server
