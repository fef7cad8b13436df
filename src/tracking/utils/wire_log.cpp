#include "tracking/utils/wire_log.h"

#include "platform/log.h"

namespace driftace {

void LogNotes(const Notes& notes) {
    // Notes quote the texts they complain about, which came from outside.
    for (const auto& line : notes) engine::Log::Line(engine::Log::Outside(line));
}

}  // namespace driftace
