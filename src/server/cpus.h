// How many CPUs this process may use: its affinity mask, capped by the cgroup's CPU quota, so that
// a pinned or containerised server starts as many I/O threads as it has cores to run them.
#pragma once

#include <optional>
#include <string_view>

namespace driftace::server {

// CPUs the process may run on and the quota allows; at least 1.
int usableCpus();

// A cgroup v2 `cpu.max` line ("QUOTA PERIOD" or "max PERIOD") as whole CPUs, rounded up;
// nullopt when there is no quota or the text is not of that form.
std::optional<int> cpusFromCpuMax(std::string_view text);

}  // namespace driftace::server
