// The maker's two endpoints behind the HTTPS front: the message endpoint (/msg.q: scores and
// tracking records, with token buckets per address and per install), the score endpoint (/s.get:
// seeds for runs; /l.get:
// boards from an in-memory cache that stored scores update in place; one storage query per board
// however many readers wait, on threads of its own), /healthz and /readyz on every listener, and on
// the admin listener /metrics, /stats and the operator's console.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "server/http_server.h"
#include "server/log.h"
#include "server/metrics.h"
#include "server/settings.h"
#include "server/storage/admin_store.h"
#include "server/storage/run_check_store.h"
#include "server/storage/storage.h"

namespace driftace::server {

class RunChecker;

class Service final : public RequestHandler {
public:
    // `clock` gives Unix seconds (tests move it); the storage and the admin store outlive the
    // service's requests. Without an admin store, refusal counts live in memory only, /readyz
    // follows the writes alone and the console is off.
    // With a run-check store, apps whose `verify` is not off have their runs checked (seeds on
    // /s.get, replays before ranking; settings.seedKey must be set); without one every app's
    // scores rank as with verify off.
    Service(const ServerSettings& settings, Storage& storage, std::function<double()> clock = {},
            AdminStore* admin = nullptr, RunCheckStore* checks = nullptr);
    ~Service() override;  // stores the refusal counts not stored yet

    void handle(Endpoint endpoint, HttpRequest request, Responder respond) override;
    void refusedEarly(Endpoint endpoint, const std::string& reason) override;

    Metrics& metrics();
    // What /readyz answers: the store answered its last probe and no write failed lately.
    bool ready() const;
    // Opens the access log file again (after logrotate moved it away); standard error stays.
    void reopenAccessLog();
    // /readyz also needs `folder` (the SQLite store's) to take a new file: checked now and once a second.
    void watchWritable(std::filesystem::path folder);
    // Drops every cached board (after scores were taken off or put back).
    void dropBoards();

    // Answers the board reads still waiting for storage and stops the board threads; call it while
    // the HTTP front still runs, before the storage closes. Later board reads query on the caller's thread.
    void finishBoardWork();

    // The check of runs, or nullptr when runs are not checked.
    RunChecker* runChecker();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace driftace::server
