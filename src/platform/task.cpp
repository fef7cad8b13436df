/*
 * Runs coroutines by keeping each wait as data in the promise. An awaiter fills it in, and the
 * scheduler's pass reads it back to decide which tasks go on. Starting a task moves its coroutine
 * frame from the Task object to the scheduler, which destroys it once it is done, its host is gone
 * or the list is cleared.
 */
#include "platform/task.h"

#include "platform/engine.h"
#include "platform/log.h"

namespace engine {

void Task::promise_type::unhandled_exception() {
    try {
        // Rethrowing the exception being handled recovers its type; returning normally then takes
        // the coroutine to its final suspend, where it counts as done.
        throw;
    } catch (const std::exception& e) {
        Log::Line(std::string("Task ended by an exception: ") + e.what());
    } catch (...) {
        Log::Line("Task ended by an exception");
    }
}

Task& Task::operator=(Task&& o) noexcept {
    if (this != &o) {
        if (handle_) handle_.destroy();
        handle_ = o.handle_;
        o.handle_ = {};
    }
    return *this;
}

Task::~Task() {
    if (handle_) handle_.destroy();
}

namespace {
void ResetWait(Task::promise_type& p) {
    const Clock& c = Engine::Current().clock();
    // An old condition left here would also hold up a later timed wait.
    p.ready = nullptr;
    p.due_time = -1;
    p.after_frame = c.frame;  // every wait lasts at least until the next frame
}
}  // namespace

void WaitSeconds::await_suspend(Task::Handle h) const {
    auto& p = h.promise();
    ResetWait(p);
    p.due_time = Engine::Current().clock().game_time + seconds;
}

void NextFrame::await_suspend(Task::Handle h) const { ResetWait(h.promise()); }

void WaitUntil::await_suspend(Task::Handle h) const {
    auto& p = h.promise();
    ResetWait(p);
    p.ready = condition;
}

TaskScheduler::~TaskScheduler() { Clear(); }

void TaskScheduler::Clear() {
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (auto& e : tasks)
        if (e.handle) e.handle.destroy();
}

bool TaskScheduler::HostAlive(const Entry& e) {
    auto host = e.host.lock();
    return host && !host->gameObject().destroyed() && host->gameObject().activeInHierarchy();
}

bool TaskScheduler::Due(const Entry& e, double game_time, long long frame) const {
    const auto& p = e.handle.promise();
    // A 1 second wait begun in frame 10 at game time 5 passes from frame 11 on, once game time
    // reaches 6.
    if (frame <= p.after_frame) return false;
    if (p.due_time >= 0 && game_time < p.due_time) return false;
    if (p.ready && !p.ready()) return false;
    return true;
}

void TaskScheduler::Start(Component& host, Task task) {
    Task::Handle h = task.release();
    if (!h) return;
    if (host.gameObject().destroyed() || !host.gameObject().activeInHierarchy()) {
        h.destroy();  // an inactive host cannot run tasks
        return;
    }
    h.resume();
    if (h.done()) {
        h.destroy();
        return;
    }
    tasks_.push_back({host.self<Component>().weak(), h});
}

void TaskScheduler::ResumeReady(double game_time, long long frame) {
    // Tasks started during this pass land past n and wait for the next one. Entries are indexed
    // afresh after a resume because an append may move the array, and ended ones are only emptied,
    // so positions hold until the final erase.
    const size_t n = tasks_.size();
    for (size_t i = 0; i < n && i < tasks_.size(); ++i) {
        if (!tasks_[i].handle) continue;
        if (!HostAlive(tasks_[i])) {
            tasks_[i].handle.destroy();
            tasks_[i].handle = {};
            continue;
        }
        if (!Due(tasks_[i], game_time, frame)) continue;
        Task::Handle h = tasks_[i].handle;
        h.resume();  // may append to tasks_
        if (h.done()) {
            h.destroy();
            tasks_[i].handle = {};
        }
    }
    std::erase_if(tasks_, [](const Entry& e) { return !e.handle; });
}

void TaskScheduler::Purge() {
    for (auto& e : tasks_) {
        if (e.handle && !HostAlive(e)) {
            e.handle.destroy();
            e.handle = {};
        }
    }
    std::erase_if(tasks_, [](const Entry& e) { return !e.handle; });
}

}  // namespace engine
