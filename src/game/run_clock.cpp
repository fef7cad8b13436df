/*
 * Passes the scene's first frame and each tick to RunTape.
 */
#include "game/run_clock.h"

#include "game/run_tape.h"

namespace driftace {

void RunClock::Start() { RunTape::BeginRun(); }

void RunClock::Update() { RunTape::BeginTick(); }

}  // namespace driftace
