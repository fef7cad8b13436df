/*
 * Runs queued jobs on a set of threads, plus one chore on its own thread. stop() sets stopping_
 * under the mutex, wakes both conditions and joins; workers leave once the queue is empty too, so
 * jobs accepted by post() still run.
 */
#include "server/board_workers.h"

#include <utility>

namespace driftace::server {

void BoardWorkers::start(int threads) {
    for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { workLoop(); });
}

void BoardWorkers::startChore(std::function<void()> chore) { chore_ = std::thread(std::move(chore)); }

bool BoardWorkers::pause(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    return !choreWake_.wait_for(lock, d, [&] { return stopping_; });
}

void BoardWorkers::workLoop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        jobReady_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (jobs_.empty()) return;  // stopping, and every queued query answered
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        // Jobs run unlocked, so other workers and post() can go on meanwhile.
        lock.unlock();
        job();
        // Destroys what the job captured before the lock is taken again.
        job = nullptr;
        lock.lock();
    }
}

bool BoardWorkers::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return false;
        jobs_.push_back(std::move(job));
    }
    jobReady_.notify_one();
    return true;
}

void BoardWorkers::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    jobReady_.notify_all();
    choreWake_.notify_all();
    for (auto& w : workers_) {
        if (w.joinable()) w.join();
    }
    if (chore_.joinable()) chore_.join();
}

}  // namespace driftace::server
