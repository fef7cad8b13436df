/*
 * Ids come from a source in the current game's state, which seeding replaces whole.
 */
#include "tracking/utils/uids.h"

#include "platform/engine.h"
#include "tracking/tracking_state.h"

namespace driftace {

Uuid NewUid() { return engine::Engine::HasCurrent() ? TrackingState::Current().uids.Next() : Uuid::New(); }

// Seed before drawing ids that must repeat.
void SeedUids(std::optional<uint64_t> seed) { TrackingState::Current().uids = UuidSource(seed); }

}  // namespace driftace
