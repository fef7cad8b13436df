// Lines of failures that can repeat thousands of times a second (a dead disk under every write):
// one line per reason a second. The first line of a quiet reason is written at once; what follows
// within the second is counted and written as "<line> (and N more in the last S s)" by the next
// one after the second or by flushFoldedLines(), which the service calls once a second.
#pragma once

#include <string>
#include <string_view>

#include "server/log.h"

namespace driftace::server {

void logFolded(LogLevel level, std::string_view reason, const std::string& line);
// Writes the counts of reasons whose second is over (all of them with `force`, at the end).
void flushFoldedLines(bool force = false);

}  // namespace driftace::server
