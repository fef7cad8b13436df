// Load generator for driftace-server behind a load balancer, as the fault test drives it: posts
// distinct score records and encrypted session records over keep-alive TLS connections at a steady
// rate, re-posts what failed as the game does (the same record again, on a new connection), and
// reports what was sent, accepted and refused, the windows in which posts failed, and the rate.
// It also fetches the boards of every server and checks that they agree.
//
//   DRIFTACE_LOAD_SECRET=S cluster_load posts --host H --port P --ca CA --server-name NAME --api-key K
//                      [--rate N (0: as fast as answers come)] [--seconds S] [--connections N]
//                      [--threads N] [--journal FILE] [--events FILE]
//                      [--game G] [--checked FILE --checked-api-key K2 --checked-rate N]
//                      (the checked app's secret: DRIFTACE_LOAD_CHECKED_SECRET)
//   cluster_load seeds --host H --port P --ca CA --server-name NAME --api-key K --count N
//   cluster_load boards --ca CA --server-name NAME --servers H:P,H:P,... [--game G] [--modes 1,2,3]
//
// `seeds` asks the score endpoint for one seed for each of N new installs and prints
// "INSTALL_UID SEED TICKET" lines. A --checked file holds "INSTALL_UID SEED TICKET RECORD" lines:
// the seed and ticket the server issued to that install and the run record the game wrote playing
// that seed; each line becomes a score post of that run (its record carrying the ticket and the
// install, as the game's own would) under the checked app, beside the other load.
//
// The journal has one line per post: "score|session|checked,INSTALL_UID,accepted|refused|unanswered". The
// events file, read at the end, holds "UNIX_MS label" lines that the driver wrote as it did
// things; failing windows are reported per stretch between two events.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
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

#include "wire/encryption.h"
#include "wire/leaderboard.h"
#include "wire/record_helpers.h"
#include "wire/run_record.h"
#include "wire/score_data.h"
#include "wire/seed_grant.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// A re-post waits this long after a failure; a post is given up this long after it was first sent.
constexpr auto kRetryDelay = std::chrono::milliseconds(200);
// Compared only when an attempt has failed, never by a timer of its own. An attempt begun 59 s
// after the first sending still runs to its own end, so a post can last longer than this.
constexpr auto kGiveUpAfter = std::chrono::seconds(60);
// One attempt's limit: longer than a server keeps retrying a commit in doubt.
constexpr auto kAttemptTimeout = std::chrono::seconds(40);

// Attempts are stamped with the system clock because the events file holds Unix milliseconds and
// the two are compared directly. The schedule and the give-up limit use the steady clock instead,
// which a clock adjustment cannot move.
double unixMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct Options {
    std::string host = "127.0.0.1";
    std::string port = "7444";
    std::string ca;
    std::string serverName;
    std::string apiKey;
    std::string secret;
    double rate = 100;
    int seconds = 10;
    int connections = 32;
    int threads = 2;
    std::string journal;
    std::string events;
    std::vector<std::string> servers;
    std::vector<int> modes = {1, 2, 3};
    int game = 5;
    int count = 0;
    std::string checked;
    std::string checkedApiKey;
    std::string checkedSecret;
    double checkedRate = 0.5;
};

// A recorded run to post under the checked app.
struct CheckedRun {
    std::string installUid;
    std::string record;  // with the ticket and the install filled in
    int64_t score = 0;
};

// Unanswered is the starting value and is also what a given-up post keeps, since giving up sets no
// outcome.
enum class Outcome { Unanswered, Accepted, Refused };

struct Post {
    bool score = true;
    bool checked = false;
    std::string installUid;
    std::string target;
    std::string body;
    Outcome outcome = Outcome::Unanswered;
    Clock::time_point firstSent;
};

// One attempt: when it went out, how long it took, whether it got a 200.
struct Attempt {
    // System-clock milliseconds. An attempt that dies while connecting keeps the time the connect
    // began; one that gets as far as sending has the time the request went out.
    double startMs;
    // False for a refusal as well as for a broken connection or a timeout, so refused posts also
    // show up in the failing windows.
    bool ok;
};

// Ids of the game's form (8-4-4-4-12 lowercase hex); `salt` keeps runs and kinds apart.
std::string gameId(uint64_t salt, uint64_t n) {
    char out[40];
    // Salt 0x123456789abcdef0 with n = 10 gives 12345678-9abc-4def-8ef0-00000000000a: 36
    // characters and the terminator, which fit the buffer. The last group holds the low 48 bits of
    // n, so ids under one salt differ as long as n stays below 2^48.
    std::snprintf(out, sizeof out, "%08llx-%04llx-4%03llx-8%03llx-%012llx", static_cast<unsigned long long>(salt >> 32),
                  static_cast<unsigned long long>((salt >> 16) & 0xffff),
                  static_cast<unsigned long long>((salt >> 4) & 0xfff), static_cast<unsigned long long>(salt & 0xfff),
                  static_cast<unsigned long long>(n & 0xffffffffffffULL));
    return out;
}

class PostFactory {
public:
    explicit PostFactory(const Options& o) : options_(o) {
        std::random_device random;
        // Fresh salts for each run keep its ids apart from those of earlier runs, whose post
        // numbers also began at 0.
        installSalt_ = (static_cast<uint64_t>(random()) << 32) | random();
        sessionSalt_ = (static_cast<uint64_t>(random()) << 32) | random();
        key_ = driftace::Encryption::getKeyBytes(o.apiKey, o.secret);
    }

    // Three of four posts are scores, the fourth a session record; every one is a new row.
    Post make(uint64_t n) const {
        Post p;
        p.installUid = gameId(installSalt_, n);
        p.score = n % 4 != 3;
        const std::string query = "/msg.q?t=" + std::string(p.score ? "3005" : "5004") + "&a=" + options_.apiKey;
        p.target = query;
        if (p.score) {
            const driftace::ScoreRecordOrigin origin{options_.apiKey, options_.secret, p.installUid, unixMs() / 1000};
            const int mode = options_.modes[n % options_.modes.size()];
            const auto record = driftace::ScoreDataHelper::CreateScoreData(
                options_.game, "p" + std::to_string(n), static_cast<int64_t>((n * 7919) % 1000003), 0, mode, origin);
            p.body = driftace::ScoreDataHelper::SerializeScoreData(record);
        } else {
            driftace::AppSessionData session;
            session.installUid = p.installUid;
            session.sessionUid = gameId(sessionSalt_, n);
            session.packageName = "com.korvalin.driftace";
            session.platformId = 1;
            session.appVersionName = "1.0";
            const std::string text = driftace::AppSessionDataHelper::SerializeData(session);
            const auto bytes = driftace::Encryption::EncryptBytes(
                std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), key_);
            p.body.assign(bytes->begin(), bytes->end());
        }
        return p;
    }

private:
    const Options& options_;
    uint64_t installSalt_ = 0, sessionSalt_ = 0;
    std::array<uint8_t, 16> key_{};
};

// The posts of recorded runs: run n's score, under the checked app, with its record beside it.
class CheckedFactory {
public:
    CheckedFactory(const Options& o, std::vector<CheckedRun> runs) : options_(o), runs_(std::move(runs)) {}
    size_t size() const { return runs_.size(); }
    Post make(uint64_t n) const {
        const CheckedRun& run = runs_[n];
        Post p;
        p.checked = true;
        p.installUid = run.installUid;
        p.target = "/msg.q?t=3005&a=" + options_.checkedApiKey;
        const driftace::ScoreRecordOrigin origin{options_.checkedApiKey, options_.checkedSecret, run.installUid,
                                                 unixMs() / 1000};
        auto record = driftace::ScoreDataHelper::CreateScoreData(5, "c" + std::to_string(n), run.score, 0, 2, origin);
        record.runRecord = run.record;
        p.body = driftace::ScoreDataHelper::SerializeScoreData(record);
        return p;
    }

private:
    const Options& options_;
    std::vector<CheckedRun> runs_;
};

// The --checked file: each game record gets the ticket and install the server issued its seed to.
std::vector<CheckedRun> readCheckedRuns(const std::string& file) {
    std::vector<CheckedRun> out;
    std::ifstream in(file);
    if (!in) throw std::runtime_error("cannot read " + file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string install, ticket, text;
        uint64_t seed = 0;
        if (!(fields >> install >> seed >> ticket >> text)) continue;
        auto record = driftace::DecodeRunRecord(text);
        if (!record || record->seed != seed)
            throw std::runtime_error("a recorded run does not read or was not played on its seed: " + line);
        record->seedTicket = ticket;
        record->installUid = install;
        out.push_back({install, driftace::EncodeRunRecord(*record), record->score});
    }
    return out;
}

// One client connection through the balancer. It owns the posts n = index, index + stride, ...,
// each due at start + n / rate, sends them one at a time and re-posts a failed one on a fresh
// connection until it is answered 200, refused for good, or given up.
class Poster : public std::enable_shared_from_this<Poster> {
public:
    using Maker = std::function<std::optional<Post>(uint64_t)>;
    Poster(net::io_context& ioc, ssl::context& tls, const Options& o, Maker make, double rate,
           const tcp::resolver::results_type& endpoints, uint64_t index, uint64_t stride, Clock::time_point start,
           Clock::time_point deadline)
        : ioc_(ioc),
          tls_(tls),
          options_(o),
          make_(std::move(make)),
          rate_(rate),
          endpoints_(endpoints),
          next_(index),
          stride_(stride),
          start_(start),
          deadline_(deadline),
          timer_(ioc) {}

    void run() { takeNext(); }

    // Read by runPosts after its threads are joined. Until then they belong to the thread that
    // runs this poster's io_context. The last element of posts is the one in flight.
    std::vector<Post> posts;
    std::vector<Attempt> attempts;

private:
    void takeNext() {
        const Clock::time_point due = rate_ > 0 ? start_ + std::chrono::duration_cast<Clock::duration>(
                                                               std::chrono::duration<double>(next_ / rate_))
                                                : Clock::now();
        if (due >= deadline_ || Clock::now() >= deadline_) return close();
        auto post = make_(next_);
        if (!post) return close();
        posts.push_back(std::move(*post));
        next_ += stride_;
        timer_.expires_at(due);
        timer_.async_wait([self = shared_from_this()](beast::error_code) {
            self->posts.back().firstSent = Clock::now();
            self->send();
        });
    }

    void send() {
        // Without a stream, connect() calls back here after the handshake. With one, the
        // connection left by the previous post is used again.
        if (!stream_) return connect();
        Post& p = posts.back();
        // Request, response and buffer are members because the asynchronous calls use them after
        // this function has returned.
        request_ = {http::verb::post, p.target, 11};
        request_.set(http::field::host, options_.serverName);
        request_.set(http::field::content_type, "application/octet-stream");
        request_.body() = p.body;
        request_.prepare_payload();
        // The read has to start from an empty message, so that nothing of the previous answer is
        // left in it.
        response_ = {};
        attemptStart_ = unixMs();
        // One limit for the write and the read together; it replaces the shorter one set by
        // connect(). When it runs out, the pending operation ends with an error and lands in
        // failed().
        beast::get_lowest_layer(*stream_).expires_after(kAttemptTimeout);
        http::async_write(*stream_, request_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->failed();
            http::async_read(*self->stream_, self->buffer_, self->response_, [self](beast::error_code ec, size_t) {
                if (ec) return self->failed();
                self->answered(self->response_.result_int());
            });
        });
    }

    void connect() {
        stream_ = std::make_unique<beast::ssl_stream<beast::tcp_stream>>(ioc_, tls_);
        // Bytes left from the old connection would otherwise be taken for the start of the first
        // answer on the new one.
        buffer_.clear();
        // The name goes into the handshake so that the far end can choose its certificate by it.
        // It is serverName, not host: the address connected to may be a balancer's, while the
        // certificate is checked against serverName. All of this must be set before the handshake.
        SSL_set_tlsext_host_name(stream_->native_handle(), options_.serverName.c_str());
        stream_->set_verify_mode(ssl::verify_peer);
        stream_->set_verify_callback(ssl::host_name_verification(options_.serverName));
        attemptStart_ = unixMs();
        // Covers the TCP connect and the TLS handshake together.
        beast::get_lowest_layer(*stream_).expires_after(std::chrono::seconds(5));
        beast::get_lowest_layer(*stream_).async_connect(
            endpoints_, [self = shared_from_this()](beast::error_code ec, const tcp::endpoint&) {
                if (ec) return self->failed();
                beast::error_code ignored;
                // Sends small writes without waiting to gather more. A failure here would cost
                // only latency, so it is ignored.
                beast::get_lowest_layer(*self->stream_).socket().set_option(tcp::no_delay(true), ignored);
                self->stream_->async_handshake(ssl::stream_base::client, [self](beast::error_code ec) {
                    if (ec) return self->failed();
                    self->send();
                });
            });
    }

    void answered(unsigned status) {
        Post& p = posts.back();
        // The stream stays open after an acceptance or a refusal, and the next post reuses it.
        // Only failed() and close() drop it.
        if (status == 200) {
            attempts.push_back({attemptStart_, true});
            p.outcome = Outcome::Accepted;
            return takeNext();
        }
        // 4xx other than a timeout or a rate limit: the record itself was refused, and sending it
        // again would change nothing.
        if (status >= 400 && status < 500 && status != 408 && status != 429) {
            attempts.push_back({attemptStart_, false});
            p.outcome = Outcome::Refused;
            std::fprintf(stderr, "cluster_load: a post was refused with %u: %s", status, response_.body().c_str());
            return takeNext();
        }
        // Whatever is left is tried again: 5xx, 408, 429, and also any other status that is not
        // 200, such as a redirect.
        failed();
    }

    void failed() {
        attempts.push_back({attemptStart_, false});
        stream_.reset();  // a re-post goes out on a new connection, which the balancer may send elsewhere
        // The outcome is left at Unanswered, and the next post begins with a new connection
        // because the stream is already gone.
        if (Clock::now() - posts.back().firstSent >= kGiveUpAfter) return takeNext();
        timer_.expires_after(kRetryDelay);
        timer_.async_wait([self = shared_from_this()](beast::error_code) { self->send(); });
    }

    // No handler is pending after this, so nothing keeps the io_context busy on this poster's
    // account. When its last poster gets here, run() returns and the thread ends.
    void close() { stream_.reset(); }

    net::io_context& ioc_;
    ssl::context& tls_;
    const Options& options_;
    Maker make_;
    double rate_;
    const tcp::resolver::results_type& endpoints_;
    uint64_t next_;
    uint64_t stride_;
    Clock::time_point start_;
    Clock::time_point deadline_;
    net::steady_timer timer_;
    std::unique_ptr<beast::ssl_stream<beast::tcp_stream>> stream_;
    http::request<http::string_body> request_;
    http::response<http::string_body> response_;
    beast::flat_buffer buffer_;
    double attemptStart_ = 0;
};

// Times are system-clock milliseconds, as in Attempt.
struct Window {
    double startMs;
    double endMs;
    int failed;
};

// Maximal runs of failed attempts (in the order they were sent) with no success in between; a run
// lasts from its first failure to the next attempt that succeeded.
std::vector<Window> failingWindows(std::vector<Attempt> all) {
    // The attempts arrive poster by poster, so they must be merged by time before runs across all
    // connections can be seen.
    std::sort(all.begin(), all.end(), [](const Attempt& a, const Attempt& b) { return a.startMs < b.startMs; });
    std::vector<Window> out;
    std::optional<Window> open;
    for (const Attempt& a : all) {
        if (!a.ok) {
            // Attempts ok at 0, failed at 100 and 150, ok at 400 make one window from 100 to 400
            // with 2 failures. The 300 ms include the wait for the first success.
            if (!open) open = Window{a.startMs, a.startMs, 0};
            ++open->failed;
            open->endMs = a.startMs;
        } else if (open) {
            open->endMs = a.startMs;
            out.push_back(*open);
            open.reset();
        }
    }
    // A run that no success ended stops at its last failure, so a single failure at the very end
    // gives a window of length 0.
    if (open) out.push_back(*open);
    return out;
}

int runPosts(const Options& o) {
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(o.ca);
    PostFactory factory(o);
    net::io_context resolveContext;
    const auto endpoints = tcp::resolver(resolveContext).resolve(o.host, o.port);
    const int nThreads = std::max(1, o.threads);
    std::vector<std::unique_ptr<net::io_context>> iocs;
    for (int i = 0; i < nThreads; ++i) iocs.push_back(std::make_unique<net::io_context>());
    const auto start = Clock::now() + std::chrono::milliseconds(100);
    const auto deadline = start + std::chrono::seconds(o.seconds);
    const double startUnixMs = unixMs() + 100;
    std::vector<std::shared_ptr<Poster>> posters;
    const auto bulk = [&factory](uint64_t n) -> std::optional<Post> { return factory.make(n); };
    for (int c = 0; c < o.connections; ++c) {
        posters.push_back(std::make_shared<Poster>(*iocs[static_cast<size_t>(c % nThreads)], tls, o, bulk, o.rate,
                                                   endpoints, static_cast<uint64_t>(c),
                                                   static_cast<uint64_t>(o.connections), start, deadline));
        posters.back()->run();
    }
    // The recorded runs on connections of their own, spread over the load at their own rate.
    std::optional<CheckedFactory> checkedRuns;
    if (!o.checked.empty()) {
        checkedRuns.emplace(o, readCheckedRuns(o.checked));
        const auto checked = [&checkedRuns](uint64_t n) -> std::optional<Post> {
            if (n >= checkedRuns->size()) return std::nullopt;
            return checkedRuns->make(n);
        };
        constexpr int kCheckedConnections = 2;
        for (int c = 0; c < kCheckedConnections; ++c) {
            posters.push_back(std::make_shared<Poster>(*iocs[static_cast<size_t>(c % nThreads)], tls, o, checked,
                                                       o.checkedRate, endpoints, static_cast<uint64_t>(c),
                                                       kCheckedConnections, start, deadline));
            posters.back()->run();
        }
    }
    std::vector<std::thread> threads;
    for (auto& ioc : iocs) threads.emplace_back([&ioc] { ioc->run(); });
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    uint64_t sent = 0, accepted = 0, refused = 0, unanswered = 0, failedAttempts = 0, checkedSent = 0,
             checkedAccepted = 0;
    std::vector<Attempt> all;
    std::ofstream journal;
    if (!o.journal.empty()) journal.open(o.journal);
    for (const auto& poster : posters) {
        for (const Post& p : poster->posts) {
            ++sent;
            (p.outcome == Outcome::Accepted ? accepted : p.outcome == Outcome::Refused ? refused : unanswered)++;
            checkedSent += p.checked;
            checkedAccepted += p.checked && p.outcome == Outcome::Accepted;
            if (journal.is_open()) {
                journal << (p.checked ? "checked," : p.score ? "score," : "session,") << p.installUid << ","
                        << (p.outcome == Outcome::Accepted  ? "accepted"
                            : p.outcome == Outcome::Refused ? "refused"
                                                            : "unanswered")
                        << "\n";
            }
        }
        for (const Attempt& a : poster->attempts) failedAttempts += a.ok ? 0 : 1;
        all.insert(all.end(), poster->attempts.begin(), poster->attempts.end());
    }
    std::printf("posts sent           %llu\n", static_cast<unsigned long long>(sent));
    std::printf("posts accepted       %llu (answered 200)\n", static_cast<unsigned long long>(accepted));
    std::printf("posts refused        %llu (answered 4xx, or given up after %lld s of re-posts: %llu)\n",
                static_cast<unsigned long long>(refused + unanswered),
                static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(kGiveUpAfter).count()),
                static_cast<unsigned long long>(unanswered));
    std::printf("failed attempts      %llu (each re-posted)\n", static_cast<unsigned long long>(failedAttempts));
    std::printf("posts/s              %.1f (accepted over %.1f s)\n", accepted / elapsed, elapsed);
    if (checkedRuns) {
        std::printf("recorded runs posted %llu, accepted %llu (of %zu, under the checked app)\n",
                    static_cast<unsigned long long>(checkedSent), static_cast<unsigned long long>(checkedAccepted),
                    checkedRuns->size());
    }

    const std::vector<Window> windows = failingWindows(all);
    const auto longest = std::max_element(windows.begin(), windows.end(), [](const Window& a, const Window& b) {
        return a.endMs - a.startMs < b.endMs - b.startMs;
    });
    if (longest != windows.end()) {
        std::printf("longest failing window %.2f s at +%.1f s (%d failed attempts)\n",
                    (longest->endMs - longest->startMs) / 1000, (longest->startMs - startUnixMs) / 1000,
                    longest->failed);
    } else {
        std::printf("longest failing window 0.00 s (no attempt failed)\n");
    }
    if (!o.events.empty()) {
        // Each event's stretch runs to the next event; a window counts where it began.
        std::vector<std::pair<double, std::string>> events;
        std::ifstream in(o.events);
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            double at = 0;
            std::string label;
            if (fields >> at && std::getline(fields >> std::ws, label)) events.emplace_back(at, label);
        }
        for (size_t e = 0; e < events.size(); ++e) {
            const double from = events[e].first;
            const double to = e + 1 < events.size() ? events[e + 1].first : 1e300;
            double longestMs = 0;
            int failed = 0;
            for (const Window& w : windows) {
                if (w.startMs < from || w.startMs >= to) continue;
                longestMs = std::max(longestMs, w.endMs - w.startMs);
                failed += w.failed;
            }
            std::printf("after \"%s\" (+%.1f s): longest failing window %.2f s, %d failed attempts\n",
                        events[e].second.c_str(), (from - startUnixMs) / 1000, longestMs / 1000, failed);
        }
    }
    return 0;
}

// The rows of a board as one comparable text: what a player sees of each row.
std::string boardRows(const driftace::LeaderboardResponse& board) {
    std::string out;
    if (!board.items) return out;
    for (const auto& item : *board.items) {
        out += std::to_string(item.rank) + " " + item.leftInstallUid + " " + std::to_string(item.valueMajor) + " " +
               item.userName + (item.checked ? " checked" : "") + "\n";
    }
    return out;
}

int runBoards(const Options& o) {
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(o.ca);
    net::io_context ioc;
    int status = 0;
    for (const char type : {'a', 'w'}) {
        for (const int mode : o.modes) {
            const std::string target =
                "/l.get?t=" + std::string(1, type) + "&g=" + std::to_string(o.game) + "&m=" + std::to_string(mode);
            std::map<std::string, std::string> byServer;
            for (const std::string& server : o.servers) {
                const size_t colon = server.rfind(':');
                beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
                SSL_set_tlsext_host_name(stream.native_handle(), o.serverName.c_str());
                stream.set_verify_mode(ssl::verify_peer);
                stream.set_verify_callback(ssl::host_name_verification(o.serverName));
                beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
                beast::error_code ec;
                beast::get_lowest_layer(stream).connect(
                    tcp::resolver(ioc).resolve(server.substr(0, colon), server.substr(colon + 1)), ec);
                if (!ec) stream.handshake(ssl::stream_base::client, ec);
                http::request<http::string_body> req(http::verb::get, target, 11);
                req.set(http::field::host, o.serverName);
                http::response<http::string_body> res;
                beast::flat_buffer buffer;
                if (!ec) http::write(stream, req, ec);
                if (!ec) http::read(stream, buffer, res, ec);
                if (ec || res.result_int() != 200) {
                    std::printf("board %s from %s failed: %s %u\n", target.c_str(), server.c_str(),
                                ec ? ec.message().c_str() : "status", res.result_int());
                    status = 1;
                    continue;
                }
                const auto board = driftace::LeaderboardResponseHelper::TryReadFromJson(res.body());
                if (!board) {
                    std::printf("board %s from %s does not read\n", target.c_str(), server.c_str());
                    status = 1;
                    continue;
                }
                byServer[server] = boardRows(*board);
            }
            const std::string& first = byServer.empty() ? std::string() : byServer.begin()->second;
            const bool agree =
                std::all_of(byServer.begin(), byServer.end(), [&](const auto& entry) { return entry.second == first; });
            const size_t rows = static_cast<size_t>(std::count(first.begin(), first.end(), '\n'));
            size_t checked = 0;
            for (size_t at = first.find(" checked\n"); at != std::string::npos; at = first.find(" checked\n", at + 1))
                ++checked;
            const std::string top = first.substr(0, first.find('\n'));
            std::printf("board %-16s %zu servers %s, %zu rows, %zu checked, first row: %s\n", target.c_str(),
                        byServer.size(), agree ? "agree" : "DISAGREE", rows, checked, top.c_str());
            if (!agree) status = 1;
        }
    }
    return status;
}

// One seed for each of `count` new installs, printed as "INSTALL_UID SEED TICKET".
int runSeeds(const Options& o) {
    ssl::context tls(ssl::context::tls_client);
    tls.load_verify_file(o.ca);
    net::io_context ioc;
    std::random_device random;
    const uint64_t salt = (static_cast<uint64_t>(random()) << 32) | random();
    const auto endpoints = tcp::resolver(ioc).resolve(o.host, o.port);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, tls);
    SSL_set_tlsext_host_name(stream.native_handle(), o.serverName.c_str());
    stream.set_verify_mode(ssl::verify_peer);
    stream.set_verify_callback(ssl::host_name_verification(o.serverName));
    beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(stream).connect(endpoints);
    stream.handshake(ssl::stream_base::client);
    beast::flat_buffer buffer;
    for (int n = 0; n < o.count; ++n) {
        const std::string install = gameId(salt, static_cast<uint64_t>(n));
        http::request<http::string_body> req(http::verb::get, "/s.get?k=" + o.apiKey + "&iu=" + install + "&c=1", 11);
        req.set(http::field::host, o.serverName);
        http::response<http::string_body> res;
        beast::get_lowest_layer(stream).expires_after(std::chrono::seconds(10));
        http::write(stream, req);
        http::read(stream, buffer, res);
        const auto grants = driftace::SeedGrantText::Read(res.body(), 1);
        if (res.result_int() != 200 || grants.empty()) {
            std::cerr << "cluster_load: no seed (" << res.result_int() << "): " << res.body() << "\n";
            return 1;
        }
        std::printf("%s %llu %s\n", install.c_str(), static_cast<unsigned long long>(grants[0].seed),
                    grants[0].ticket.c_str());
    }
    return 0;
}

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        // Empty items are dropped: "1,,3" gives two items, and an empty text gives none.
        if (!item.empty()) out.push_back(item);
    }
    return out;
}

int usage() {
    std::cerr << "usage: DRIFTACE_LOAD_SECRET=S cluster_load posts --host H --port P --ca CA --server-name NAME\n"
                 "                          --api-key K\n"
                 "                          [--rate N] [--seconds S] [--connections N] [--threads N]\n"
                 "                          [--journal FILE] [--events FILE]\n"
                 "                          [--game G] [--checked FILE --checked-api-key K2 --checked-rate N]\n"
                 "       cluster_load seeds --host H --port P --ca CA --server-name NAME --api-key K --count N\n"
                 "       cluster_load boards --ca CA --server-name NAME --servers H:P,... [--game G] [--modes 1,2,3]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    Options o;
    // The app's secret stays off the command line, which every user of the machine can read.
    if (const char* secret = std::getenv("DRIFTACE_LOAD_SECRET")) o.secret = secret;
    if (const char* secret = std::getenv("DRIFTACE_LOAD_CHECKED_SECRET")) o.checkedSecret = secret;
    try {
        for (int i = 2; i + 1 < argc; i += 2) {
            const std::string a = argv[i];
            const std::string v = argv[i + 1];
            if (a == "--host")
                o.host = v;
            else if (a == "--port")
                o.port = v;
            else if (a == "--ca")
                o.ca = v;
            else if (a == "--server-name")
                o.serverName = v;
            else if (a == "--api-key")
                o.apiKey = v;
            else if (a == "--rate")
                o.rate = std::stod(v);
            else if (a == "--seconds")
                o.seconds = std::clamp(std::stoi(v), 1, 600);
            else if (a == "--connections")
                o.connections = std::clamp(std::stoi(v), 1, 1024);
            else if (a == "--threads")
                o.threads = std::clamp(std::stoi(v), 1, 64);
            else if (a == "--journal")
                o.journal = v;
            else if (a == "--events")
                o.events = v;
            else if (a == "--servers")
                o.servers = split(v);
            else if (a == "--game")
                o.game = std::stoi(v);
            else if (a == "--count")
                o.count = std::clamp(std::stoi(v), 1, 100000);
            else if (a == "--checked")
                o.checked = v;
            else if (a == "--checked-api-key")
                o.checkedApiKey = v;
            else if (a == "--checked-rate")
                o.checkedRate = std::stod(v);
            else if (a == "--modes") {
                o.modes.clear();
                for (const std::string& m : split(v)) o.modes.push_back(std::stoi(m));
            } else {
                return usage();
            }
        }
        if (o.ca.empty() || o.serverName.empty() || o.modes.empty()) return usage();
        if (!o.checked.empty() && (o.checkedApiKey.empty() || o.checkedSecret.empty() || o.checkedRate <= 0))
            return usage();
        if (command == "posts" && !o.apiKey.empty() && !o.secret.empty()) return runPosts(o);
        if (command == "seeds" && !o.apiKey.empty() && o.count > 0) return runSeeds(o);
        if (command == "boards" && !o.servers.empty()) return runBoards(o);
        return usage();
    } catch (const std::exception& e) {
        std::cerr << "cluster_load: " << e.what() << "\n";
        return 1;
    }
}
