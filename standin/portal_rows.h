// Rows the administrator portal's pages show that a generated server does not have by itself,
// each behind a switch of qorvsim set: a running process whose status runs over several output
// lines, and administrative schedule events of the last day in every state.
#pragma once
#include "standin/server_commands.h"
#include "standin/sql_util.h"

namespace qorv::standin {

class SimServer;

// With long_process=1: a space reclamation process (number 77) running since 25 minutes before
// now, its status three lines long, for the session's process table.
void add_long_status_process(CommandContext& ctx, Statement& insert);

// Administrative schedule events from 20 hours before `now` on: one Completed, Failed, Missed,
// Started, Pending, Uncertain and Future event of schedule QV_STATES (earlier ones replaced).
void add_admin_event_states(SimServer& s, SimSeconds now);

}  // namespace qorv::standin
