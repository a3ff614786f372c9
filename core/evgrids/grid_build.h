// The daily build of the 30-day grids: `buildevdataoneserver` for one server and postfix, the
// 30-day history thread over all online servers (`buildevdata30day`), the copy of the grids to
// their "1" pair at start, and the grid lines that the protocol's N commands send.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// Brings both grids of server slot s with the postfix ("" or "1") up to yesterday; postfix "1"
// then records yesterday in the slot's `lastevgridupdate1` (instance store). Calls for the same
// slot and postfix run one at a time.
void buildevdataoneserver(int s, std::string_view postfix);

// `buildevdata30day`: starts the 30-day history thread unless runflags 3 is set (then traces
// ">>> Buildevdata is exiting because the thread is already running").
void buildevdata30day();
// The thread's work on the calling thread (runflags 3 set by the caller); clears it at the end
// and sets `nextevdata` to tomorrow.
void run_buildevdata30day();
bool grid_build_alive();
// Waits at most real_ms real milliseconds for a running build to end; true when none runs.
bool wait_grid_build(int64_t real_ms);
// Stop: a running build ends after the server in hand (leaving `nextevdata` as it was, so the
// servers left out are built after the restart); waits at most real_ms real milliseconds.
// True when none runs.
bool stop_grid_build(int64_t real_ms);

// Start: "evgrid.dat" copied to "evgrid1.dat" and "vmevgrid.dat" to "vmevgrid1.dat" in the
// slot's server directory where the "1" file is missing.
void copy_event_grids(int s);

// Command N: sub 'A' the lines of the server's "evgrid.dat", 'B' those of "vmevgrid.dat" (either
// case), empty when the file is missing, unreadable or the sub-letter is another.
std::vector<std::string> event_grid_rows(int s, char sub);

}  // namespace qorv::core
