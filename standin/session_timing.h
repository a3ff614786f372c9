// The "session_timing" switch of a simulated server: backup and archive sessions whose timing the
// customer portal's session chart must lay out, for the first node of the LINUX domain (else the
// first node): every night an archive from 23:00 to 01:00, two archives that overlap each other,
// and every tenth day a backup that runs longer than a day. Each has files examined and idle and
// media-wait seconds. Applied at each roll of the history, relative to its time.
#pragma once
#include <string>

#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

inline constexpr const char* kSessionTimingKey = "session_timing";
// The address of the rows this switch adds (each roll replaces them).
inline constexpr const char* kSessionTimingMark = "session-timing";

// The node the sessions belong to, empty without nodes.
std::string session_timing_node(SimServer& s);
// Puts the sessions of the last 30 days in place for time now when the switch is on. Runs inside
// the caller's transaction.
void apply_session_timing(SimServer& s, SimSeconds now);

}  // namespace qorv::standin
