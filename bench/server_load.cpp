// Load generator for driftace-server: fills the store directly with `--scores` stored scores (bulk
// inserts through the storage, not posts), starts the server on loopback (ephemeral ports, a
// temporary data folder, SQLite or a given postgresql:// URL) and drives it from keep-alive TLS
// connections, a bounded time each phase: score posts alone (each a new durable row), board reads
// alone, both at once (half the connections each), and a read right after each post. Beside it, in
// the same run, the anchors: nginx serving the same board JSON over TLS with the same connections,
// and the storage's own durable insert rate (a plain SQLite program doing the same batched
// inserts, or pgbench on the same database). Reports requests per second, p50/p99 latency, the
// server's CPU time, each ratio, and the largest WAL seen (SQLite).
//
//   server_load --server build/release/src/driftace-server [--connections 64] [--seconds 10]
//               [--storage postgresql://...] [--threads 4] [--scores 1000000] [--nginx /usr/sbin/nginx]
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "wire/score_data.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Both constants go into the server's settings file as its one app and into the origin of the
// posts made below. They must stay shared: a post signed with a pair the server was not started
// with would not belong to a configured app.
constexpr const char* kApiKey = "benchkey0001";
constexpr const char* kSecret = "benchsecret0001";

// Filled once by main from the command line and then passed around by const reference. A phase
// that needs another length or thread count (the warm-up, the soak's rounds, the sweep) changes a
// copy, so the original values still hold for the phases after it.
struct Options {
    std::string server;
    // Empty selects SQLite and with it the WAL sampler, the copied store and the plain SQLite
    // anchor. Anything else is taken as a PostgreSQL URL and handed to the server, psql and
    // pgbench as it is.
    std::string storage;
    int connections = 64;
    // The length of one phase, not of the whole program. A round runs several phases one after
    // another, so the total time grows with the rounds and the anchors that are enabled.
    int seconds = 10;
    // Client threads for each group of a phase. With 4 here, a phase of posts alone runs on 4
    // threads and the mixed phase, with its two groups, on 8.
    int threads = 4;
    int64_t scores = 0;  // stored straight into the store before the server starts
    // An empty path leaves out the nginx anchor and the client check against wrk. The summary then
    // shows n/a for the reads ratio.
    std::string nginx = "/usr/sbin/nginx";
    // Used with PostgreSQL storage alone; an empty path leaves out that anchor and its table
    // copies.
    std::string pgbench = "/usr/bin/pgbench";
    int soak = 0;  // seconds of the soak instead of the phases; 0: the phases
    int serverThreads = 0;  // the server's I/O threads and nginx's workers; 0: the CPUs this program may use
    int rounds = 3;         // server and anchor phases in turn, this many times
    std::string wrk = "/usr/bin/wrk";
    std::vector<int> sweep;  // thread counts for the read sweep; empty: none
};

// What startServer hands back: the child to signal and wait for, and the ports it chose, read from
// its ready line. Copying the struct does not copy ownership of the process; stopServer or an
// explicit kill and waitpid ends it.
struct ServerProcess {
    pid_t pid = -1;
    uint16_t messagePort = 0;
    uint16_t scorePort = 0;
    uint16_t adminPort = 0;  // /metrics answers here only
};

// User plus system CPU time the process has used so far, over its threads together. It is a
// running total, so callers take a reading before and after a phase and subtract. A process that
// cannot be read gives 0 instead of an exception.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second field of the stat line is the program's name in parentheses, and the name itself
    // may hold spaces or a closing parenthesis. Counting fields from the last one is what keeps
    // the positions below right.
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    // Skips the parenthesis and the space after it, so the first word read is field 3 of the line.
    // The loop therefore starts counting at 3, and reaches user time at 14 and system time at 15.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // The kernel counts in clock ticks. With 100 ticks a second, utime 250 and stime 50 make 300
    // ticks, or 3.0 seconds.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU time of this program with its own client threads. Child processes are not in it, so the
// server, nginx and wrk do not blur the figure that tells whether the client was the bottleneck.
double ownCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of the server's threads of one name (a thread's name, as /proc shows it).
double threadCpuSeconds(pid_t pid, const std::string& name) {
    // Sums over the threads alive at this moment. A thread that ends takes its time out of the
    // sum, so the difference of two readings is meaningful for threads that live through the
    // phase, such as a long-running writer.
    double total = 0;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    // The error_code forms end the walk quietly if the process or its task folder goes away, where
    // the throwing forms would abort the whole run for the sake of one reading.
    for (auto it = std::filesystem::directory_iterator(tasks, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        std::ifstream comm(it->path() / "comm");
        std::string n;
        std::getline(comm, n);
        // An exact comparison. The kernel keeps at most 15 characters of a thread's name, so a
        // longer name asked for here would match nothing; "sqlite-writer" has 13.
        if (n != name) continue;
        std::ifstream in(it->path() / "stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && rest >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        // Several threads may carry the same name; their times add up to one figure, which can
        // then exceed the wall time of the phase.
        total += static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    return total;
}

// Writes the settings file, runs the server as a child with its standard output on a pipe, and
// blocks until the first line arrives. That line names the ports, so on return the server has
// announced itself ready. Throws if the line does not have the expected form. The same folder may
// be used again after the earlier server has been stopped, which the seeding and the sweep rely
// on.
ServerProcess startServer(const Options& o, const std::filesystem::path& dir) {
    const auto settings = dir / "server.toml";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // fork, so the server finds the complete file. Ports are given as 0 and the real ones come
    // back in the ready line.
    std::ofstream(settings) << "[server]\nhost = \"127.0.0.1\"\nmessage_port = 0\nscore_port = 0\n"
                            << "storage = \"" << o.storage
                            << "\"\nadmin_token = \"\"\n"
                            // One client address and a few installs post at full rate here.
                            << "admin_port = 0\npost_rate_per_ip = 0\npost_rate_per_install = 0\n"
                            << "max_connections_per_ip = 0\nthreads = " << o.serverThreads << "\n"
                            << "[[app]]\napi_key = \"" << kApiKey << "\"\nsecret = \"" << kSecret << "\"\n"
                            << "pass_phrase = \"Bench#Phrase26\"\nsalt = \"Salt5678\"\n"
                            << "init_vector = \"BenchInitVect#16\"\nshared_key = \"BenchSharedKeyX0\"\n"
                            << "games = [5]\nmodes = [1, 2, 3]\n";
    // The child writes to out[1] through its standard output and the parent reads from out[0].
    // Each side closes the end it does not use.
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        // After this the child's standard output is the pipe itself, so both original descriptors
        // can be closed before the server's program replaces this one.
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string data = (dir / "data").string();
        execl(o.server.c_str(), o.server.c_str(), "--settings", settings.c_str(), "--data-dir", data.c_str(), nullptr);
        // Reached only if execl failed. _exit leaves without running this program's exit handlers
        // or flushing output buffers inherited from the parent, which would print text twice. The
        // parent sees the pipe close with an empty line and throws.
        _exit(127);
    }
    ::close(out[1]);
    // With the parent's copy of the write end closed, the loop below meets end of file if the
    // server dies before its line is complete. Were it left open, the read would wait forever.
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ServerProcess p;
    p.pid = pid;
    // All three ports have to be parsed. A line such as "ready message_port=40001 score_port=40002
    // admin_port=40003" gives 3; an error message or an empty line gives fewer and takes the
    // failure path.
    if (std::sscanf(line.c_str(), "ready message_port=%hu score_port=%hu admin_port=%hu", &p.messagePort, &p.scorePort,
                    &p.adminPort) != 3) {
        // The child may still be running after an unexpected line, so it is told to stop and then
        // reaped before the exception leaves. The line it printed goes into the message.
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        throw std::runtime_error("the server did not start: " + line);
    }
    return p;
}

// One keep-alive connection that sends requests back to back until the deadline.
class Client : public std::enable_shared_from_this<Client> {
public:
    using MakeRequest = std::function<http::request<http::string_body>(int seq)>;
    // The latency vector and the error counter are held by reference and must outlive the client.
    // The vector belongs to this client alone and needs no lock; the counter is shared by a whole
    // group across threads and is therefore atomic. A pause of 0 sends the next request as soon as
    // an answer is in.
    Client(net::io_context& ioc, ssl::context& tls, uint16_t port, MakeRequest make, Clock::time_point deadline,
           std::vector<uint32_t>& latencies, std::atomic<uint64_t>& errors,
           std::chrono::milliseconds pause = std::chrono::milliseconds(0))
        : resolver_(ioc),
          stream_(ioc, tls),
          pauseTimer_(ioc),
          pause_(pause),
          port_(port),
          make_(std::move(make)),
          deadline_(deadline),
          latencies_(latencies),
          errors_(errors) {}

    // Starts the chain connect, TLS handshake, next(). The call itself only queues work, which
    // runs once the io_context is run. The client must already be owned by a shared_ptr: each
    // handler holds one, so the object lives while an operation is pending and is destroyed,
    // closing the connection, when the chain ends.
    void start() {
        stream_.set_verify_mode(ssl::verify_peer);
        // Besides the chain up to the loaded CA, the certificate must name the loopback address
        // that the client connects to. The same rule holds for nginx, which serves with the
        // server's certificate.
        stream_.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        // Set once, so the 10 seconds cover the connect and the handshake together. next() sets it
        // anew for each request; a peer that stops answering then ends the client through fail()
        // and cannot hang the phase.
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(stream_).async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), port_),
            [self = shared_from_this()](beast::error_code ec) {
                if (ec) return self->fail();
                beast::error_code ignored;
                // Small requests go out at once, without waiting for earlier data to be
                // acknowledged; that wait would show up as latency the server did not cause.
                // Failure to set the option is ignored, as the connection works without it.
                beast::get_lowest_layer(self->stream_).socket().set_option(tcp::no_delay(true), ignored);
                self->stream_.async_handshake(ssl::stream_base::client, [self](beast::error_code ec) {
                    if (ec) return self->fail();
                    self->next();
                });
            });
    }

private:
    // One turn: build, send, read the answer, record the time, then come back here. The deadline
    // is checked only before sending, so a request under way at the deadline is finished and
    // counted, and a phase can end slightly late. Returning without a new operation is what ends
    // the client.
    void next() {
        if (Clock::now() >= deadline_) return;
        // Kept in a member because async_write uses the request after this function has returned.
        // The response and the read buffer are members for the same reason.
        req_ = make_(seq_++);
        // Each answer is read into an empty message, so no header or body of the previous one
        // carries over.
        res_ = {};
        // Taken after the request is built: making and serialising a score is this program's cost
        // and stays out of the latency.
        sent_ = Clock::now();
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(10));
        http::async_write(stream_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->fail();
            http::async_read(self->stream_, self->buffer_, self->res_, [self](beast::error_code ec, size_t) {
                if (ec) return self->fail();
                // An answer with another status counts as an error and still as a request with a
                // latency, and the connection carries on. Requests and errors therefore overlap
                // for such answers, unlike for broken connections.
                if (self->res_.result() != http::status::ok) self->errors_++;
                // Microseconds in 32 bits reach beyond an hour, far more than the 10 second limits
                // on a request let through, and keep the sample vectors small.
                self->latencies_.push_back(static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - self->sent_).count()));
                // next() merely starts an asynchronous write, so calling it from the handler does
                // not nest deeper with each request.
                if (self->pause_.count() == 0) return self->next();
                // A player's think time between two requests (the soak).
                self->pauseTimer_.expires_after(self->pause_);
                self->pauseTimer_.async_wait([self](beast::error_code) { self->next(); });
            });
        });
    }
    // Counts one error and starts nothing more, so a client that fails is gone for the rest of the
    // phase. There is no reconnect: one error of this kind can also mean a lower rate from then
    // on.
    void fail() { errors_++; }

    tcp::resolver resolver_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    net::steady_timer pauseTimer_;
    std::chrono::milliseconds pause_;
    uint16_t port_;
    MakeRequest make_;
    Clock::time_point deadline_;
    std::vector<uint32_t>& latencies_;
    std::atomic<uint64_t>& errors_;
    http::request<http::string_body> req_;
    http::response<http::string_body> res_;
    beast::flat_buffer buffer_;
    Clock::time_point sent_;
    int seq_ = 0;
};

// The outcome of one group in a phase. The latencies and requests are the group's own, but
// serverCpu is the server's total over the phase, so two groups that ran together carry the same
// value and must not be added up.
struct PhaseResult {
    uint64_t requests = 0;
    uint64_t errors = 0;
    double seconds = 0;
    double p50ms = 0, p99ms = 0;
    double serverCpu = 0;
    // For example, 5000 requests in 10 seconds give 500 a second; a result that never ran gives 0
    // instead of a division by zero.
    double rate() const { return seconds > 0 ? requests / seconds : 0; }
};

// One kind of traffic in a phase: `connections` clients on `port`, each making its requests.
struct Group {
    uint16_t port = 0;
    int connections = 0;
    // Called once per connection with its index, and the function it returns is called once per
    // request. State that belongs to one connection, such as its install uid, lives inside that
    // returned function.
    std::function<Client::MakeRequest(int connection)> make;
    std::chrono::milliseconds pause{0};  // between a connection's requests
};

// Builds the request source of one posting connection. The uid, the origin and the random
// generator are made here once; the returned function turns them into a new record per request.
Client::MakeRequest postMaker(int c) {
    // A fresh install per connection and scores in the stored range: every post is a new row,
    // and some reach the board.
    std::mt19937_64 seed(std::random_device{}());
    char uid[64];
    // In the form the game makes (the server refuses other install uids); the connection's number
    // in the second group keeps them apart.
    std::snprintf(uid, sizeof uid, "%08llx-%04x-4000-8000-%012llx",
                  static_cast<unsigned long long>(seed() & 0xffffffff), static_cast<unsigned>(c & 0xffff),
                  static_cast<unsigned long long>(seed() & 0xffffffffffffULL));
    // Made once per connection, so the time in it is that of the connection's setup and is the
    // same for all the posts it sends in a phase.
    const driftace::ScoreRecordOrigin origin{
        kApiKey, kSecret, uid,
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
    // Shared through a pointer because the returned lambda is const when called and std::function
    // may copy it. Copies continue one random sequence instead of each replaying it from the
    // start.
    auto values = std::make_shared<std::mt19937>(static_cast<uint32_t>(seed()));
    return [origin, c, values](int seq) {
        // Ranges from 0 to 1000005, for instance 999999 at seq 6 gives 1000005. That stays below
        // the 2000000 from which readAfterPost starts, so these scores cannot push its rows off
        // the top of the board.
        const int value = static_cast<int>((*values)() % 1000000) + seq % 7;
        // Game 5 and mode 2 have to match the g=5&m=2 of the board reads and the seeded rows.
        // Otherwise the posts would land on a board that no phase reads.
        const auto record =
            driftace::ScoreDataHelper::CreateScoreData(5, "bench" + std::to_string(c), value, 0, 2, origin);
        http::request<http::string_body> req(http::verb::post, std::string("/msg.q?t=3005&a=") + kApiKey, 11);
        req.set(http::field::host, "127.0.0.1");
        req.body() = driftace::ScoreDataHelper::SerializeScoreData(record);
        // Sets the content length from the body, so it has to come after the body is assigned.
        req.prepare_payload();
        return req;
    };
}

// Board reads need no state per connection, so the index is ignored. Even turns ask for the
// all-time board and odd ones for the weekly board; the wrk script in runWrk alternates between
// the same two addresses.
Client::MakeRequest readMaker(int) {
    return [](int seq) {
        http::request<http::string_body> req(http::verb::get, seq % 2 ? "/l.get?t=w&g=5&m=2" : "/l.get?t=a&g=5&m=2",
                                             11);
        req.set(http::field::host, "127.0.0.1");
        return req;
    };
}

// Runs all the groups at once until the deadline and returns their results in the order given.
// `server` is the process whose CPU time is charged to the phase; a value of 0 or less, as used
// for nginx, leaves that figure at 0. It blocks until the last connection has ended.
std::vector<PhaseResult> runPhase(const Options& o, pid_t server, const std::filesystem::path& ca,
                                  const std::vector<Group>& groups) {
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(ca.string());
    // Client threads of their own for each group, so that one kind's answers never queue
    // behind the other's in this program.
    const int nThreads = std::max(1, o.threads);
    // One io_context per thread, each run by a single thread. A client's handlers thus never run
    // at the same time, and the client needs neither a lock nor a strand.
    std::vector<std::unique_ptr<net::io_context>> iocs;
    for (size_t i = 0; i < static_cast<size_t>(nThreads) * groups.size(); ++i)
        iocs.push_back(std::make_unique<net::io_context>());
    // Indexed by group, then connection, then sample. Clients keep references to the innermost
    // vectors, so the sizes are fixed before a group's first client is made; a later resize could
    // move them away.
    std::vector<std::vector<std::vector<uint32_t>>> latencies(groups.size());
    // An atomic can be neither copied nor moved, so the vector holds pointers. They also keep each
    // counter at its address while the vector grows and clients already refer to it.
    std::vector<std::unique_ptr<std::atomic<uint64_t>>> errors;
    // Counted from before the connections are opened, so connecting and handshaking use up part of
    // the phase. The measured time below includes them too, together with the answers still
    // awaited at the deadline.
    const auto deadline = Clock::now() + std::chrono::seconds(o.seconds);
    const double cpuBefore = server > 0 ? cpuSeconds(server) : 0;
    const auto started = Clock::now();
    for (size_t g = 0; g < groups.size(); ++g) {
        latencies[g].resize(static_cast<size_t>(groups[g].connections));
        errors.push_back(std::make_unique<std::atomic<uint64_t>>(0));
        for (int c = 0; c < groups[g].connections; ++c) {
            // Connections are dealt out over their group's own threads. With 4 threads, connection
            // 6 of group 1 gets context 1 * 4 + 6 % 4 = 6. The temporary shared_ptr may go at
            // once, as the handlers queued by start() hold their own.
            std::make_shared<Client>(*iocs[g * static_cast<size_t>(nThreads) + static_cast<size_t>(c % nThreads)], tls,
                                     groups[g].port, groups[g].make(c), deadline, latencies[g][static_cast<size_t>(c)],
                                     *errors[g], groups[g].pause)
                ->start();
        }
    }
    std::vector<std::thread> threads;
    // run() returns when its context has no work left, which is when the last client on it has
    // stopped. The clients were started before this, so a context that has any does not return
    // early; with fewer connections than threads, some threads end at once.
    for (auto& ioc : iocs) threads.emplace_back([&ioc] { ioc->run(); });
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    const double cpu = server > 0 ? cpuSeconds(server) - cpuBefore : 0;
    std::vector<PhaseResult> results;
    for (size_t g = 0; g < groups.size(); ++g) {
        PhaseResult r;
        r.seconds = seconds;
        r.serverCpu = cpu;
        std::vector<uint32_t> all;
        // The threads have been joined, so the samples can be merged without a lock.
        for (auto& l : latencies[g]) all.insert(all.end(), l.begin(), l.end());
        std::sort(all.begin(), all.end());
        r.requests = all.size();
        r.errors = *errors[g];
        if (!all.empty()) {
            // The samples are sorted microseconds, divided by 1000 for milliseconds. Of 1000
            // samples the median is the one at index 500 and the 99th percentile the one at index
            // 990. With no samples both stay 0.
            r.p50ms = all[all.size() / 2] / 1000.0;
            r.p99ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
        }
        results.push_back(r);
    }
    return results;
}

// A post that tops the all-time board, then at once a read of that board on another connection,
// in turn, one pair of connections per client; only the reads are timed. Each read must show the
// post (`stale` counts those that did not), and the read just before each post must not (the
// control: `controlCaught` counts those, and should equal the posts, or the check sees nothing).
struct AfterPostResult {
    PhaseResult reads;
    uint64_t stale = 0, controlCaught = 0, posts = 0;
};

// Uses blocking calls on one thread per client, as the steps have to follow each other strictly:
// control read, post, timed read. The poster and the reader are separate connections on the
// server's two ports.
AfterPostResult readAfterPost(const Options& o, const ServerProcess& server, const std::filesystem::path& ca,
                              int clients) {
    AfterPostResult total;
    std::mutex mutex;
    std::vector<uint32_t> all;
    std::atomic<uint64_t> errors{0}, stale{0}, caught{0}, posts{0};
    const auto deadline = Clock::now() + std::chrono::seconds(o.seconds);
    const auto started = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            // An exception leaving a thread would end the program. Here a broken connection counts
            // as one error and ends that client. Its samples are not merged, but its posts and
            // control reads were counted as they happened.
            try {
                net::io_context ioc;
                ssl::context tls(ssl::context::tls_client);
                tls.load_verify_file(ca.string());
                // Connects and completes the handshake before returning, so neither is part of a
                // timed read. The io_context and the TLS context are local to the thread and are
                // declared first, so they outlive both streams.
                const auto open = [&](uint16_t port) {
                    auto stream = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc, tls);
                    stream->set_verify_mode(ssl::verify_peer);
                    stream->set_verify_callback(ssl::host_name_verification("127.0.0.1"));
                    beast::get_lowest_layer(*stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
                    beast::get_lowest_layer(*stream).socket().set_option(tcp::no_delay(true));
                    stream->handshake(ssl::stream_base::client);
                    return stream;
                };
                auto poster = open(server.messagePort);
                auto reader = open(server.scorePort);
                std::mt19937_64 seed(std::random_device{}());
                char uid[64];
                std::snprintf(uid, sizeof uid, "%08llx-%04x-4000-8000-%012llx",
                              static_cast<unsigned long long>(seed() & 0xffffffff), static_cast<unsigned>(c),
                              static_cast<unsigned long long>(seed() & 0xffffffffffffULL));
                const std::string name = "fresh" + std::to_string(c);
                // One buffer per connection: a read may take in bytes beyond the current answer,
                // and those belong to the next answer on that same connection.
                beast::flat_buffer pb, rb;
                // Samples stay local while the loop runs and are merged under the mutex once at
                // the end, so clients do not wait for each other between measurements.
                std::vector<uint32_t> mine;
                const auto readBoard = [&] {
                    http::request<http::string_body> get(http::verb::get, "/l.get?t=a&g=5&m=2", 11);
                    get.set(http::field::host, "127.0.0.1");
                    http::write(*reader, get);
                    http::response<http::string_body> board;
                    http::read(*reader, rb, board);
                    if (board.result() != http::status::ok) errors++;
                    return board.body();
                };
                // A plain text search, so it depends on the board's JSON having no space after the
                // colon. The values are 7 digits long for clients 0 to 7 until a client's seq
                // reaches 1000000, so one value is not found as the beginning of a longer one.
                const auto shows = [&](const std::string& body, int value) {
                    return body.find("\"" + name + "\"") != std::string::npos &&
                           body.find("\"v\":" + std::to_string(value)) != std::string::npos;
                };
                for (int seq = 0; Clock::now() < deadline; ++seq) {
                    // Above every stored score, and higher each time: the board's first row.
                    const int value = 2000000 + c * 1000000 + seq;
                    // The value has not been posted yet, so the board must lack it. This read also
                    // asks for the very board that is read again after the post; an answer kept
                    // from here and served again would be counted as stale.
                    if (!shows(readBoard(), value)) caught++;
                    const driftace::ScoreRecordOrigin origin{
                        kApiKey, kSecret, uid,
                        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
                    const auto record = driftace::ScoreDataHelper::CreateScoreData(5, name, value, 0, 2, origin);
                    http::request<http::string_body> req(http::verb::post, std::string("/msg.q?t=3005&a=") + kApiKey,
                                                         11);
                    req.set(http::field::host, "127.0.0.1");
                    req.body() = driftace::ScoreDataHelper::SerializeScoreData(record);
                    req.prepare_payload();
                    http::write(*poster, req);
                    http::response<http::string_body> posted;
                    http::read(*poster, pb, posted);
                    posts++;
                    if (posted.result() != http::status::ok) errors++;
                    // Started once the post's answer has been read, so the sample holds the board
                    // read alone and none of the post.
                    const auto sent = Clock::now();
                    const std::string body = readBoard();
                    mine.push_back(static_cast<uint32_t>(
                        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count()));
                    // The body was copied out and the time already taken, so the search does not
                    // lengthen the sample.
                    if (!shows(body, value)) stale++;
                }
                std::lock_guard lock(mutex);
                all.insert(all.end(), mine.begin(), mine.end());
            } catch (const std::exception&) {
                errors++;
            }
        });
    }
    for (auto& t : threads) t.join();
    // The errors stored here cover the control reads, the posts and the clients that broke off,
    // not just the timed reads. serverCpu stays 0, and report() then leaves that column out.
    PhaseResult& r = total.reads;
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::sort(all.begin(), all.end());
    r.requests = all.size();
    r.errors = errors;
    if (!all.empty()) {
        r.p50ms = all[all.size() / 2] / 1000.0;
        r.p99ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
    }
    total.stale = stale;
    total.controlCaught = caught;
    total.posts = posts;
    return total;
}

// A single blocking GET on a connection of its own, verified like the load clients. It throws if
// connecting, the handshake or the transfer fails, which the nginx start uses as its sign to try
// again. The status is not looked at; the body is returned whatever it is.
std::string httpsGet(uint16_t port, const std::filesystem::path& ca, const std::string& target) {
    net::io_context ioc;
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(ca.string());
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    stream.handshake(ssl::stream_base::client);
    http::request<http::string_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    return res.body();
}

// The server's own view: writes stored and the summed time from a write's arrival in storage to
// its durable completion, so far.
struct StorageTotals {
    // Running totals since the server started. The figures for one phase come from subtracting two
    // of these, as reportStorage does.
    double count = 0, seconds = 0, commits = 0;
};

StorageTotals storageTotals(const ServerProcess& server, const std::filesystem::path& ca) {
    const std::string text = httpsGet(server.adminPort, ca, "/metrics");
    // Finds the metric at the start of a line and with a space after its full name. Comment lines
    // and longer names that begin the same way are therefore passed over. A missing metric throws,
    // since a silent 0 would give a false batch size.
    const auto value = [&](const std::string& name) {
        const size_t at = text.find("\n" + name + " ");
        if (at == std::string::npos) throw std::runtime_error("the admin port's /metrics has no " + name);
        // The 2 stands for the newline before the name and the space after it; stod stops at the
        // end of the number.
        return std::stod(text.substr(at + name.size() + 2));
    };
    // The name is matched with its label text, character by character, so a change in the order or
    // quoting of the server's labels has to be followed here.
    return {value("driftace_storage_seconds_count{op=\"write\"}"), value("driftace_storage_seconds_sum{op=\"write\"}"),
            value("driftace_storage_commits_total")};
}

// The writes of one phase: how many, their mean time to durable and a commit's batch; returns
// the batch.
double reportStorage(const char* phase, const StorageTotals& before, const StorageTotals& after) {
    const double n = after.count - before.count;
    const double commits = after.commits - before.commits;
    // For example, 12000 writes in 400 commits make a batch of 30. Without a commit it is 1, so
    // that the storage anchors still get a usable transaction size.
    const double batch = commits > 0 ? n / commits : 1;
    std::printf("  storage in %s: %.0f writes in %.0f commits (%.1f a commit), mean time to durable %.2f ms\n", phase,
                n, commits, batch, n > 0 ? (after.seconds - before.seconds) / n * 1000 : 0.0);
    // main rounds this and gives it to the storage anchor, so that the anchor commits as many
    // scores at a time as the server just did.
    return batch;
}

// Prints one result line. The CPU part appears only where it was measured; 25 CPU seconds over a
// 10 second phase show as 2.50 cores.
void report(const char* name, const PhaseResult& r) {
    std::printf("%-22s %9.0f req/s  %8llu requests  %llu errors  p50 %.2f ms  p99 %.2f ms", name, r.rate(),
                static_cast<unsigned long long>(r.requests), static_cast<unsigned long long>(r.errors), r.p50ms,
                r.p99ms);
    if (r.serverCpu > 0) std::printf("  server CPU %.2f s (%.2f cores)", r.serverCpu, r.serverCpu / r.seconds);
    std::printf("\n");
    // Keeps the lines coming phase by phase when the output goes to a file or a pipe, where it
    // would otherwise sit in the buffer.
    std::fflush(stdout);
}

// The ISO 8601 week (UTC) of a Unix time as year * 100 + week, as the server keys weekly boards.
int isoWeek(double unixSeconds) {
    using namespace std::chrono;
    // Rounds down to a whole second and then to the UTC day; the time of day has no influence on
    // the week.
    const sys_days day = floor<days>(sys_seconds(seconds(static_cast<long long>(std::floor(unixSeconds)))));
    // The ISO year is the year of the week's Thursday.
    const sys_days thursday = day - days(weekday(day).iso_encoding() - 1) + days(3);
    const year y = year_month_day(thursday).year();
    // Counts whole weeks from 1 January to that Thursday. Take a Friday 1 January after a common
    // year: its Thursday is 31 December, 364 days in, so 364 / 7 + 1 = 53 and the day belongs to
    // week 53 of the old year.
    const int week = static_cast<int>((thursday - sys_days(y / January / 1)).count() / 7 + 1);
    return static_cast<int>(y) * 100 + week;
}

// Stored scores straight into the store: `count` scores of game 5 mode 2 from count / 4 installs
// over the last 52 weeks, with their best rows, in one bulk transaction beside the server's
// schema (made by starting the server once).
void seedStore(const Options& o, const std::filesystem::path& dir) {
    // Has to run while no server is using the data folder: it writes the tables directly. main
    // calls it before starting the server that is measured.
    const auto started = Clock::now();
    const auto dataDir = dir / "data";
    {
        // Started just for the schema it creates. Waiting for it to exit makes sure that it has
        // let go of the store before the bulk load opens it.
        const ServerProcess schema = startServer(o, dir);
        kill(schema.pid, SIGTERM);
        waitpid(schema.pid, nullptr, 0);
    }
    // About four scores an install, so 1000000 scores come from 250000 installs. At least one,
    // because the numbers below are taken modulo this.
    const long long n = o.scores, installs = std::max<long long>(1, o.scores / 4);
    // The tail of two INSERT statements. The first keeps one row per install and name for each
    // week, the second one row over all weeks, stored under week 0. In both the highest value wins
    // and the earlier time breaks a tie, the same order that the upsert in rawSqliteInserts
    // applies.
    const char* const bestFromScores =
        " SELECT game, mode, week, install_uid, user_name, value_major, value_minor, platform, log_time FROM ("
        "  SELECT *, ROW_NUMBER() OVER (PARTITION BY game, mode, week, install_uid, user_name"
        "   ORDER BY value_major DESC, log_time ASC) AS n FROM scores) ranked WHERE n = 1;"
        "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major, value_minor, platform, "
        "log_time)"
        " SELECT game, mode, 0, install_uid, user_name, value_major, value_minor, platform, log_time FROM ("
        "  SELECT *, ROW_NUMBER() OVER (PARTITION BY game, mode, install_uid, user_name"
        "   ORDER BY value_major DESC, log_time ASC) AS n FROM scores) ranked WHERE n = 1;";
    // Completes the first of the two statements. Both storage branches run the same text, so it
    // has to remain valid in SQLite and in PostgreSQL.
    const std::string insertBest =
        std::string(
            "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major, value_minor,"
            " platform, log_time)") +
        bestFromScores;
    if (o.storage.empty()) {
        sqlite3* db = nullptr;
        sqlite3_open((dataDir / "driftace.db").c_str(), &db);
        // Copies SQLite's message before freeing it, then throws; the seeding stops at the first
        // statement that fails.
        const auto exec = [&](const std::string& sql) {
            char* error = nullptr;
            if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
                const std::string message = error ? error : "?";
                sqlite3_free(error);
                throw std::runtime_error("seeding: " + message);
            }
        };
        // The bulk load need not survive a crash, as the folder is temporary. The setting belongs
        // to this connection, so the server measured later is not affected.
        exec("PRAGMA synchronous=OFF");
        // A negative size is in KiB, here roughly 390 MiB. The ranking over all the scores and the
        // index updates gain from keeping pages in memory.
        exec("PRAGMA cache_size=-400000");
        // One transaction for the scores and their best rows. On their own, the inserts would each
        // be a commit, which is far slower for a large count.
        exec("BEGIN");
        sqlite3_stmt* insert = nullptr;
        // There is no column list, so the values must follow the order of the scores table: key,
        // game, mode, major value, minor value, uid, name, platform, time, week. The named list in
        // rawSqliteInserts shows the same order.
        sqlite3_prepare_v2(db, "INSERT INTO scores VALUES (?, 5, 2, ?, 0, ?, ?, 1, ?, ?)", -1, &insert, nullptr);
        // A fixed seed: values, uids and ages repeat from run to run, so runs with the same count
        // start from comparable stores. The times themselves still move, being counted back from
        // now.
        std::mt19937_64 random(42);
        const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        for (long long i = 0; i < n; ++i) {
            char key[80], uid[64], name[16];
            // 16 plus 48 hex digits make a 64 character key. The row number fills the second part,
            // so keys differ even if the random part repeats.
            std::snprintf(key, sizeof key, "%016llx%048llx", static_cast<unsigned long long>(random()), i);
            // Both number groups come from i % installs, so rows i and i + installs share a uid.
            // The last group is that number in plain form and keeps installs apart; the first is
            // just spread over 8 hex digits.
            std::snprintf(uid, sizeof uid, "%08llx-seed-4000-8000-%012lld",
                          (i % installs) * 2654435761ULL % 0xffffffffULL, i % installs);
            // Best rows are kept per install and name. With 250000 installs, install 0 has rows 0,
            // 250000, 500000 and 750000, which get the names seed0, seed2, seed4 and seed6 and
            // hence a best row each.
            std::snprintf(name, sizeof name, "seed%lld", i % 7);
            const double time = now - static_cast<double>(random() % (52 * 7 * 86400));
            // SQLITE_TRANSIENT makes SQLite take its own copy. The buffers are local to one turn
            // of the loop, so a mere pointer would not last.
            sqlite3_bind_text(insert, 1, key, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(insert, 2, static_cast<int64_t>(random() % 1000000));
            sqlite3_bind_text(insert, 3, uid, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 4, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_double(insert, 5, time);
            sqlite3_bind_int(insert, 6, isoWeek(time));
            if (sqlite3_step(insert) != SQLITE_DONE) throw std::runtime_error("seeding: insert failed");
            // Makes the statement ready to run again; the next turn binds each parameter anew.
            sqlite3_reset(insert);
        }
        // The statement is finished before the connection is closed, as sqlite3_close refuses to
        // close with one still open.
        sqlite3_finalize(insert);
        exec(insertBest);
        exec("COMMIT");
        // Moves the bulk load out of the WAL and cuts the file to zero length. Otherwise the
        // sampler would report the seeding's WAL as the largest one seen in the phases.
        exec("PRAGMA wal_checkpoint(TRUNCATE)");
        sqlite3_close(db);
    } else {
        // The same rows made inside the database: two md5 texts form the 64 character key, the uid
        // follows the format of the SQLite branch, and the IYYYIW pattern yields the year * 100 +
        // week that isoWeek computes.
        const std::string sql =
            "BEGIN;"
            "INSERT INTO scores SELECT md5(i::text) || md5((i + 1)::text), 5, 2, (random() * 999999)::bigint, 0,"
            " lpad(to_hex((i % " +
            std::to_string(installs) +
            ") * 2654435761 % 4294967295), 8, '0') || '-seed-4000-8000-'"
            " || lpad((i % " +
            std::to_string(installs) +
            ")::text, 12, '0'), 'seed' || (i % 7), 1, t,"
            " to_char(to_timestamp(t) AT TIME ZONE 'UTC', 'IYYYIW')::int"
            " FROM (SELECT i, extract(epoch from now()) - random() * " +
            std::to_string(52 * 7 * 86400) + " AS t FROM generate_series(1, " + std::to_string(n) + ") AS i) g;" +
            insertBest + "COMMIT;";
        const auto file = dataDir / "seed.sql";
        // Written through a temporary stream, which closes the file before psql opens it.
        // ON_ERROR_STOP turns a failing statement into a non-zero exit code, which is what the
        // check below sees.
        std::ofstream(file) << sql;
        // Then settled, so that the phases do not meet the bulk load's vacuum and checkpoint.
        if (std::system(("psql -q -v ON_ERROR_STOP=1 '" + o.storage + "' -f '" + file.string() +
                         "' -c 'VACUUM ANALYZE' -c 'CHECKPOINT' > /dev/null")
                            .c_str()) != 0)
            throw std::runtime_error("seeding PostgreSQL failed");
    }
    std::printf("seeded %lld scores in %.1f s\n", n, std::chrono::duration<double>(Clock::now() - started).count());
}

// The largest size the WAL reached while the sampler ran.
class WalSampler {
public:
    // The thread starts as the last step of construction. thread_ is declared after the path and
    // the two atomics so that they are initialised before loop() reads them; keep that order.
    explicit WalSampler(std::filesystem::path wal) : wal_(std::move(wal)), thread_([this] { loop(); }) {}
    // Sets the flag and then waits for the thread, which notices it after at most one sleep. The
    // members are destroyed only after the join.
    ~WalSampler() {
        stop_ = true;
        thread_.join();
    }
    // Atomic, so it can be read while the sampler is still running, as the summary does.
    uintmax_t largest() const { return largest_; }

private:
    void loop() {
        while (!stop_) {
            std::error_code ec;
            const auto size = std::filesystem::file_size(wal_, ec);
            // A missing file, for instance before the first write, is skipped. Just this one
            // thread stores the maximum, so reading it and writing it back loses no update.
            if (!ec) largest_ = std::max<uintmax_t>(largest_, size);
            // A peak shorter than this interval can go unseen, so the result is the largest sample
            // and not a strict upper limit.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    std::filesystem::path wal_;
    std::atomic<bool> stop_{false};
    std::atomic<uintmax_t> largest_{0};
    std::thread thread_;
};

// Binding to port 0 lets the system choose. The acceptor closes on return, which leaves the number
// for nginx to bind; the number has to be known beforehand because it is written into the
// configuration.
uint16_t freePort() {
    net::io_context ioc;
    tcp::acceptor a(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

// nginx serving `body` as /l.get over TLS with the server's certificate; stopped on destruction.
class Nginx {
public:
    // Writes the board and a private configuration, starts nginx as a child and returns once it
    // has answered a request. The body is a fixed snapshot: later posts change the server's board
    // but not what nginx serves.
    Nginx(const std::string& binary, const std::filesystem::path& dir, const std::filesystem::path& data,
          const std::string& body, int workers)
        : dir_(dir) {
        // Creates the folder itself along with its logs, so it has to come before the two files
        // are written.
        std::filesystem::create_directories(dir / "logs");
        std::ofstream(dir / "board.json") << body;
        port_ = freePort();
        // With the daemon mode off, the process forked below stays the nginx master, so it can be
        // signalled and waited for. The high keep-alive limit stops nginx from closing connections
        // during a phase. All its paths lie in the temporary folder, and the location matches the
        // path without the query, so weekly and all-time reads get the same file.
        std::ofstream(dir / "nginx.conf")
            << "daemon off;\nmaster_process on;\nworker_processes " << workers << ";\npid "
            << (dir / "nginx.pid").string() << ";\nerror_log " << (dir / "logs/error.log").string()
            << ";\nevents { worker_connections 4096; }\n"
            << "http {\n access_log off;\n keepalive_requests 1000000;\n"
            << " client_body_temp_path " << dir.string() << ";\n proxy_temp_path " << dir.string() << ";\n"
            << " fastcgi_temp_path " << dir.string() << ";\n uwsgi_temp_path " << dir.string() << ";\n scgi_temp_path "
            << dir.string() << ";\n"
            << " server {\n  listen 127.0.0.1:" << port_ << " ssl;\n  ssl_certificate "
            << (data / "server.pem").string() << ";\n  ssl_certificate_key " << (data / "server.key").string()
            << ";\n  location = /l.get { default_type application/json; alias " << (dir / "board.json").string()
            << "; }\n }\n}\n";
        pid_ = fork();
        if (pid_ == 0) {
            const std::string conf = (dir / "nginx.conf").string();
            const std::string prefix = dir.string() + "/";
            execl(binary.c_str(), binary.c_str(), "-p", prefix.c_str(), "-c", conf.c_str(), nullptr);
            // As in startServer: a failed exec must not run the parent's exit handlers. The parent
            // then finds nobody answering and gives up after its tries.
            _exit(127);
        }
        // Up to 100 tries with 50 ms between them, so about 5 seconds when connections are refused
        // at once. A complete HTTPS answer is the sign that the certificate and the configuration
        // work too.
        for (int i = 0; i < 100; ++i) {
            try {
                httpsGet(port_, data / "ca.pem", "/l.get");
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        throw std::runtime_error("nginx did not start (see " + (dir / "logs/error.log").string() + ")");
    }
    // Asks the master to stop, which ends its workers as well, and reaps it so that no process of
    // the benchmark remains behind.
    ~Nginx() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }

private:
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// A plain program's durable inserts into `file` (a copy of the server's store): the server's own
// score and best-score statements, `batch` scores a transaction, WAL with synchronous=FULL, the
// server's cache size and checkpoints off the commit path, for `seconds`. Scores a second.
struct AnchorResult {
    double rate = 0;         // scores a second
    double commitP99ms = 0;  // a transaction from BEGIN to durable COMMIT
};

// One writer loop with a second thread for checkpoints. It works on the same copied file each
// round, so the rows of earlier rounds stay in it, as they do in the server's own store. Each
// transaction is timed from BEGIN until COMMIT has returned.
AnchorResult rawSqliteInserts(const std::filesystem::path& file, int batch, int seconds, int installs) {
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
    const auto exec = [&](const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string("plain SQLite: ") + sqlite3_errmsg(db));
    };
    exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL");
    // Commits no longer checkpoint on their own. That work is left to the thread below and to the
    // explicit restart in the loop, which keeps it out of the measured commit times.
    exec("PRAGMA wal_autocheckpoint=0");
    // Negative means KiB, so this is 64 MiB.
    exec("PRAGMA cache_size=-65536");
    sqlite3_stmt* score = nullptr;
    sqlite3_stmt* best = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO scores (score_key, game, mode, value_major, value_minor, install_uid,"
                       " user_name, platform, log_time, week) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (score_key) DO NOTHING",
                       -1, &score, nullptr);
    // A stored best row gives way only to a higher value, or to an equal one with an earlier time.
    // With 500 at time 10 stored, 500 at time 12 changes nothing, while 500 at time 8 or 501 at
    // any time replaces the row.
    sqlite3_prepare_v2(db,
                       "INSERT INTO best_scores (game, mode, week, install_uid, user_name, value_major,"
                       " value_minor, platform, log_time) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                       " ON CONFLICT (game, mode, week, install_uid, user_name) DO UPDATE SET"
                       " value_major = excluded.value_major, value_minor = excluded.value_minor,"
                       " platform = excluded.platform, log_time = excluded.log_time"
                       " WHERE excluded.value_major > best_scores.value_major"
                       " OR (excluded.value_major = best_scores.value_major"
                       " AND excluded.log_time < best_scores.log_time)",
                       -1, &best, nullptr);
    // A failed prepare leaves its statement null, so this one check covers both. The usual cause
    // would be a schema that no longer fits the statements above.
    if (!score || !best) throw std::runtime_error(std::string("plain SQLite: ") + sqlite3_errmsg(db));
    // The WAL's length in frames after the latest commit. The hook runs on the thread that
    // commits, which is also the one that reads the number, so a plain int is enough.
    int frames = 0;
    sqlite3_wal_hook(
        db,
        [](void* out, sqlite3*, const char*, int n) {
            *static_cast<int*>(out) = n;
            return SQLITE_OK;
        },
        &frames);
    // Limits how long this connection waits for a lock. The restart checkpoint in the loop may
    // meet the other thread's checkpoint and then holds up the writer by about 50 ms at most for
    // each wait.
    sqlite3_busy_timeout(db, 50);
    // The checkpoints the server's own thread runs beside its writer.
    std::atomic<bool> stop{false};
    // Works on a connection of its own. A passive checkpoint copies what it can without waiting
    // for the writer, so it may leave part of the WAL for a later turn.
    std::thread checkpointer([&] {
        sqlite3* cdb = nullptr;
        sqlite3_open(file.c_str(), &cdb);
        while (!stop) {
            sqlite3_wal_checkpoint_v2(cdb, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        sqlite3_close(cdb);
    });
    std::mt19937_64 random(std::random_device{}());
    // New for each call. Its low 16 bits go into the uids, so the installs of one round are
    // separate from those of the round before.
    const uint64_t run = random();
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    const int week = isoWeek(now);
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    const auto started = Clock::now();
    int64_t rows = 0;
    std::vector<uint32_t> commits;
    while (Clock::now() < deadline) {
        const auto begun = Clock::now();
        // Takes the write lock at the start instead of at the first insert, so that any wait for
        // it happens here and not in the middle of the batch.
        exec("BEGIN IMMEDIATE");
        // `rows` counts on across transactions: it makes keys distinct and cycles through the
        // installs. With 64 installs, rows 0 and 64 belong to the same one.
        for (int i = 0; i < batch; ++i, ++rows) {
            char key[80], uid[64];
            std::snprintf(key, sizeof key, "%016llx%016llx%032lld", static_cast<unsigned long long>(random()),
                          static_cast<unsigned long long>(random()), static_cast<long long>(rows));
            // As the bench's posts: an install per connection, new ones each phase (their first
            // scores insert best rows, later ones mostly raise none).
            std::snprintf(uid, sizeof uid, "%08llx-%04x-4000-8000-%012lld",
                          static_cast<unsigned long long>(rows % installs) * 2654435761ULL % 0xffffffffULL,
                          static_cast<unsigned>(run & 0xffff), static_cast<long long>(rows % installs));
            const int64_t value = static_cast<int64_t>(random() % 1000000);
            // One millisecond later per row, so an equal value that comes later never replaces a
            // best row through the tie rule.
            const double time = now + static_cast<double>(rows) * 1e-3;
            sqlite3_bind_text(score, 1, key, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(score, 2, 5);
            sqlite3_bind_int(score, 3, 2);
            sqlite3_bind_int64(score, 4, value);
            sqlite3_bind_int64(score, 5, 0);
            sqlite3_bind_text(score, 6, uid, -1, SQLITE_TRANSIENT);
            // A literal lives as long as the program, so SQLite may keep the pointer without a
            // copy. The uid, in a local buffer, has to be copied.
            sqlite3_bind_text(score, 7, "raw", -1, SQLITE_STATIC);
            sqlite3_bind_int(score, 8, 1);
            sqlite3_bind_double(score, 9, time);
            sqlite3_bind_int(score, 10, week);
            sqlite3_step(score);
            sqlite3_reset(score);
            // Two best rows per score: that of the current week and that of all time, which is
            // stored under week 0.
            for (const int w : {week, 0}) {
                sqlite3_bind_int(best, 1, 5);
                sqlite3_bind_int(best, 2, 2);
                sqlite3_bind_int(best, 3, w);
                sqlite3_bind_text(best, 4, uid, -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(best, 5, "raw", -1, SQLITE_STATIC);
                sqlite3_bind_int64(best, 6, value);
                sqlite3_bind_int64(best, 7, 0);
                sqlite3_bind_int(best, 8, 1);
                sqlite3_bind_double(best, 9, time);
                sqlite3_step(best);
                sqlite3_reset(best);
            }
        }
        exec("COMMIT");
        // Recorded before the checkpoint below, so a restart does not appear in the commit times.
        // It still counts in the elapsed time and so lowers the rate.
        commits.push_back(static_cast<uint32_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count()));
        // Passive checkpoints alone may never let the WAL start over while the writer keeps adding
        // to it. Past this length the writer itself waits for a full checkpoint, after which new
        // frames go to the beginning of the file.
        if (frames > 8192) sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    // The checkpointer is stopped and has closed its connection before the statements and the
    // writer's connection go.
    stop = true;
    checkpointer.join();
    sqlite3_finalize(score);
    sqlite3_finalize(best);
    sqlite3_close(db);
    std::sort(commits.begin(), commits.end());
    AnchorResult r;
    r.rate = static_cast<double>(rows) / elapsed;
    // The same index rule as in runPhase: of 400 commits, the one at index 396, in milliseconds.
    if (!commits.empty()) r.commitP99ms = commits[std::min(commits.size() - 1, commits.size() * 99 / 100)] / 1000.0;
    return r;
}

// pgbench with the server's commit pattern on tables like its own (copies of scores and
// best_scores, with their rows and indexes): `clients` writers at once (the server's writer
// threads), each transaction one multi-row insert of `batch` scores and one multi-row upsert of
// their best rows (weekly and all time). Scores a second.
class PgbenchAnchor {
public:
    // Makes its own copies of the two tables, so the anchor's writes leave the server's boards
    // alone. INCLUDING ALL brings the indexes and keys along; the ON CONFLICT clauses in run()
    // need them, and their upkeep is part of the cost compared. If a command fails, ready_ stays
    // false.
    PgbenchAnchor(std::string pgbench, std::string url, const std::filesystem::path& dir)
        : pgbench_(std::move(pgbench)), url_(std::move(url)), dir_(dir) {
        const std::string setup = "psql -q -v ON_ERROR_STOP=1 '" + url_ +
                                  "' -c 'SET client_min_messages = warning'"
                                  " -c 'DROP TABLE IF EXISTS bench_raw_scores, bench_raw_best'"
                                  " -c 'CREATE TABLE bench_raw_scores (LIKE scores INCLUDING ALL)'"
                                  " -c 'CREATE TABLE bench_raw_best (LIKE best_scores INCLUDING ALL)'"
                                  " -c 'INSERT INTO bench_raw_scores SELECT * FROM scores'"
                                  " -c 'INSERT INTO bench_raw_best SELECT * FROM best_scores'"
                                  " -c 'VACUUM ANALYZE bench_raw_scores' -c 'VACUUM ANALYZE bench_raw_best'"
                                  " -c 'CHECKPOINT' > /dev/null";
        ready_ = std::system(setup.c_str()) == 0;
    }
    // Removes the copies, which live in the given database and not in the temporary folder.
    // Failure is silent, because the tables may be missing if the setup broke off.
    ~PgbenchAnchor() {
        std::system(("psql -q '" + url_ + "' -c 'DROP TABLE IF EXISTS bench_raw_scores, bench_raw_best' > /dev/null 2>&1")
                        .c_str());
    }
    // Returns 0 if the setup or the launch failed or no rate was printed; main then prints no
    // ratio for the round. `clients` connections write at once, and the client id in the uid keeps
    // their best rows apart.
    double run(int clients, int batch, int seconds) {
        if (!ready_) return 0;
        const auto script = dir_ / "batch.sql";
        const std::string n = std::to_string(std::max(1, batch));
        // Written anew for each call because the batch size is part of the text, and closed before
        // pgbench reads it. Both statements run in one transaction, so the commit is shared by the
        // whole batch.
        std::ofstream(script)
            << "BEGIN;\n"
            << "INSERT INTO bench_raw_scores (score_key, game, mode, value_major, value_minor, install_uid, user_name,"
               " platform, log_time, week) SELECT md5(random()::text || clock_timestamp()::text) || md5(i::text), 5, 2,"
               " (random() * 999999)::bigint, 0, 'raw-' || :client_id || '-' || i, 'raw', 1,"
               " extract(epoch from clock_timestamp()), 202601 FROM generate_series(1, "
            << n << ") AS i ON CONFLICT (score_key) DO NOTHING RETURNING score_key;\n"
            << "INSERT INTO bench_raw_best (game, mode, week, install_uid, user_name, value_major, value_minor,"
               " platform, log_time) SELECT 5, 2, w, 'raw-' || :client_id || '-' || i, 'raw',"
               " (random() * 999999)::bigint, 0, 1, extract(epoch from clock_timestamp()) FROM generate_series(1, "
            << n
            << ") AS i, (VALUES (202601), (0)) AS weeks(w)"
               " ON CONFLICT (game, mode, week, install_uid, user_name) DO UPDATE SET"
               " value_major = excluded.value_major, value_minor = excluded.value_minor,"
               " platform = excluded.platform, log_time = excluded.log_time"
               " WHERE excluded.value_major > bench_raw_best.value_major"
               " OR (excluded.value_major = bench_raw_best.value_major AND excluded.log_time < bench_raw_best.log_time);\n"
            << "END;\n";
        // -n skips vacuuming pgbench's standard tables, which this setup does not create. One
        // thread per client keeps the clients from sharing a thread.
        const std::string command = "'" + pgbench_ + "' -n -c " + std::to_string(clients) + " -j " +
                                    std::to_string(clients) + " -T " + std::to_string(seconds) + " -f '" +
                                    script.string() + "' '" + url_ + "' 2>/dev/null";
        FILE* pipe = popen(command.c_str(), "r");
        if (!pipe) return 0;
        char line[512];
        double tps = 0;
        while (std::fgets(line, sizeof line, pipe)) {
            double v = 0;
            // Picks the rate out of pgbench's text report; other lines do not match the pattern
            // and leave the value alone.
            if (std::sscanf(line, "tps = %lf", &v) == 1) tps = v;
        }
        pclose(pipe);
        // pgbench counts transactions. At 400 a second with 30 scores each, that is 12000 scores a
        // second, the unit of the posts' rate.
        return tps * std::max(1, batch);
    }

private:
    std::string pgbench_, url_;
    std::filesystem::path dir_;
    bool ready_ = false;
};

// wrk's board reads over TLS (its own threads, so that this program's client does not cap a
// fast server), alternating the weekly and the all-time board.
struct WrkResult {
    double rate = 0, p50ms = 0, p99ms = 0;
    uint64_t errors = 0;
};

// Turns wrk's readable times into milliseconds: "850us" gives 0.85, "1.20s" gives 1200 and
// "3.40ms" stays 3.4. Another unit, or none, is taken as milliseconds, and text without a number
// gives 0.
double wrkMs(const std::string& text) {
    double v = 0;
    char unit[8] = {0};
    // The width of 7 leaves room for the terminating zero in the 8 byte buffer.
    if (std::sscanf(text.c_str(), "%lf%7s", &v, unit) < 1) return 0;
    const std::string u = unit;
    return u == "us" ? v / 1000 : u == "s" ? v * 1000 : v;
}

// Runs wrk for the given time and reads its rate, percentiles and errors out of the printed
// report. Throws if wrk fails or reports no rate, so a broken run cannot enter the ratios as a
// zero.
WrkResult runWrk(const Options& o, const std::filesystem::path& dir, uint16_t port, int connections, int seconds) {
    const auto script = dir / "boards.lua";
    std::ofstream(script) << "local n = 0\n"
                             "request = function()\n"
                             "  n = n + 1\n"
                             "  if n % 2 == 0 then return wrk.format(\"GET\", \"/l.get?t=w&g=5&m=2\") end\n"
                             "  return wrk.format(\"GET\", \"/l.get?t=a&g=5&m=2\")\n"
                             "end\n";
    // At least 8 threads, but no more than connections, since wrk refuses to run with fewer
    // connections than threads. The defaults of 4 client threads and 64 connections give 8; with 4
    // connections it is 4.
    const int threads = std::clamp(std::max(8, o.threads), 1, connections);
    // --latency makes wrk print the percentile lines that are parsed below. Its error output is
    // merged into the pipe and passes through the same line patterns.
    const std::string command = "'" + o.wrk + "' -t" + std::to_string(threads) + " -c" + std::to_string(connections) +
                                " -d" + std::to_string(seconds) + "s --timeout 10s --latency -s '" + script.string() +
                                "' https://127.0.0.1:" + std::to_string(port) + "/ 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + o.wrk);
    WrkResult r;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        const std::string text = line;
        double v = 0;
        char value[32];
        if (std::sscanf(line, "Requests/sec: %lf", &v) == 1) r.rate = v;
        // The leading space matches any run of blanks and %% is a literal percent sign, so this
        // takes the value on the 50% line whatever its indentation.
        if (std::sscanf(line, " 50%% %31s", value) == 1) r.p50ms = wrkMs(value);
        if (std::sscanf(line, " 99%% %31s", value) == 1) r.p99ms = wrkMs(value);
        unsigned long long a = 0, b = 0, c = 0, d = 0;
        // The line is printed only when there were socket errors. Its four counts are added up,
        // and answers with an error status come on top from the next pattern.
        if (std::sscanf(line, " Socket errors: connect %llu, read %llu, write %llu, timeout %llu", &a, &b, &c, &d) == 4)
            r.errors += a + b + c + d;
        if (std::sscanf(line, " Non-2xx or 3xx responses: %llu", &a) == 1) r.errors += a;
    }
    if (pclose(pipe) != 0 || r.rate == 0) throw std::runtime_error("wrk failed: " + command);
    return r;
}

// Resident memory of another process, 0 if it cannot be read. The kernel gives the line in KiB, so
// a value of 51200 becomes 50 MiB; stod skips the blanks before the number and stops at the unit.
double rssMiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    }
    return 0;
}

// Counts the entries of the process's descriptor folder. A count that keeps rising while the
// number of connections holds is what the soak is there to show. An error ends the count early.
size_t openDescriptors(pid_t pid) {
    std::error_code ec;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

// Players coming and going for `o.soak` seconds: rounds of 20 s, each with a new set of
// `o.connections` connections (half posting, half reading, a pause of 500 ms between a
// connection's requests), so that connections churn while their number holds. The server's RSS, descriptors and WAL every 10 s, and at the end how
// far RSS moved over the last half.
void soak(const Options& o, const ServerProcess& server, const std::filesystem::path& ca,
          const std::filesystem::path& walFile) {
    // Two activities run side by side: a sampler thread that prints and stores the server's state,
    // and this thread, which runs one short phase after another. They share the `done` flag and
    // the sample list.
    const auto started = Clock::now();
    const auto end = started + std::chrono::seconds(o.soak);
    std::atomic<bool> done{false};
    std::mutex samplesMutex;
    std::vector<std::pair<double, double>> samples;  // (seconds, RSS MiB)
    std::thread sampler([&] {
        // The next sample time is counted from the start and not from the last sample, so slow
        // readings do not make the 10 second grid drift. The first sample is taken at once.
        for (auto next = started; !done; next += std::chrono::seconds(10)) {
            while (!done && Clock::now() < next) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (done) break;
            const double t = std::chrono::duration<double>(Clock::now() - started).count();
            const double rss = rssMiB(server.pid);
            std::error_code ec;
            // With PostgreSQL there is no such file; the error is kept in ec and the line shows
            // 0.0.
            const auto wal = std::filesystem::file_size(walFile, ec);
            std::printf("t=%5.0f s  rss %7.1f MiB  descriptors %5zu  wal %6.1f MiB\n", t, rss,
                        openDescriptors(server.pid), ec ? 0.0 : static_cast<double>(wal) / (1 << 20));
            std::fflush(stdout);
            std::lock_guard lock(samplesMutex);
            samples.emplace_back(t, rss);
        }
    });
    uint64_t requests = 0, errors = 0;
    // A round is started only if more than 5 seconds remain, so the soak can end a few seconds
    // early but does not finish with a sliver of a phase.
    while (Clock::now() + std::chrono::seconds(5) < end) {
        Options r = o;
        // With 27 seconds left the round takes 20 and the next one the remaining 7 or so, rounded
        // down to whole seconds.
        r.seconds = static_cast<int>(std::min<long long>(
            20, std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count()));
        const int n = o.connections / 2;
        const std::chrono::milliseconds pause(500);
        // Each call opens new connections and closes them at its end, which is what makes the
        // connections churn. Each group gets half of them, and the pause applies to both.
        const auto results = runPhase(r, server.pid, ca,
                                      {Group{server.messagePort, n, postMaker, pause},
                                       Group{server.scorePort, n, readMaker, pause}});
        for (const auto& p : results) {
            requests += p.requests;
            errors += p.errors;
        }
    }
    // Set before the join, which then takes about 100 ms at most beyond a reading in progress.
    done = true;
    sampler.join();
    std::printf("soak: %.0f s, %llu requests, %llu errors\n",
                std::chrono::duration<double>(Clock::now() - started).count(),
                static_cast<unsigned long long>(requests), static_cast<unsigned long long>(errors));
    std::lock_guard lock(samplesMutex);
    // With fewer than 4 samples the second half would hold too little to judge a trend, so nothing
    // is printed.
    if (samples.size() >= 4) {
        // Half of the last sample's time: if that is 600 seconds, samples from 300 on count. The
        // first half is left out because memory normally still grows while caches fill.
        const double half = samples.back().first / 2;
        double low = 1e18, high = 0;
        for (const auto& [t, rss] : samples) {
            if (t < half) continue;
            low = std::min(low, rss);
            high = std::max(high, rss);
        }
        std::printf("RSS over the last half: %.1f to %.1f MiB (%.1f %% of the lowest)\n", low, high,
                    (high - low) / std::max(1.0, low) * 100);
    }
}

// A consistent copy of a live SQLite store (the plain anchor writes the copy, not the server's file).
void copyStore(const std::filesystem::path& from, const std::filesystem::path& to) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    sqlite3_open(from.c_str(), &source);
    sqlite3_open(to.c_str(), &target);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    // -1 copies all pages in one step, so the copy is one state of the store even with a server
    // attached. main calls this before any load runs. A result other than SQLITE_DONE means that
    // the copy is incomplete.
    const int rc = backup ? sqlite3_backup_step(backup, -1) : SQLITE_ERROR;
    // The backup holds on to both connections and has to be finished before they are closed.
    if (backup) sqlite3_backup_finish(backup);
    sqlite3_close(target);
    sqlite3_close(source);
    if (rc != SQLITE_DONE) throw std::runtime_error("cannot copy the store for the plain anchor");
}

// The CPUs this process may run on, which can be fewer than the machine has, for instance under
// taskset. Children inherit the same limit, so it suits the server and nginx alike. At least 1,
// also on failure.
int affinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? std::max(1, CPU_COUNT(&set)) : 1;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Asks the server to end and waits for it. Ending by a signal or with a non-zero code marks the
// run as failed; `status` is only ever raised to 1 here, so an earlier failure is not overwritten.
void stopServer(const ServerProcess& server, int& status) {
    kill(server.pid, SIGTERM);
    int ws = 0;
    waitpid(server.pid, &ws, 0);
    if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
        std::fprintf(stderr, "the server did not exit cleanly\n");
        status = 1;
    }
}

// The spread of one figure over the rounds. After adding 0.90 and 1.10 the text is "0.90-1.10".
// high still at 0 means that nothing was added, as when an anchor is disabled, and prints as n/a.
struct Range {
    double low = 1e300, high = 0;
    void add(double v) {
        low = std::min(low, v);
        high = std::max(high, v);
    }
    std::string text() const {
        if (high == 0) return "n/a";
        char out[64];
        std::snprintf(out, sizeof out, "%.2f-%.2f", low, high);
        return out;
    }
};

}  // namespace

// The order matters: seed the store, start the server, copy the store for the anchor, warm up,
// then the rounds, the mixed phase and the check of reads after posts, and last the sweep with
// servers of its own. Returns 2 for bad usage, and 1 if something threw, a server did not exit
// cleanly or a board was stale.
int main(int argc, char** argv) {
    Options o;
    // Options come as name and value pairs, hence the step of 2. Numbers are limited to a usable
    // range without a message, so --connections 1 runs with 2, which leaves one for each half of
    // the mixed phase.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = argv[i + 1];
        if (a == "--server")
            o.server = v;
        else if (a == "--storage")
            o.storage = v;
        else if (a == "--connections")
            o.connections = std::clamp(std::stoi(v), 2, 4096);
        else if (a == "--seconds")
            o.seconds = std::clamp(std::stoi(v), 1, 120);
        else if (a == "--threads")
            o.threads = std::clamp(std::stoi(v), 1, 64);
        else if (a == "--server-threads")
            o.serverThreads = std::clamp(std::stoi(v), 0, 256);
        else if (a == "--rounds")
            o.rounds = std::clamp(std::stoi(v), 1, 20);
        else if (a == "--scores")
            o.scores = std::clamp<int64_t>(std::stoll(v), 0, 100000000);
        else if (a == "--nginx")
            o.nginx = v;
        else if (a == "--pgbench")
            o.pgbench = v;
        else if (a == "--wrk")
            o.wrk = v;
        else if (a == "--sweep") {
            // Splits at commas and skips empty items, so "1,2,,4" gives 1, 2 and 4. The order is
            // kept, and the first entry becomes the baseline of the sweep.
            std::stringstream list(v);
            for (std::string item; std::getline(list, item, ',');)
                if (!item.empty()) o.sweep.push_back(std::clamp(std::stoi(item), 1, 256));
        } else if (a == "--soak")
            o.soak = std::clamp(std::stoi(v), 0, 7200);
        else {
            std::cerr << "unknown option " << a << "\n";
            return 2;
        }
    }
    if (o.server.empty()) {
        std::cerr << "usage: server_load --server PATH [--connections 64] [--seconds 10] [--rounds 3] [--threads 4]"
                     " [--server-threads N] [--storage URL] [--scores N] [--nginx PATH|\"\"] [--pgbench PATH|\"\"]"
                     " [--wrk PATH] [--sweep 1,2,4,8,15] [--soak SECONDS]\n";
        return 2;
    }
    // The server's threads and nginx's workers alike, and the server's writer threads on PostgreSQL.
    if (o.serverThreads == 0) o.serverThreads = affinityCpus();
    // Half the server threads, between 1 and 4: 2 threads give 1 writer, 6 give 3 and 16 give 4.
    // It must follow the server's own choice, or pgbench would compete with a different number of
    // writers.
    const int pgWriters = std::clamp(o.serverThreads / 2, 1, 4);
    // The process id keeps runs at the same time apart. The data folder inside must exist before a
    // server is started with it.
    const auto dir = std::filesystem::temp_directory_path() / ("driftace-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "data");
    int status = 0;
    try {
        const bool sqlite = o.storage.empty();
        if (o.scores > 0) seedStore(o, dir);
        ServerProcess server = startServer(o, dir);
        // Found in the server's data folder once the server is up. The clients, and the requests
        // to nginx, verify their peer against it.
        const auto ca = dir / "data" / "ca.pem";
        if (o.soak > 0) {
            // The soak replaces the phases completely: no anchors are started, and the program
            // ends after it.
            soak(o, server, ca, dir / "data" / "driftace.db-wal");
            stopServer(server, status);
            std::error_code ignored;
            std::filesystem::remove_all(dir, ignored);
            return status;
        }
        std::printf(
            "driftace-server pid %d, %d server threads, %d connections, %d s a phase, %d rounds, storage %s, %lld "
            "scores stored first; load %s\n",
            server.pid, o.serverThreads, o.connections, o.seconds, o.rounds, sqlite ? "SQLite" : "PostgreSQL",
            static_cast<long long>(o.scores), loadAverage().c_str());
        std::optional<WalSampler> wal;
        if (sqlite) {
            // Copied before any traffic, so the plain anchor starts from the same rows as the
            // server. The warm-up's posts are not in it.
            copyStore(dir / "data" / "driftace.db", dir / "raw.db");
            wal.emplace(dir / "data" / "driftace.db-wal");
        }
        std::optional<PgbenchAnchor> pgbench;
        // The constructor copies the server's tables, so it too belongs before the first load. The
        // object lives to the end of this block, when its destructor drops the copies.
        if (!sqlite && !o.pgbench.empty()) pgbench.emplace(o.pgbench, o.storage, dir);
        const Group posts{server.messagePort, o.connections, postMaker};
        const Group reads{server.scorePort, o.connections, readMaker};
        const int half = std::max(1, o.connections / 2);
        // Warm-up, not reported: the store's pages into memory, the boards into the cache.
        Options warm = o;
        warm.seconds = 2;
        // Goes through runPhase like a measured phase, with its results dropped. It lasts 2
        // seconds and uses half the connections for each kind.
        runPhase(warm, server.pid, ca, {Group{server.messagePort, half, postMaker}, Group{server.scorePort, half, readMaker}});
        std::optional<Nginx> nginx;
        if (!o.nginx.empty()) {
            // Fetched after the warm-up, so the board is in the state the reads meet at the start
            // and nginx sends an answer of like size.
            const std::string body = httpsGet(server.scorePort, ca, "/l.get?t=a&g=5&m=2");
            nginx.emplace(o.nginx, dir / "nginx", dir / "data", body, o.serverThreads);
            // This program's own client against wrk on the same nginx: how far it would cap a fast server.
            const PhaseResult mine = runPhase(o, -1, ca, {Group{nginx->port(), o.connections, readMaker}})[0];
            const WrkResult theirs = runWrk(o, dir, nginx->port(), o.connections, o.seconds);
            std::printf("client check on nginx: this program %.0f req/s, wrk %.0f req/s (%.2f); reads below use wrk\n",
                        mine.rate(), theirs.rate, mine.rate() / std::max(1.0, theirs.rate));
        }
        // Filled once a round. The summary prints the spread of the ratios and of the CPU time a
        // read, but the worst of the p99 values, so that one bad round is not averaged away.
        Range readRatio, postRatio, readCpuUs;
        double worstReadP99 = 0, worstPostP99 = 0;
        for (int round = 1; round <= o.rounds; ++round) {
            std::printf("-- round %d (load %s)\n", round, loadAverage().c_str());
            const double cpu0 = cpuSeconds(server.pid);
            const WrkResult r = runWrk(o, dir, server.scorePort, o.connections, o.seconds);
            const double cpu = cpuSeconds(server.pid) - cpu0;
            // CPU time divided by the number of reads, in microseconds: 20 CPU seconds over 10
            // seconds at 50000 reads a second are 500000 reads, so 40 each. The lower limit of 1
            // guards the division.
            const double us = cpu / std::max(1.0, r.rate * o.seconds) * 1e6;
            readCpuUs.add(us);
            worstReadP99 = std::max(worstReadP99, r.p99ms);
            std::printf("%-26s %9.0f req/s  %llu errors  p50 %.2f ms  p99 %.2f ms  server %.2f cores, %.0f us CPU a read\n",
                        "reads (wrk)", r.rate, static_cast<unsigned long long>(r.errors), r.p50ms, r.p99ms,
                        cpu / o.seconds, us);
            // Runs right after the server's reads in the same round, with the same tool and
            // connections and as many workers as the server has threads. Slow changes in the
            // machine's load then touch both sides of the ratio.
            if (nginx) {
                const WrkResult n = runWrk(o, dir, nginx->port(), o.connections, o.seconds);
                std::printf("%-26s %9.0f req/s  %llu errors  p50 %.2f ms  p99 %.2f ms  (%d workers)\n", "nginx, same board",
                            n.rate, static_cast<unsigned long long>(n.errors), n.p50ms, n.p99ms, o.serverThreads);
                readRatio.add(r.rate / std::max(1.0, n.rate));
                std::printf("  reads / nginx %.2f\n", r.rate / std::max(1.0, n.rate));
            }
            // Each writing phase starts with nothing of the last one's left to write back, so that
            // neither the server nor the anchor pays for the other's dirty pages.
            ::sync();
            // Read before the phase, so that the difference to the reading afterwards leaves out
            // the warm-up and the earlier rounds.
            const StorageTotals before = storageTotals(server, ca);
            const double writer0 = threadCpuSeconds(server.pid, "sqlite-writer");
            const double client0 = ownCpuSeconds();
            const PhaseResult p = runPhase(o, server.pid, ca, {posts})[0];
            report("posts", p);
            // A client near its threads' whole time caps the posts, not the server.
            std::printf("  this program's client: %.2f cores of its %d threads\n", (ownCpuSeconds() - client0) / p.seconds,
                        o.threads);
            if (sqlite)
                std::printf("  the SQLite writer thread busy %.0f %% of the phase\n",
                            (threadCpuSeconds(server.pid, "sqlite-writer") - writer0) / p.seconds * 100);
            // The batch the server reached under this very load. It has to be known before the
            // anchor below runs, which is why the posts come first in a round.
            const double batch = reportStorage("posts", before, storageTotals(server, ca));
            worstPostP99 = std::max(worstPostP99, p.p99ms);
            double anchor = 0;
            ::sync();
            if (sqlite) {
                // The anchor gets the server's batch, rounded to a whole number, and as many
                // installs as there were posting connections, so its best rows are raised about as
                // often.
                const AnchorResult a = rawSqliteInserts(dir / "raw.db", static_cast<int>(std::lround(batch)), o.seconds,
                                                        std::max(1, o.connections));
                anchor = a.rate;
                std::printf("%-26s %9.0f scores/s (the server's statements, %ld a transaction, a copy of its store;"
                            " p99 of a commit %.2f ms)\n",
                            "plain SQLite", anchor, std::lround(batch), a.commitP99ms);
            } else if (pgbench) {
                anchor = pgbench->run(pgWriters, static_cast<int>(std::lround(batch)), o.seconds);
                std::printf("%-26s %9.0f scores/s (%d clients, %ld scores a commit: one insert, one upsert)\n",
                            "pgbench, server's pattern", anchor, pgWriters, std::lround(batch));
            }
            // Stays 0 if the anchor is disabled or failed. The round then adds nothing to the
            // ratio, and a summary without any round shows n/a.
            if (anchor > 0) {
                postRatio.add(p.rate() / anchor);
                std::printf("  posts / storage anchor %.2f\n", p.rate() / anchor);
            }
        }
        // Both groups run at the same time with half the connections each. The two report lines
        // show the same server CPU, as it cannot be split between them.
        const auto mixed = runPhase(o, server.pid, ca,
                                    {Group{server.messagePort, half, postMaker}, Group{server.scorePort, half, readMaker}});
        report("mixed: posts", mixed[0]);
        report("mixed: reads", mixed[1]);
        const AfterPostResult after = readAfterPost(o, server, ca, 8);
        report("read right after post", after.reads);
        std::printf("  boards missing the post just made: %llu of %llu (control, the read before each post: %llu of "
                    "%llu flagged)\n",
                    static_cast<unsigned long long>(after.stale), static_cast<unsigned long long>(after.posts),
                    static_cast<unsigned long long>(after.controlCaught), static_cast<unsigned long long>(after.posts));
        // The control must have flagged the read before each post. A client that broke off between
        // its control read and its post also makes the two counts differ, and so fails the run.
        if (after.stale > 0 || after.controlCaught != after.posts) status = 1;
        std::printf("summary: reads/nginx %s, posts/anchor %s, CPU a read %s us, worst p99 reads %.2f ms, posts %.2f ms",
                    readRatio.text().c_str(), postRatio.text().c_str(), readCpuUs.text().c_str(), worstReadP99,
                    worstPostP99);
        if (wal) std::printf(", largest WAL %.1f MiB", static_cast<double>(wal->largest()) / (1 << 20));
        std::printf("; load %s\n", loadAverage().c_str());
        // Stops the sampler after its maximum was printed and before the server goes. nginx is
        // stopped as well, so that the sweep has the CPUs to itself.
        wal.reset();
        nginx.reset();
        stopServer(server, status);

        // Reads alone on 1, 2, 4, ... threads: the rate against linear from one thread, and the CPU a read.
        double oneThread = 0, oneThreadCpu = 0;
        for (const int threads : o.sweep) {
            // A copy with another thread count; startServer writes it into the settings file anew.
            // The data folder is the same, so all the entries read the store that the phases left
            // behind.
            Options t = o;
            t.serverThreads = threads;
            server = startServer(t, dir);
            // A short run to fill the new server's caches, with its result dropped.
            runWrk(o, dir, server.scorePort, o.connections, 2);
            const double cpu0 = cpuSeconds(server.pid);
            const WrkResult r = runWrk(o, dir, server.scorePort, o.connections, o.seconds);
            const double cores = (cpuSeconds(server.pid) - cpu0) / o.seconds;
            // Cores are CPU seconds per second, so dividing by the reads per second gives CPU
            // seconds a read: 2 cores at 50000 reads are 40 microseconds.
            const double us = cores / std::max(1.0, r.rate) * 1e6;
            // The first entry sets the baseline, scaled to one thread. If it ran 2 threads at
            // 60000 reads a second, linear is 30000 a thread, and 4 threads at 100000 then show as
            // 0.83x linear.
            if (oneThread == 0) {
                oneThread = r.rate / threads;
                oneThreadCpu = us;
            }
            std::printf("sweep: %2d threads %9.0f reads/s  p99 %.2f ms  %.2f cores  %.0f us CPU a read (%.2fx the first)"
                        "  %.2fx linear; load %s\n",
                        threads, r.rate, r.p99ms, cores, us, us / std::max(1e-9, oneThreadCpu),
                        r.rate / std::max(1.0, oneThread * threads), loadAverage().c_str());
            stopServer(server, status);
        }
    } catch (const std::exception& e) {
        std::cerr << "server_load: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    // Reached after success and after an exception alike. Errors while deleting are ignored, so
    // they do not change the exit code.
    std::filesystem::remove_all(dir, ignored);
    return status;
}
