// The commands of a support-data collection a simulated server answers: INSTRUMENTATION BEGIN
// and END, the SHOW diagnostics and the QUERY commands of the environment report that the other
// command files do not serve (OPTION, PROCESS, SESSION, DB, DBVOLUME, LOG, LOGVOLUME, STGPOOL,
// DEVCLASS).
#pragma once
#include "standin/command_output.h"
#include "standin/server_commands.h"

namespace qorv::standin {

// True (with its output) when the command is one of them.
bool support_command(CommandContext& ctx, const ParsedCommand& c, CommandOutput& out);

}  // namespace qorv::standin
