// Load generator for driftace-server: starts the server on loopback (ephemeral ports, a temporary
// data folder, SQLite or a given postgresql:// URL), then drives it from many keep-alive TLS
// connections, first with score posts (each one a new durable row), then with board reads, for a
// bounded time each. Reports requests per second, p50/p99 latency and the server's CPU time.
//
//   server_load --server build/release/src/driftace-server [--connections 64] [--seconds 10]
//               [--storage postgresql://...] [--threads 4]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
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

constexpr const char* kApiKey = "benchkey0001";
constexpr const char* kSecret = "benchsecret0001";

struct Options {
    std::string server;
    std::string storage;
    int connections = 64;
    int seconds = 10;
    int threads = 4;
};

struct ServerProcess {
    pid_t pid = -1;
    uint16_t messagePort = 0;
    uint16_t scorePort = 0;
};

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

ServerProcess startServer(const Options& o, const std::filesystem::path& dir) {
    const auto settings = dir / "server.toml";
    std::ofstream(settings) << "[server]\nhost = \"127.0.0.1\"\nmessage_port = 0\nscore_port = 0\n"
                            << "storage = \"" << o.storage << "\"\nadmin_token = \"\"\n"
                            // One client address and a few installs post at full rate here.
                            << "admin_port = 0\npost_rate_per_ip = 0\npost_rate_per_install = 0\n"
                            << "max_connections_per_ip = 0\n"
                            << "[[app]]\napi_key = \"" << kApiKey << "\"\nsecret = \"" << kSecret << "\"\n"
                            << "pass_phrase = \"Bench#Phrase26\"\nsalt = \"Salt5678\"\n"
                            << "init_vector = \"BenchInitVect#16\"\nshared_key = \"BenchSharedKeyX0\"\n"
                            << "games = [5]\nmodes = [1, 2, 3]\n";
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        const std::string data = (dir / "data").string();
        execl(o.server.c_str(), o.server.c_str(), "--settings", settings.c_str(), "--data-dir", data.c_str(), nullptr);
        _exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ServerProcess p;
    p.pid = pid;
    if (std::sscanf(line.c_str(), "ready message_port=%hu score_port=%hu", &p.messagePort, &p.scorePort) != 2) {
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
    Client(net::io_context& ioc, ssl::context& tls, uint16_t port, MakeRequest make, Clock::time_point deadline,
           std::vector<uint32_t>& latencies, std::atomic<uint64_t>& errors)
        : resolver_(ioc),
          stream_(ioc, tls),
          port_(port),
          make_(std::move(make)),
          deadline_(deadline),
          latencies_(latencies),
          errors_(errors) {}

    void start() {
        stream_.set_verify_mode(ssl::verify_peer);
        stream_.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(10));
        beast::get_lowest_layer(stream_).async_connect(
            tcp::endpoint(net::ip::make_address("127.0.0.1"), port_),
            [self = shared_from_this()](beast::error_code ec) {
                if (ec) return self->fail();
                beast::error_code ignored;
                beast::get_lowest_layer(self->stream_).socket().set_option(tcp::no_delay(true), ignored);
                self->stream_.async_handshake(ssl::stream_base::client, [self](beast::error_code ec) {
                    if (ec) return self->fail();
                    self->next();
                });
            });
    }

private:
    void next() {
        if (Clock::now() >= deadline_) return;
        req_ = make_(seq_++);
        res_ = {};
        sent_ = Clock::now();
        beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(10));
        http::async_write(stream_, req_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->fail();
            http::async_read(self->stream_, self->buffer_, self->res_, [self](beast::error_code ec, size_t) {
                if (ec) return self->fail();
                if (self->res_.result() != http::status::ok) self->errors_++;
                self->latencies_.push_back(static_cast<uint32_t>(
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - self->sent_).count()));
                self->next();
            });
        });
    }
    void fail() { errors_++; }

    tcp::resolver resolver_;
    beast::ssl_stream<beast::tcp_stream> stream_;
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

struct PhaseResult {
    uint64_t requests = 0;
    uint64_t errors = 0;
    double seconds = 0;
    double p50ms = 0, p99ms = 0;
    double serverCpu = 0;
};

PhaseResult runPhase(const Options& o, const ServerProcess& server, const std::filesystem::path& ca, bool posts) {
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(ca.string());
    const int nThreads = std::max(1, o.threads);
    std::vector<std::unique_ptr<net::io_context>> iocs;
    for (int i = 0; i < nThreads; ++i) iocs.push_back(std::make_unique<net::io_context>());
    std::vector<std::vector<uint32_t>> latencies(static_cast<size_t>(o.connections));
    std::atomic<uint64_t> errors{0};
    const auto deadline = Clock::now() + std::chrono::seconds(o.seconds);
    const double cpuBefore = cpuSeconds(server.pid);
    const auto started = Clock::now();
    std::mt19937_64 seed(std::random_device{}());
    for (int c = 0; c < o.connections; ++c) {
        Client::MakeRequest make;
        if (posts) {
            // A fresh install per connection and a rising score: every post is a new row.
            char uid[64];
            std::snprintf(uid, sizeof uid, "%08llx-bench-%04d-0000-%012llx",
                          static_cast<unsigned long long>(seed() & 0xffffffff), c,
                          static_cast<unsigned long long>(seed() & 0xffffffffffffULL));
            const driftace::ScoreRecordOrigin origin{
                kApiKey, kSecret, uid,
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count()};
            make = [origin, c](int seq) {
                const auto record =
                    driftace::ScoreDataHelper::CreateScoreData(5, "bench" + std::to_string(c), seq, 0, 2, origin);
                http::request<http::string_body> req(http::verb::post, std::string("/msg.q?t=3005&a=") + kApiKey, 11);
                req.set(http::field::host, "127.0.0.1");
                req.body() = driftace::ScoreDataHelper::SerializeScoreData(record);
                req.prepare_payload();
                return req;
            };
        } else {
            make = [](int seq) {
                http::request<http::string_body> req(http::verb::get,
                                                     seq % 2 ? "/l.get?t=w&g=5&m=2" : "/l.get?t=a&g=5&m=2", 11);
                req.set(http::field::host, "127.0.0.1");
                return req;
            };
        }
        std::make_shared<Client>(*iocs[static_cast<size_t>(c % nThreads)], tls,
                                 posts ? server.messagePort : server.scorePort, std::move(make), deadline,
                                 latencies[static_cast<size_t>(c)], errors)
            ->start();
    }
    std::vector<std::thread> threads;
    for (auto& ioc : iocs) threads.emplace_back([&ioc] { ioc->run(); });
    for (auto& t : threads) t.join();
    PhaseResult r;
    r.seconds = std::chrono::duration<double>(Clock::now() - started).count();
    r.serverCpu = cpuSeconds(server.pid) - cpuBefore;
    std::vector<uint32_t> all;
    for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
    std::sort(all.begin(), all.end());
    r.requests = all.size();
    r.errors = errors;
    if (!all.empty()) {
        r.p50ms = all[all.size() / 2] / 1000.0;
        r.p99ms = all[std::min(all.size() - 1, all.size() * 99 / 100)] / 1000.0;
    }
    return r;
}

// The server's own view: mean time from a write's arrival in storage to its durable completion.
std::string storageSummary(const ServerProcess& server, const std::filesystem::path& ca) {
    net::io_context ioc;
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(ca.string());
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(stream).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.scorePort));
    stream.handshake(ssl::stream_base::client);
    http::request<http::string_body> req(http::verb::get, "/metrics", 11);
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res);
    const std::string& text = res.body();
    const auto value = [&](const std::string& name) {
        const size_t at = text.find(name + " ");
        return at == std::string::npos ? 0.0 : std::stod(text.substr(at + name.size() + 1));
    };
    const double sum = value("driftace_storage_seconds_sum{op=\"write\"}");
    const double count = value("driftace_storage_seconds_count{op=\"write\"}");
    char line[128];
    std::snprintf(line, sizeof line, "storage writes: %.0f, mean time to durable %.2f ms", count,
                  count > 0 ? sum / count * 1000 : 0.0);
    return line;
}

void report(const char* name, const PhaseResult& r) {
    std::printf(
        "%-12s %9.0f req/s  %8llu requests  %llu errors  p50 %.2f ms  p99 %.2f ms  server CPU %.2f s (%.2f cores)\n",
        name, r.requests / r.seconds, static_cast<unsigned long long>(r.requests),
        static_cast<unsigned long long>(r.errors), r.p50ms, r.p99ms, r.serverCpu, r.serverCpu / r.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const std::string v = argv[i + 1];
        if (a == "--server")
            o.server = v;
        else if (a == "--storage")
            o.storage = v;
        else if (a == "--connections")
            o.connections = std::clamp(std::stoi(v), 1, 1024);
        else if (a == "--seconds")
            o.seconds = std::clamp(std::stoi(v), 1, 120);
        else if (a == "--threads")
            o.threads = std::clamp(std::stoi(v), 1, 64);
        else {
            std::cerr << "unknown option " << a << "\n";
            return 2;
        }
    }
    if (o.server.empty()) {
        std::cerr
            << "usage: server_load --server PATH [--connections 64] [--seconds 10] [--threads 4] [--storage URL]\n";
        return 2;
    }
    const auto dir = std::filesystem::temp_directory_path() / ("driftace-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    int status = 0;
    try {
        const ServerProcess server = startServer(o, dir);
        std::printf("driftace-server pid %d, %d connections, %d s per phase, storage %s\n", server.pid, o.connections,
                    o.seconds, o.storage.empty() ? "SQLite" : "PostgreSQL");
        report("score posts", runPhase(o, server, dir / "data" / "ca.pem", true));
        std::printf("%s\n", storageSummary(server, dir / "data" / "ca.pem").c_str());
        report("board reads", runPhase(o, server, dir / "data" / "ca.pem", false));
        kill(server.pid, SIGTERM);
        int ws = 0;
        waitpid(server.pid, &ws, 0);
        if (!WIFEXITED(ws) || WEXITSTATUS(ws) != 0) {
            std::fprintf(stderr, "the server did not exit cleanly\n");
            status = 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "server_load: " << e.what() << "\n";
        status = 1;
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return status;
}
