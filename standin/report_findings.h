// The "report_findings" switch of a simulated server: data that gives every server, schedule and
// client section of the daily report a finding (database and log near full, an old database
// backup, offline volume copies, a failed administrative schedule, failed NAS and VM backups,
// failed files, stale file spaces and replication, clients out of contact or without a
// schedule), with the rows that those sections must leave out (a decommissioned node, a node
// that only receives replicas). Applied at each roll of the history, relative to its time.
#pragma once
#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

inline constexpr const char* kReportFindingsKey = "report_findings";

// Puts the findings in place for time now when the switch is on; nothing otherwise. Runs inside
// the caller's transaction.
void apply_report_findings(SimServer& s, SimSeconds now);

}  // namespace qorv::standin
