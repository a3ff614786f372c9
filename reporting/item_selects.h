// The selects of the consolidated report's items where they differ from the daily report's
// sections: clients without schedule and file spaces without replication without the replica
// filter (replication from level 630 on), the other servers not in the server's own status, and
// the NAS summary in ten columns on levels before 640. The items send the other selects as the
// sections do (select_catalogue.h, storage_selects.h).
#pragma once
#include <string>

#include "reporting/select_context.h"

namespace qorv::reporting {

std::string item_clients_without_schedule_select();
// Above level 629; empty below.
std::string item_filespaces_without_replication_select(const SelectContext& x);
std::string item_inactive_servers_select();
// Level 640 on the extended summary; below it the summary with the entity in the two columns of
// activity type and details (which the item empties).
std::string item_nas_summary_select(const SelectContext& x);

}  // namespace qorv::reporting
