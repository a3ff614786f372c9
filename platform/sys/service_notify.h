// Readiness and status for the service manager (systemd's notify protocol). Without a manager
// (no NOTIFY_SOCKET) every call does nothing, so the collector runs the same by hand.
#pragma once
#include <string_view>

namespace qorv::platform {

// "READY=1": the service is up (the collector sends it once its command port is open).
void notify_ready();
// "STATUS=...": one line the manager shows beside the unit's state.
void notify_status(std::string_view text);
// "STOPPING=1": the stop has begun.
void notify_stopping();

}  // namespace qorv::platform
