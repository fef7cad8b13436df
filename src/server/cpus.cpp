/*
 * Counts the CPUs in the affinity mask, or the hardware's when that fails, and lowers the count to
 * the tightest cgroup quota. The quota search reads cpu.max in each folder from the process's own
 * cgroup upwards and has cpusFromCpuMax parse it, where nullopt means that level sets no limit.
 */
#include "server/cpus.h"

#include <sched.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace driftace::server {

std::optional<int> cpusFromCpuMax(std::string_view text) {
    const auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    const std::string_view quotaText = text.substr(0, space);
    std::string_view periodText = text.substr(space + 1);
    while (!periodText.empty() && (periodText.back() == '\n' || periodText.back() == ' ')) periodText.remove_suffix(1);
    if (quotaText == "max") return std::nullopt;
    long long quota = 0, period = 0;
    const auto q = std::from_chars(quotaText.data(), quotaText.data() + quotaText.size(), quota);
    const auto p = std::from_chars(periodText.data(), periodText.data() + periodText.size(), period);
    // from_chars stops quietly at the first non-digit, so the end pointers are checked too:
    // "100000x" is refused.
    if (q.ec != std::errc() || q.ptr != quotaText.data() + quotaText.size() || p.ec != std::errc() ||
        p.ptr != periodText.data() + periodText.size() || quota <= 0 || period <= 0) {
        return std::nullopt;
    }
    // "150000 100000" gives 249999 / 100000 = 2, so one and a half CPUs count as two.
    return static_cast<int>(std::max(1LL, (quota + period - 1) / period));
}

namespace {

// The tightest quota on the way from this process's cgroup up to the root (cgroup v2 only).
std::optional<int> cgroupQuota() {
    std::ifstream self("/proc/self/cgroup");
    std::string line, path;
    while (std::getline(self, line)) {
        if (line.rfind("0::", 0) == 0) path = line.substr(3);
    }
    if (path.empty()) return std::nullopt;
    std::optional<int> tightest;
    // relative_path drops the leading slash; joining an absolute path would replace
    // /sys/fs/cgroup.
    std::filesystem::path dir = std::filesystem::path("/sys/fs/cgroup") / std::filesystem::path(path).relative_path();
    for (;;) {
        std::ifstream in(dir / "cpu.max");
        std::stringstream text;
        // A level without a readable cpu.max leaves the text empty, which parses as no limit, and
        // the walk goes on.
        if (in) text << in.rdbuf();
        if (const auto cpus = cpusFromCpuMax(text.str()); cpus && (!tightest || *cpus < *tightest)) tightest = cpus;
        if (dir == "/sys/fs/cgroup" || !dir.has_parent_path() || dir.parent_path() == dir) break;
        dir = dir.parent_path();
    }
    return tightest;
}

}  // namespace

int usableCpus() {
    int cpus = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) cpus = CPU_COUNT(&set);
    // hardware_concurrency may return 0 when unknown; the last line still makes that 1.
    if (cpus <= 0) cpus = static_cast<int>(std::thread::hardware_concurrency());
    if (const auto quota = cgroupQuota(); quota && *quota < cpus) cpus = *quota;
    return std::max(1, cpus);
}

}  // namespace driftace::server
