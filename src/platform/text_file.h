// Reading a whole input file (settings, scripts) with an upper bound, so that a huge file or an
// endless device (/dev/zero) or a FIFO named on the command line ends in one line, not in all the
// memory or a start that never ends.
#pragma once

#include <cstddef>
#include <string>

namespace engine {

// What a settings file or a script may hold at most: far more than any real one.
inline constexpr size_t kMaxInputFileBytes = size_t{4} << 20;

// Reads `path` into `text`, never waiting on it. False with `why`: "a folder", "not a regular file
// (a FIFO, a device)", "cannot be read" or "larger than N MiB".
bool ReadTextFile(const std::string& path, size_t max_bytes, std::string& text, std::string& why);

}  // namespace engine
