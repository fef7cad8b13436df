// The ids of the current game's records and scores: from its own source, seeded with the run's
// seed (SeedUids) or the system's secure source, so two games in one process draw apart.
#pragma once

#include <cstdint>
#include <optional>

#include "wire/uuid.h"

namespace driftace {

// The next id of the current game (the secure source when no game runs).
Uuid NewUid();
// Makes the current game's ids repeat with `seed`; nullopt: the secure source.
void SeedUids(std::optional<uint64_t> seed);

}  // namespace driftace
