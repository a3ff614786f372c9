// The selects of the daily report's sections about processes, storage, devices, other servers,
// the 24-hour summaries and the activity log, built from the server's level and the settings.
// Thresholds go in clamped; names read from the server's own output go in quoted.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "reporting/select_context.h"

namespace qorv::reporting {

// A name from TSM output as a quoted SQL literal's inside: single quotes doubled. nullopt for a
// name with a control character, which no TSM name holds and which must not reach a select.
std::optional<std::string> sql_quoted_name(std::string_view name);

std::string failed_processes_select();
std::string scratch_pools_select();
// The scratch volumes of one pool; nullopt when the name is refused.
std::optional<std::string> pool_scratch_count_select(std::string_view pool);
std::string library_volumes_select();
std::string library_scratch_select();
std::string disk_pools_select(const SelectContext& x);
std::string copy_unavailable_select();
std::string primary_unavailable_select();
std::string reclaim_select(const SelectContext& x);
std::string read_errors_select(const SelectContext& x);
std::string write_errors_select(const SelectContext& x);
std::string error_state_select();
std::string drives_offline_select();
std::string paths_offline_select();
std::string own_server_select();
// The other servers not seen for an hour; nullopt when the own name is empty or refused.
std::optional<std::string> inactive_servers_select(std::string_view own);
std::string activity_nodes_select();
std::string activity_filespace_types_select();
std::string client_activity_select();
// Level 640 on: the extended summary with activity type and details; below it the summary.
std::string nas_summary_select(const SelectContext& x);
bool nas_summary_extended(const SelectContext& x);
// Level 633 on; nullopt below.
std::optional<std::string> vm_summary_select(const SelectContext& x);
std::string vm_messages_select();
std::string pool_summary_select();
std::string pool_volume_counts_select();
std::string messages_select();

}  // namespace qorv::reporting
