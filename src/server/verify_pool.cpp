#include "server/verify_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

#include "server/log.h"

extern char** environ;

namespace driftace::server {

namespace {

// A verdict line is short; a longer one is not a verdict.
constexpr size_t kMaxLine = 64 * 1024;

}  // namespace

std::optional<Verdict> parseVerdict(std::string_view line) {
    const auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    Verdict v;
    try {
        const auto& accepted = j.at("accepted");
        const auto& reason = j.at("reason");
        if (!accepted.is_boolean() || !reason.is_string()) return std::nullopt;
        v.accepted = accepted.get<bool>();
        v.reason = reason.get<std::string>();
        const auto integer = [&](const char* key, auto& out) {
            const auto it = j.find(key);
            if (it != j.end() && it->is_number_integer()) out = it->get<std::remove_reference_t<decltype(out)>>();
        };
        const auto text = [&](const char* key, std::string& out) {
            const auto it = j.find(key);
            if (it != j.end() && it->is_string()) out = it->get<std::string>();
        };
        integer("score", v.score);
        integer("death_tick", v.deathTick);
        integer("sim_version", v.simVersion);
        integer("seed", v.seed);
        text("install_uid", v.installUid);
        text("seed_ticket", v.seedTicket);
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return v;
}

// One running verifier: its pid and the two ends of its pipes.
struct VerifyPool::Process {
    pid_t pid = -1;
    int in = -1;   // we write records here
    int out = -1;  // we read verdicts here
    std::string buffer;

    ~Process() { stop(); }
    bool running() const { return pid > 0; }

    bool start(const std::string& program) {
        int toChild[2], fromChild[2];
        if (::pipe2(toChild, O_CLOEXEC) != 0) return false;
        if (::pipe2(fromChild, O_CLOEXEC) != 0) {
            ::close(toChild[0]);
            ::close(toChild[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::string arg0 = program, arg1 = "--stdin";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(toChild[0]);
        ::close(fromChild[1]);
        if (rc != 0) {
            pid = -1;
            ::close(toChild[1]);
            ::close(fromChild[0]);
            return false;
        }
        in = toChild[1];
        out = fromChild[0];
        buffer.clear();
        return true;
    }

    void stop() {
        if (in >= 0) ::close(in);
        if (out >= 0) ::close(out);
        in = out = -1;
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    // Writes the record and reads one line within `timeout`; nullopt on any failure.
    std::optional<std::string> ask(const std::string& record, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const std::string line = record + "\n";
        for (size_t sent = 0; sent < line.size();) {
            const ssize_t n = ::write(in, line.data() + sent, line.size() - sent);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            sent += static_cast<size_t>(n);
        }
        for (;;) {
            if (const size_t nl = buffer.find('\n'); nl != std::string::npos) {
                std::string answer = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return answer;
            }
            if (buffer.size() > kMaxLine) return std::nullopt;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return std::nullopt;
            pollfd p{out, POLLIN, 0};
            const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR) continue;
            if (ready <= 0) return std::nullopt;
            char chunk[4096];
            const ssize_t n = ::read(out, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return std::nullopt;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
};

VerifyPool::VerifyPool(std::string program, int workers, size_t queueLimit, std::chrono::milliseconds timeout)
    : program_(std::move(program)), queueLimit_(queueLimit), timeout_(timeout) {
    for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { work(); });
}

VerifyPool::~VerifyPool() {
    std::deque<Job> left;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        left.swap(jobs_);
    }
    ready_.notify_all();
    for (auto& t : threads_) t.join();
    for (auto& job : left) job.done(std::nullopt);
}

bool VerifyPool::submit(std::string record, Done done) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || jobs_.size() >= queueLimit_) return false;
        jobs_.push_back({std::move(record), std::move(done)});
    }
    ready_.notify_one();
    return true;
}

size_t VerifyPool::queued() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

size_t VerifyPool::room() const {
    std::lock_guard lock(mutex_);
    return jobs_.size() >= queueLimit_ ? 0 : queueLimit_ - jobs_.size();
}

int64_t VerifyPool::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

void VerifyPool::work() {
    // A verifier that died leaves a pipe without a reader: the write fails with EPIPE instead of
    // the signal ending the server.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    Process process;
    auto lastFailure = std::chrono::steady_clock::time_point{};
    for (;;) {
        Job job;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        std::optional<Verdict> verdict;
        if (!process.running()) {
            // A verifier that keeps failing to start is not tried more than once a second.
            if (std::chrono::steady_clock::now() - lastFailure >= std::chrono::seconds(1)) {
                if (process.start(program_)) {
                    std::lock_guard lock(mutex_);
                    ++starts_;
                } else {
                    lastFailure = std::chrono::steady_clock::now();
                    logAt(LogLevel::Error, "verifier " + program_ + " could not be started: " + std::strerror(errno));
                }
            }
        }
        if (process.running()) {
            const auto answer = process.ask(job.record, timeout_);
            if (answer) verdict = parseVerdict(*answer);
            if (!verdict) {
                // Dead, slow or confused: a fresh process for the next run.
                process.stop();
            }
        }
        job.done(std::move(verdict));
    }
}

}  // namespace driftace::server
