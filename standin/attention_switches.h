// Switches of a simulated server that make the conditions of the collector's attention checks
// appear: a full database or log, outstanding requests, few scratch volumes, a waiting session,
// offline drives and paths, little archive-log space, and a select that fails.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "standin/command_output.h"
#include "standin/server_commands.h"

namespace qorv::standin {

// The keys `qorvsim set` takes for them (documented in docs/standin.md).
const std::vector<std::string>& attention_switch_keys();

// Lays the switched conditions over this connection's view of the tables (temporary tables of
// the same names shadow db, log, drives, paths and libvolumes; a waiting node session joins the
// temporary session table). The stored tables never change.
void apply_attention_switches(CommandContext& ctx);

// The failure of a select that names the word of `attention_fail_select` (any case).
std::optional<CommandOutput> attention_failed_select(const CommandContext& ctx, const std::string& text);

// "query request": the outstanding mount request while `attention_requests` is on.
CommandOutput cmd_query_request(const CommandContext& ctx);

}  // namespace qorv::standin
