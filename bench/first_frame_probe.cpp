// Preloaded into a program (LD_PRELOAD) by frame_cost.sh to time its frames from outside, the
// same way for the game and the bare window, without changing either. Every return of
// SDL_GL_SwapWindow is a shown frame:
// - the first one writes the real-time clock, in nanoseconds since the Unix epoch, to the file
//   named by FIRST_FRAME_PROBE_FILE (the time to the first shown frame);
// - with SWAP_PROBE_FILE, every one appends a line "WALL_NS CPU_NS" to that file: the monotonic
//   clock and the CPU time of the whole process (all its threads, the rasteriser's too), so that
//   swap-to-swap intervals give the wall and CPU time of each frame.
// Takes no SDL header: the one symbol it wraps is looked up by name in the libraries after this one.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using SwapFn = void (*)(void*);

std::atomic<bool> g_seen{false};
std::FILE* g_swaps = nullptr;

long long Nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void RecordFirst() {
    const long long now = Nanoseconds(CLOCK_REALTIME);
    const char* path = std::getenv("FIRST_FRAME_PROBE_FILE");
    if (!path || !*path) return;
    if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%lld\n", now);
        std::fclose(f);
    }
}

void CloseSwaps() {
    if (g_swaps) std::fclose(g_swaps);
    g_swaps = nullptr;
}

void RecordSwap() {
    static bool opened = false;
    if (!opened) {
        opened = true;
        const char* path = std::getenv("SWAP_PROBE_FILE");
        if (path && *path) g_swaps = std::fopen(path, "w");
        if (g_swaps) std::atexit(CloseSwaps);
    }
    if (!g_swaps) return;
    std::fprintf(g_swaps, "%lld %lld\n", Nanoseconds(CLOCK_MONOTONIC), Nanoseconds(CLOCK_PROCESS_CPUTIME_ID));
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SDL_GL_SwapWindow(void* window) {
    static const auto next = reinterpret_cast<SwapFn>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    if (!next) std::abort();  // preloaded into a program without SDL: nothing sensible to do
    next(window);
    // After the swap returns: the frame has been handed to the display.
    if (!g_seen.exchange(true)) RecordFirst();
    RecordSwap();
}
