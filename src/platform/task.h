// Resumable tasks: C++20 coroutines hosted by a component and resumed by the frame loop.
//
//   engine::Task Blink(MyScript* self) { co_await engine::WaitSeconds(1); ... }
//   StartTask(Blink(this));
//
// A task runs at once up to its first wait. Waits: seconds of game time (resumes in the first
// frame at or after the due time; 0 means the next frame), one frame, or any condition polled
// once a frame (HTTP requests use that). A task ends when its body returns, or silently when its
// host object is destroyed or deactivated; disabling the host component does not stop it. An
// exception escaping a task is logged and ends that task only.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace engine {

class Component;
class TaskScheduler;

class Task {
public:
    struct promise_type {
        // When the task may go on: polled by the scheduler once per frame.
        std::function<bool()> ready;
        // Game time at or after which a timed wait is over (negative: no timed wait).
        double due_time = -1;
        // Frame number after which a frame wait is over (negative: no frame wait).
        long long after_frame = -1;

        Task get_return_object() { return Task(std::coroutine_handle<promise_type>::from_promise(*this)); }
        std::suspend_always initial_suspend() noexcept { return {}; }
        std::suspend_always final_suspend() noexcept { return {}; }
        void return_void() {}
        void unhandled_exception();
    };
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle h) : handle_(h) {}
    Task(Task&& o) noexcept : handle_(o.handle_) { o.handle_ = {}; }
    Task& operator=(Task&& o) noexcept;
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    ~Task();

    Handle release() {
        Handle h = handle_;
        handle_ = {};
        return h;
    }

private:
    Handle handle_{};
};

// Waits `seconds` of game time.
struct WaitSeconds {
    double seconds;
    explicit WaitSeconds(double s) : seconds(s) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const;
    void await_resume() const noexcept {}
};

// Waits until the next frame.
struct NextFrame {
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const;
    void await_resume() const noexcept {}
};

// Waits until `condition` holds; it is tested once per frame in the task phase, first in the
// frame after the wait began.
struct WaitUntil {
    std::function<bool()> condition;
    explicit WaitUntil(std::function<bool()> c) : condition(std::move(c)) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(Task::Handle h) const;
    void await_resume() const noexcept {}
};

// Holds the running tasks of one engine. Used by the frame loop; game code starts tasks through
// Component::StartTask.
class TaskScheduler {
public:
    TaskScheduler() = default;
    ~TaskScheduler();
    TaskScheduler(const TaskScheduler&) = delete;
    TaskScheduler& operator=(const TaskScheduler&) = delete;

    void Start(Component& host, Task task);
    // Resumes every task whose wait is over; ends those whose host is gone or inactive.
    void ResumeReady(double game_time, long long frame);
    // Ends (without resuming) every task whose host is gone or inactive.
    void Purge();
    // Ends every task without resuming it.
    void Clear();
    size_t size() const { return tasks_.size(); }

private:
    struct Entry {
        std::weak_ptr<Component> host;
        Task::Handle handle;
    };
    static bool HostAlive(const Entry& e);
    bool Due(const Entry& e, double game_time, long long frame) const;
    std::vector<Entry> tasks_;
};

}  // namespace engine
