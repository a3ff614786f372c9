// The "analysis_rows" switch of a simulated server: what the analysis reports look at, beyond the
// generator's own history. Over the last two weeks: processes that wait for media, client-side
// expirations (with an entity, left out of the process analysis), backup and archive sessions of
// several processes with idle and media wait, tape mounts in a second library on drives named
// with their device; the drives of that library, and an active-data pool holding some nodes' data.
#pragma once
#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

inline constexpr const char* kAnalysisRowsKey = "analysis_rows";

// Puts the rows in place for time now when the switch is on; nothing otherwise. Runs inside the
// caller's transaction.
void apply_analysis_rows(SimServer& s, SimSeconds now);

}  // namespace qorv::standin
