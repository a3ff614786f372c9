// What the recovery plan asks of a simulated server beyond its tables: the license and system
// queries (the client prints them as "Label: value" records whatever its display mode).
#pragma once
#include <string>

#include "standin/command_output.h"
#include "standin/server_commands.h"

namespace qorv::standin {

// True when the command was one of these; out holds its answer.
bool recovery_command(CommandContext& ctx, const ParsedCommand& c, CommandOutput& out);

}  // namespace qorv::standin
