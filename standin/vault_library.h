// Tape vaulting in a simulated server: an i/o station per library with a capacity, CHECKOUT and
// CHECKIN LIBVOLUME as background processes that end on the test clock and then change the
// library inventory (libvolumes) and the station, volume and volume-history updates, and the
// faults a test switches on per volume (mounted, in use, a checkout that never ends or fails).
// The stand-in's own tables (sim_vault_*) are never read by a select.
#pragma once
#include <string>
#include <vector>

#include "standin/server_commands.h"
#include "standin/sql_util.h"

namespace qorv::standin {

class SimServer;

// How long a checkout or checkin process runs, in simulated seconds.
constexpr SimSeconds kVaultProcessSeconds = 30;
constexpr int kDefaultStationCapacity = 10;

// Answers the vaulting commands (checkout/checkin libvolume, update volume, update and delete
// volhistory, query mount of one volume); false for any other command.
bool vault_command(CommandContext& ctx, const ParsedCommand& c, CommandOutput& out);
// Applies the effects of the processes that have ended by ctx.now (every command first does).
void settle_vault_processes(CommandContext& ctx);
// The running vault processes, for the session's process table.
void add_vault_processes(CommandContext& ctx, Statement& insert);

// qorvsim's vault verbs; an error text on failure, empty on success.
//   station LIB CAPACITY | station LIB empty | station LIB fill
//   volume VOL mounted | inuse | stuck | failing | clear
//   library LIB TYPE [MANAGER]
//   libvolume LIB VOL
//   checkin LIB VOL [scratch|private]   (an operator's checkin: in the library now, ANR8430 on the console)
std::string vault_verb(SimServer& s, SimSeconds now, const std::vector<std::string>& args);

// The station's volumes, for tests.
std::vector<std::string> station_volumes(SimServer& s, const std::string& library);

}  // namespace qorv::standin
