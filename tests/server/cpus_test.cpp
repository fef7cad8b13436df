// The CPU count the server sizes its thread pool by.
#include <gtest/gtest.h>

#include <sched.h>

#include "server/cpus.h"

namespace driftace::server::testing {

TEST(Cpus, CpuMaxQuotaRoundsUpToWholeCpusAndIgnoresNoQuotaOrJunk) {
    const struct {
        const char* text;
        std::optional<int> cpus;
    } cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2}, {"150000 100000", 2}, {"50000 100000\n", 1},
        {"1500000 100000", 15},         {"", std::nullopt},     {"abc 100000", std::nullopt},
        {"0 100000", std::nullopt},     {"100000", std::nullopt}, {"100000 0", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(cpusFromCpuMax(c.text), c.cpus) << '"' << c.text << '"';
}

TEST(Cpus, UsableCpusIsWithinTheAffinityMask) {
    cpu_set_t set;
    CPU_ZERO(&set);
    ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
    const int cpus = usableCpus();
    EXPECT_GE(cpus, 1);
    EXPECT_LE(cpus, CPU_COUNT(&set));
}

}  // namespace driftace::server::testing
