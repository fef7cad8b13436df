// Seeds the score server issues for runs, and their tickets: a ticket names its seed and the time
// it was issued, signed (HMAC-SHA256) with the server's seed key over the app and the install it
// was issued to, so any server holding the key can check it without a lookup. Used tickets are
// kept by the run-check store (a seed ranks once).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "wire/seed_grant.h"

namespace driftace::server {

enum class TicketVerdict { Ok, Unknown, Forged, Expired };

struct TicketCheck {
    TicketVerdict verdict = TicketVerdict::Unknown;
    uint64_t seed = 0;
    double issuedAt = 0;  // Unix seconds
};

class SeedSigner {
public:
    // At most this many seeds per request.
    static constexpr int kMaxPerRequest = 5;

    SeedSigner(std::string key, int validSeconds);

    // A fresh random seed below 2^53 with its ticket for this app and install.
    SeedGrant issue(std::string_view apiKey, std::string_view installUid, double now) const;
    // Reads and checks a ticket for the app and install a run names; a ticket issued more than the
    // validity ago is expired, one from the future or signed otherwise is forged.
    TicketCheck check(std::string_view ticket, std::string_view apiKey, std::string_view installUid,
                      double now) const;
    int validSeconds() const { return validSeconds_; }

private:
    std::string mac(std::string_view apiKey, std::string_view installUid, uint64_t seed, int64_t issued) const;
    std::string key_;
    int validSeconds_;
};

// The seed key kept in the data folder ("seed.key", made with 48 random characters and mode 0600
// when missing), for a server whose settings name none. Throws std::runtime_error.
std::string ensureSeedKey(const std::filesystem::path& dataDir);

}  // namespace driftace::server
