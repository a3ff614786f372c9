// Data that gives the daily report's storage, device, activity and message sections something to
// show, added to a simulated server on request (`qorvsim set NAME report_findings=1`,
// `report_messages=N`), and the answer of a z/OS server to a select of libraries, drives or paths.
#pragma once
#include <optional>
#include <string>

#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

// A failed process, a pool at its scratch maximum, a library short of scratch volumes, full and
// cached DISK pools, unavailable volumes with and without a location, volumes to reclaim, with
// read and write errors and in error state, a drive and a path offline, a storage agent not seen
// for hours, NAS and VM backups, and VM and W/E/S messages with and without a node, all in the
// 24 hours before now.
void add_storage_findings(SimServer& s, SimSeconds now);

// The severe, error and warning messages of the 24 hours before now made n: the VM backup
// messages (ANS41...) stay, the others give way to ones spread over the window (every fifteenth
// the console's ignored ANR2034E).
void add_report_messages(SimServer& s, int n, SimSeconds now);

// Takes a drive ("drive", name LIBRARY/DRIVE) or the paths of a source to a destination ("path",
// name SOURCE/DESTINATION) off line or back on line, as UPDATE DRIVE and UPDATE PATH ONLINE=NO
// or YES do; a drive's state goes with it. The number of rows changed (0: no such device).
int set_device_online(SimServer& s, const std::string& kind, const std::string& name, bool online);

// The one-cell answer of a z/OS server to a select of its libraries, drives or paths; nullopt
// for any other server or select.
std::optional<std::string> zos_device_answer(const SimServer& s, const std::string& select);

}  // namespace qorv::standin
