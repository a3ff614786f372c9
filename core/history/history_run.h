// The 365-day history run: `build365data` fills `queue365` with the slots in use and starts
// the three workers (`t365thread`, trace tags "114" to "116", runflags 0 to 2), which share the
// queue and collect yesterday's values of each online server into its day-series database.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/text/work_table.h"
#include "platform/tdatetime.h"

namespace qorv::core {

// Starts a run unless a worker still runs (then only the trace line). `test`: the workers
// leave `next365shot` as it is. Called by the minute scheduler (false) and by command U/R.
void build365data(bool test);

// The slots still waiting in `queue365`, in their order.
std::vector<int> queue365();
// True while a worker runs, or is about to.
bool history_running();
// Stop of the collector: each running worker ends its server's collection after the step in
// hand (audited as aborted at that step) and takes no further server; nothing when no worker
// runs. A day cut so stays open (not dated, collected whole by the next run) and the run stays
// due; the next due run passes over the servers whose day was collected whole.
void stop_history();
// Waits at most real_ms real milliseconds for the workers to end; true when none runs.
bool wait_history(int64_t real_ms);

// One server's day on the calling thread, as a worker does it (with the worker's trace tag and
// its two tables): startupdate, the steps, the vault counts and history, endupdate, the volume
// statistics' daily check, the audit line; after a stop leaveupdate in place of the day's end. Gives the progress text ("History collection ended
// OK", or the code of the step in hand when it ended otherwise; "0" when the slot has no
// database). The server's offline state is not looked at here.
std::string collect_server_day(int slot, const std::string& tag, WorkTable& grid, WorkTable& grid2);
// The same with two tables of the pool.
std::string collect_server_day(int slot, const std::string& tag);

// The due time a run started at `started` sets when it ends: the next day at the configured
// time of day (settings dt[2]).
platform::TDateTime next_history_due(platform::TDateTime started);

}  // namespace qorv::core
