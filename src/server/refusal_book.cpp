/*
 * Counts refusals in one atomic per reason, so that requests on several threads need no lock for
 * it here. store() moves these counts into the admin store in batches and adds them to `stored_`,
 * and total() is the sum of both parts. loadStored() sets the starting figure from what the store
 * already holds.
 */
#include "server/refusal_book.h"

#include <string>
#include <vector>

#include "server/storage/storage.h"

namespace driftace::server {

const std::array<std::string_view, kRefusalKinds>& RefusalBook::names() {
    static const auto names = [] {
        std::array<std::string_view, kRefusalKinds> n{};
        for (size_t i = 0; i < kRefusalKinds; ++i) n[i] = refusalName(static_cast<Refusal>(i));
        return n;
    }();
    return names;
}

void RefusalBook::loadStored(AdminStore& admin) {
    int64_t total = 0;
    for (const auto& r : admin.refusals(0)) total += r.count;
    // Assigned, not added, so a second load does not double the total.
    stored_ = total;
}

void RefusalBook::count(Refusal reason, std::string_view detail) {
    unstored_[static_cast<size_t>(reason)].fetch_add(1, std::memory_order_relaxed);
    log_.count(static_cast<size_t>(reason), "refused", refusalName(reason), detail);
}

void RefusalBook::store(AdminStore& admin, int64_t day) {
    std::vector<RefusalCount> counts;
    for (size_t i = 0; i < kRefusalKinds; ++i) {
        // Reads and zeroes in one step: a refusal counted meanwhile on another thread lands in
        // this batch or the next.
        if (const int64_t n = unstored_[i].exchange(0)) {
            counts.push_back({day, std::string(refusalName(static_cast<Refusal>(i))), n});
        }
    }
    if (counts.empty()) return;
    try {
        admin.addRefusals(counts);
        for (const auto& c : counts) stored_ += c.count;
    } catch (const StorageError&) {
        // Kept for the next attempt.
        for (const auto& c : counts) {
            // The batch carries names, so the slot is found by name again; adding keeps refusals
            // counted since the exchange.
            for (size_t i = 0; i < kRefusalKinds; ++i) {
                if (refusalName(static_cast<Refusal>(i)) == c.reason) unstored_[i] += c.count;
            }
        }
        throw;
    }
}

int64_t RefusalBook::total() const {
    int64_t total = stored_.load();
    for (const auto& n : unstored_) total += n.load(std::memory_order_relaxed);
    return total;
}

void RefusalBook::flushLog(bool final) { log_.flush("refused", names(), final); }

}  // namespace driftace::server
