// The operator's console on the admin listener: a page with a small script (no build step, nothing
// from elsewhere) and the JSON it reads: tracking records per day, active installs by version,
// refusals per day by reason, the boards with each row's whole install uid, and the removals of
// scores from the boards (remove a score, or every score of an install or a name; restore), and
// the runs that do not rank with the reason (when runs are checked).
// Every API call needs `Authorization: Bearer <admin_token>`; changes are POSTs of JSON.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "server/http_server.h"
#include "server/settings.h"
#include "server/storage/admin_store.h"
#include "server/storage/run_check_store.h"
#include "server/storage/storage.h"

namespace driftace::server {

class Console {
public:
    // `boardsChanged` runs after a removal or restore (the cached boards are stale then);
    // `refusedTotal` gives the refusals counted so far, stored or not yet.
    Console(const ServerSettings& settings, Storage& storage, AdminStore& admin, std::function<double()> clock,
            std::function<void()> boardsChanged, std::function<int64_t()> refusedTotal);

    // /console, /console/console.js, /console/console.css; 404 otherwise. No token needed: they
    // hold no data.
    HttpResponse page(const std::string& path) const;
    // /console/api/...: blocks on storage, so call it off the I/O threads.
    HttpResponse api(const std::string& path, const std::string& query, const HttpRequest& request);
    // Where /console/api/runs reads the runs that do not rank (none: runs are not checked).
    void setRunChecks(RunCheckStore* store) { runChecks_ = store; }

private:
    const ServerSettings& settings_;
    Storage& storage_;
    AdminStore& admin_;
    std::function<double()> clock_;
    std::function<void()> boardsChanged_;
    std::function<int64_t()> refusedTotal_;
    RunCheckStore* runChecks_ = nullptr;
};

}  // namespace driftace::server
