// Throughput of the run checker: for a 60 s and a 300 s autopilot run, the CPU time of one check
// by the verifier (the simulation alone) and of the same run played by the whole headless game,
// as checks a second per core and as a multiple of real time; and the verifier's resident memory
// after its first and its last check (a long-lived worker must not grow).
//
//   verify_bench [CHECKS]   (default 20 checks of each run)
#include <sys/resource.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "app/assembly.h"
#include "app/autopilot.h"
#include "app/settings_schema.h"
#include "game/run_tape.h"
#include "platform/engine.h"
#include "platform/log.h"
#include "scene/game_scene.h"
#include "verify/verifier.h"

namespace {

double CpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

long ResidentKiB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// One autopilot run of the whole game (GUI, canvas, audio recorder, adverts, score client), to
// its death; its record.
driftace::RunRecord PlayWholeGame(double seconds, uint64_t seed) {
    engine::Engine::Options eo;
    eo.seed = seed;
    engine::Engine e(eo);  // a fresh game: its state goes with it
    driftace::RunTape::Setup setup;
    setup.fixedSeed = seed;
    driftace::RunTape::Configure(std::move(setup));
    driftace::AssembleEngine(e, {});
    e.SetInputSource(std::make_shared<driftace::Autopilot>(seconds, nullptr));
    e.LoadSceneNow(driftace::scene_values::kSceneName);
    const long long limit = static_cast<long long>((seconds + 120) * 60);
    for (long long i = 0; i < limit && !driftace::RunTape::Finished(); ++i) e.RunFrame(1.0f / 60.0f);
    if (!driftace::RunTape::Finished()) {
        std::fprintf(stderr, "verify_bench: the %.0f s run did not end\n", seconds);
        std::exit(1);
    }
    return *driftace::RunTape::Finished();
}

}  // namespace

int main(int argc, char** argv) {
    const int checks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    engine::Log::SetStderr(false);
    const engine::Settings settings = driftace::MakeSettings();
    engine::Settings::SetCurrent(&settings);
    driftace::Verifier verifier;
    for (const double seconds : {60.0, 300.0}) {
        const double g0 = CpuSeconds();
        const driftace::RunRecord record = PlayWholeGame(seconds, 1);
        const double game = CpuSeconds() - g0;
        const double played = record.deathTick / 60.0;

        const double v0 = CpuSeconds();
        long first_kib = 0;
        for (int i = 0; i < checks; ++i) {
            const auto verdict = driftace::Verifier::Judge(record);
            if (!verdict.accepted) {
                std::fprintf(stderr, "verify_bench: the run was refused (%s)\n", verdict.reason.c_str());
                return 1;
            }
            if (i == 0) first_kib = ResidentKiB();
        }
        const double check = (CpuSeconds() - v0) / checks;
        std::printf("%.0f s autopilot run (%u ticks, %.1f s of play, %zu taps, score %lld):\n", seconds,
                    record.deathTick, played, record.tapTicks.size(), static_cast<long long>(record.score));
        std::printf("  verifier:         %7.1f ms CPU a check, %6.2f checks/s per core, %5.0fx real time\n",
                    check * 1e3, 1 / check, played / check);
        std::printf("  whole game:       %7.1f ms CPU a run,   %6.2f runs/s per core,   %5.0fx real time\n",
                    game * 1e3, 1 / game, played / game);
        std::printf("  verifier memory:  %ld KiB resident after the first check, %ld KiB after %d\n", first_kib,
                    ResidentKiB(), checks);
    }
    engine::Settings::SetCurrent(nullptr);
    return 0;
}
