// The score server's answer to a seed request: seeds for runs, each with the ticket that names it
// to the server again when the run's score is posted, and how long the ticket stays good. One
// grant a line: s=<seed>,t=<ticket>,v=<seconds valid>.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace driftace {

struct SeedGrant {
    uint64_t seed = 0;
    std::string ticket;     // letters, digits, "." and "-" only
    double validSeconds = 0;  // from the moment the answer was made
    bool operator==(const SeedGrant&) const = default;
};

class SeedGrantText {
public:
    // Seeds stay below 2^53, so that any reader holding numbers as doubles keeps them exact.
    static constexpr uint64_t kSeedLimit = uint64_t{1} << 53;
    static constexpr size_t kMaxTicketChars = 200;

    static std::string Write(const std::vector<SeedGrant>& grants);
    // The grants that read, at most `maxGrants`; a line that does not read (bad number, seed at or
    // above the limit, ticket empty, too long or with other characters, validity not positive) is
    // skipped.
    static std::vector<SeedGrant> Read(std::string_view text, size_t maxGrants);
    static bool TicketCharsOk(std::string_view ticket);
};

}  // namespace driftace
