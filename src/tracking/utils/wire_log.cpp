#include "tracking/utils/wire_log.h"

#include "platform/log.h"

namespace driftace {

void LogNotes(const Notes& notes) {
    for (const auto& line : notes) engine::Log::Line(line);
}

}  // namespace driftace
