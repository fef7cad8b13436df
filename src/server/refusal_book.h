// Refusal accounting: every refused request counted by reason, folded into log lines, and handed
// to the admin store in batches so that the totals outlive a restart.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "server/log.h"
#include "server/metrics.h"
#include "server/storage/admin_store.h"

namespace driftace::server {

constexpr size_t kRefusalKinds = static_cast<size_t>(Refusal::Count);

class RefusalBook {
public:
    static const std::array<std::string_view, kRefusalKinds>& names();

    // The total the store holds, read at start. Throws StorageError.
    void loadStored(AdminStore& admin);
    void count(Refusal reason, std::string_view detail);
    // Hands the counts since the last call to the store as the given day's; on a StorageError they
    // are kept for the next attempt and the error goes on to the caller.
    void store(AdminStore& admin, int64_t day);
    // Stored and not yet stored.
    int64_t total() const;
    void flushLog(bool final = false);

private:
    FoldedLog<kRefusalKinds> log_{LogLevel::Info};
    // Refusals counted since the store last took them; the total it holds.
    std::array<std::atomic<int64_t>, kRefusalKinds> unstored_{};
    std::atomic<int64_t> stored_{0};
};

}  // namespace driftace::server
