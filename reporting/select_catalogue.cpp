/*
 * Builds the report's query texts from a SelectContext and sends nothing itself. Level gates pick
 * between variants of a text or leave it empty, and the empty text is how a caller learns to skip
 * the query. Thresholds pass through clamp_count before they are formatted in, while replfilter
 * and decommission add conditions for the levels that have the columns.
 */
#include "reporting/select_catalogue.h"

#include <fmt/format.h>

namespace qorv::reporting {

namespace {
// Without settings a threshold reads as 0. The index k is not checked, so pass only the tsetrec
// constants.
int32_t setting(const SelectContext& x, int k) { return x.settings ? x.settings->int_[static_cast<size_t>(k)] : 0; }
// The gate opens at 713; 712 still gets the text without decomm_state.
bool decommission(const SelectContext& x) { return x.level > 712; }

// The table name goes into the text as it is, so it has to be a fixed name from this code.
std::string offline_volumes(const char* table) {
  return fmt::format(
      "select copy1_name,copy1_status,copy2_name,copy2_status,copy3_name,copy3_status from {} where "
      "upper(copy1_status) like 'OFF%' or upper(copy2_status) like 'OFF%' or upper(copy3_status) like 'OFF%'",
      table);
}
}  // namespace

// Starts with " and ", so it can only follow a where clause that already has a condition.
std::string replfilter(const SelectContext& x) { return x.level > 630 ? " and repl_mode<>'RECEIVE'" : ""; }

std::string last_db_backup_select() {
  return "select last_backup_date from db where last_backup_date<(current_timestamp-1 day)";
}

// Levels between the two ranges, such as 605, and those above 990 match neither kind of database
// and get the empty text.
std::string db_usage_select(const SelectContext& x) {
  if (x.old_database()) return "select usable_pages,used_pages from db";
  if (x.new_database()) return "select tot_file_system_mb,free_space_mb from db";
  return "";
}

std::string db_cache_hit_select(const SelectContext& x) {
  return x.old_database() ? "select cache_hit_pct from db" : "";
}

std::string log_usage_select(const SelectContext& x) {
  if (x.old_database()) return "select max_pct_utilized from log";
  if (x.new_database()) return "select total_Space_mb,used_space_mb from log";
  return "";
}

std::string offline_db_volumes_select(const SelectContext& x) {
  return x.old_database() ? offline_volumes("dbvolumes") : "";
}
std::string offline_log_volumes_select(const SelectContext& x) {
  return x.old_database() ? offline_volumes("logvolumes") : "";
}

std::string admin_events_command() { return "q ev * t=a exc=y begint=-24:00 endd=today"; }

std::string failed_nas_select() {
  return "select entity,schedule_name,start_time,end_time from summary where end_time>(current_timestamp-1 day) "
         "and upper(activity)like 'NAS BACKUP%' and successful='NO'";
}

std::string failed_vm_select(const SelectContext& x) {
  if (x.level < 633) return "";
  return "select schedule_name,sub_entity,start_time,end_time,activity,entity from summary_extended where "
         "(activity_details='VMware' or activity_details like '%Hyper%') and end_time>(current_timestamp-1 day) "
         "and upper(sub_entity)<>'AGGREGATE' and successful='NO' and failed=1";
}

std::string failed_files_select() {
  return "select entity,sum(failed) from summary where activity='BACKUP' and end_time>(current_timestamp-1 day) "
         "and failed>0 group by entity";
}

int32_t backup_days(const SelectContext& x) { return clamp_count(setting(x, core::tsetrec::kNoBackupDays)); }
int32_t replication_days(const SelectContext& x) { return clamp_count(setting(x, core::tsetrec::kNoReplicationDays)); }
int32_t contact_hours(const SelectContext& x) { return clamp_count(setting(x, core::tsetrec::kNoContactHours)); }

std::string filespaces_without_backup_select(const SelectContext& x) {
  // The decommission condition carries its own trailing "and " because it stands before
  // backup_end, while replfilter goes after the date and must stay ahead of "order by". With 3
  // days, level 630 gets neither, 631 only the replication filter and 713 both.
  return fmt::format(
      "select f.node_name,filespace_name,backup_end,contact,locked from filespaces f,nodes n where "
      "n.node_name=f.node_name and {}backup_end<(current_timestamp-{} day){} order by node_name,filespace_name",
      decommission(x) ? "n.decomm_state is NULL and " : "", backup_days(x), replfilter(x));
}

std::string filespaces_without_replication_select(const SelectContext& x) {
  if (x.level <= 630) return "";
  // The text has its own repl_mode condition and replfilter adds it once more at the end, since
  // both share the gate above 630. The expected text in the test holds both copies.
  return fmt::format(
      "select f.node_name,filespace_name,contact,locked,last_repl_comp from filespaces f,nodes n where "
      "n.node_name=f.node_name and last_repl_comp is not null and (bk_replrule_state='ENABLED' or "
      "ar_replrule_state='ENABLED' or sp_replrule_state='ENABLED') and repl_mode<>'RECEIVE' and "
      "repl_state<>'NONE' and last_repl_comp<(current_timestamp-{} day){}",
      replication_days(x), replfilter(x));
}

std::string clients_out_of_contact_select(const SelectContext& x) {
  return fmt::format("select node_name,lastacc_time,contact,locked from nodes where "
                     "lastacc_time<(current_timestamp-{} hour){}{}",
                     contact_hours(x),
                     decommission(x) ? " and decomm_state is NULL and nodetype='CLIENT'" : " and nodetype='CLIENT'",
                     replfilter(x));
}

std::string clients_without_schedule_select(const SelectContext& x) {
  // The filter is added after the closing bracket, so it restricts the outer nodes and not the
  // subselect on associations.
  return "select node_name,domain_name,contact from nodes where not node_name in (select node_name from "
         "associations)" +
         replfilter(x);
}

}  // namespace qorv::reporting
