// Backup sets and tape counters in a simulated server: GENERATE BACKUPSET as a background
// process whose files_processed grows on the test clock, ANR0984 at its start and ANR0987
// (SUCCESS) or ANR0986 (FAILURE, switched per node) at its end, a BACKUPSET volume history row
// on a tape volume when it succeeds; process numbers from 251. The volumes' error counters and
// mount counts are set by a verb, and TAPE MOUNT summary rows added. The stand-in's own tables
// (sim_buset_*) are never read by a select.
#pragma once
#include <string>
#include <vector>

#include "standin/server_commands.h"
#include "standin/sql_util.h"

namespace qorv::standin {

class SimServer;

// How long a backup set takes unless a verb says otherwise, in simulated seconds.
constexpr SimSeconds kBackupSetSeconds = 20 * 60;

// Answers GENERATE BACKUPSET; false for any other command.
bool backup_set_command(CommandContext& ctx, const ParsedCommand& c, CommandOutput& out);
// Ends the backup-set processes whose time has come by ctx.now (every command first does).
void settle_backup_sets(CommandContext& ctx);
// The running backup-set processes, for the session's process table.
void add_backup_set_processes(CommandContext& ctx, Statement& insert);

// qorvsim's media verbs; an error text on failure, empty on success.
//   backupset minutes N          how long the next sets run
//   backupset fail NODE | ok NODE   the node's sets end in FAILURE, or again in SUCCESS
//   volume VOL WRITE READ MOUNTED   TSM's counters of a volume
//   mount VOL N                  N TAPE MOUNT summary rows of the volume, ending now
std::string media_verb(SimServer& s, SimSeconds now, const std::vector<std::string>& args);

}  // namespace qorv::standin
