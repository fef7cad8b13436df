// The threads that run board queries, so that the I/O threads never wait for storage, and the
// slow chore that shares their stop (the retention pruning). Stopping answers every queued query.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace driftace::server {

class BoardWorkers {
public:
    BoardWorkers() = default;
    ~BoardWorkers() { stop(); }
    BoardWorkers(const BoardWorkers&) = delete;
    BoardWorkers& operator=(const BoardWorkers&) = delete;

    void start(int threads);
    // A long-running chore on a thread of its own; it pauses with pause() and ends when that says so.
    void startChore(std::function<void()> chore);
    // False once stopping, or else after `d`: the chore then ends.
    bool pause(std::chrono::milliseconds d);
    // False once the workers stopped: the caller then runs the job itself.
    bool post(std::function<void()> job);
    void stop();

private:
    void workLoop();

    std::mutex mutex_;
    std::condition_variable jobReady_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
    std::condition_variable choreWake_;  // on mutex_
    std::thread chore_;
};

}  // namespace driftace::server
