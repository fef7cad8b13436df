// Readiness and state for systemd's Type=notify services: one datagram to $NOTIFY_SOCKET
// ("READY=1", "RELOADING=1", "STOPPING=1", "STATUS=..."). Nothing happens without the variable.
#pragma once

#include <string>

namespace driftace::server {

// Sends `state` (newline-separated assignments); false when there is no socket or it failed.
bool notifySystemd(const std::string& state);

}  // namespace driftace::server
