// Seeds for runs issued by the score server. The client keeps a few in hand (and in the store, so
// that a relaunch without a network can still use the ones not yet expired), hands one out at
// once when a run starts, and fetches more in the background as they are used or expire. A run
// started without one draws a local seed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace driftace {

// A seed the server issued and the ticket that names it to the server again with the run's score.
struct IssuedSeed {
    uint64_t seed = 0;
    std::string ticket;
    bool operator==(const IssuedSeed&) const = default;
};

// One seed held by the client and the Unix time (client clock) at which its ticket expires.
struct HeldSeed {
    IssuedSeed issued;
    double expiresAt = 0;
};

class RunSeeds {
public:
    static constexpr size_t kKeep = 3;                // seeds held ahead
    static constexpr double kSpareSeconds = 1800.0;   // a seed this close to expiry is not handed out
    static constexpr double kRetrySeconds = 60.0;     // after a failed fetch
    static constexpr size_t kMaxReplyBytes = 8192;
    static inline const std::string PrefRunSeeds{"RunSeeds"};

    // The score server's base address + "/s.get?k=<api key>&iu=<install uid>&c=<count>".
    static std::string SeedUrl(size_t count);
    // Starts a background fetch (from the next frame on) when fewer than kKeep seeds are held,
    // none is in flight, the last failure is old enough and a live host component runs tasks.
    // Never waits. TakeRunSeed calls it; the game calls it once at start too, so that a fresh
    // install's first run finds a seed.
    static void Refill();
    // The score client has a host again: starts the refill that earlier found none.
    static void HostReady();
    // The seeds held, in the order they are handed out (after dropping expired ones).
    static std::vector<HeldSeed> Held();
    static bool FetchInFlight();
    // Back to launch state (tests).
    static void ResetForTests();
};

}  // namespace driftace
