#include "reporting/item_selects.h"

#include <fmt/format.h>

#include "reporting/select_catalogue.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {

std::string item_clients_without_schedule_select() {
  return "select node_name,domain_name,contact from nodes where not node_name in (select node_name from associations)";
}

std::string item_filespaces_without_replication_select(const SelectContext& x) {
  if (x.level <= 629) return "";
  return fmt::format(
      "select f.node_name,filespace_name,contact,locked,last_repl_comp from filespaces f,nodes n where "
      "n.node_name=f.node_name and last_repl_comp is not null and (bk_replrule_state='ENABLED' or "
      "ar_replrule_state='ENABLED' or sp_replrule_state='ENABLED') and repl_mode<>'RECEIVE' and "
      "repl_state<>'NONE' and last_repl_comp<(current_timestamp-{} day)",
      replication_days(x));
}

std::string item_inactive_servers_select() {
  return "select server_name,description,hl_address,lastacc_time from servers where "
         "lastacc_time<(current_timestamp-1 hour) and not server_name in(select server_name from status)";
}

std::string item_nas_summary_select(const SelectContext& x) {
  if (nas_summary_extended(x)) return nas_summary_select(x);
  return "select entity,schedule_name,start_time,end_time,minute(end_time-start_time),entity,entity,bytes,successful,"
         "hour(end_time-start_time) from summary where end_time>(current_timestamp-1 day) and ((upper(activity) like "
         "'NAS BACKUP%') or (upper(activity) like 'NAS SNAPMIRROR%'))";
}

}  // namespace qorv::reporting
