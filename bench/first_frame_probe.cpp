// Preloaded into a program (LD_PRELOAD) by frame_cost.sh to time its first shown frame from
// outside, the same way for the game and the bare window, without changing either: the first
// call of SDL_GL_SwapWindow writes the real-time clock, in nanoseconds since the Unix epoch, to
// the file named by FIRST_FRAME_PROBE_FILE, and then swaps. Later calls only swap. Takes no
// SDL header: the one symbol it wraps is looked up by name in the libraries after this one.
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace {

using SwapFn = void (*)(void*);

std::atomic<bool> g_seen{false};

void Record() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const char* path = std::getenv("FIRST_FRAME_PROBE_FILE");
    if (!path || !*path) return;
    if (std::FILE* f = std::fopen(path, "w")) {
        std::fprintf(f, "%lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fclose(f);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void SDL_GL_SwapWindow(void* window) {
    static const auto next = reinterpret_cast<SwapFn>(dlsym(RTLD_NEXT, "SDL_GL_SwapWindow"));
    if (!next) std::abort();  // preloaded into a program without SDL: nothing sensible to do
    next(window);
    // After the swap returns: the frame has been handed to the display.
    if (!g_seen.exchange(true)) Record();
}
