// The driftace program: options, settings, data folder, log, the engine with its modules, and
// the frame loop (headless or in a window).
#pragma once

namespace driftace {

// Runs the program; returns its exit code (0 fine, 2 bad options, settings or files).
int RunProgram(int argc, char** argv);

}  // namespace driftace
