// What every fuzz target shares: the entry point libFuzzer calls, and a check that stops the
// run (a finding) when a property of the code under test does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fuzz {

inline std::string_view Text(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// Aborts (a finding) when `ok` is false.
inline void Require(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz property failed: %s\n", what);
    std::abort();
}

// True when `line` is one printable line: no control bytes at all.
inline bool OnePrintableLine(std::string_view line) {
    for (unsigned char c : line)
        if (c < 0x20 || c == 0x7F) return false;
    return !line.empty();
}

}  // namespace fuzz
