// SIGINT, SIGTERM and SIGHUP as a clean quit: while a QuitSignals object lives, each only marks
// a quit as asked for, and the runner's frame loop ends at the next frame edge and leaves through
// its usual quit path (the store saved, exit code 0). The flag is class-wide, as a signal handler
// can reach nothing else; the object's lifetime bounds the handlers and clears the flag.
#pragma once

namespace driftace {

class QuitSignals {
public:
    // Installs the handlers (before SDL starts, which then keeps them instead of its own).
    QuitSignals();
    // Puts the earlier handlers back.
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The number of the signal that asked for the quit, 0 while none did.
    static int received();
};

}  // namespace driftace
