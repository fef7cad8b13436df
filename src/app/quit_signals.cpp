#include "app/quit_signals.h"

#include <signal.h>

#include <csignal>

namespace driftace {
namespace {

volatile std::sig_atomic_t g_received = 0;
struct sigaction g_previous_int, g_previous_term, g_previous_hup;

void OnQuitSignal(int number) { g_received = number; }

}  // namespace

QuitSignals::QuitSignals() {
    g_received = 0;
    struct sigaction action {};
    action.sa_handler = &OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls go on: the loop looks at the flag once a frame.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, &g_previous_int);
    sigaction(SIGTERM, &action, &g_previous_term);
    // A closed terminal or a logout sends HUP (with TERM): the player is gone, the run is kept.
    sigaction(SIGHUP, &action, &g_previous_hup);
}

QuitSignals::~QuitSignals() {
    sigaction(SIGINT, &g_previous_int, nullptr);
    sigaction(SIGTERM, &g_previous_term, nullptr);
    sigaction(SIGHUP, &g_previous_hup, nullptr);
    g_received = 0;
}

int QuitSignals::received() { return g_received; }

}  // namespace driftace
