/*
 * Builds the report's SQL texts as plain strings; nothing here runs a query or keeps state, so the
 * functions need no order of calls. Functions without arguments return fixed text. Those taking a
 * SelectContext use either its level, to pick the table and columns, or a threshold, which goes
 * through setting and then a clamp before it becomes digits. Those taking a name pass it through
 * sql_quoted_name and hand its nullopt on, so the caller must test the result first.
 */
#include "reporting/storage_selects.h"

namespace qorv::reporting {

namespace {
// Without settings each threshold reads as 0, not as its default: disk pools would be listed above
// 0 percent and reclaim would ask for more than 100. k must be a valid index of int_, such as the
// tsetrec constants used below.
int setting(const SelectContext& x, int k) { return x.settings ? x.settings->int_[static_cast<size_t>(k)] : 0; }
std::string percent(const SelectContext& x, int k) { return std::to_string(clamp_percent(setting(x, k))); }
std::string count(const SelectContext& x, int k) { return std::to_string(clamp_count(setting(x, k))); }

// The leading space matters: the text is appended directly to the table name, and without it the
// select would read summarywhere.
constexpr const char* kNasWhere =
    " where end_time>(current_timestamp-1 day) and ((upper(activity) like 'NAS BACKUP%') or (upper(activity) like "
    "'NAS SNAPMIRROR%'))";
}  // namespace

std::optional<std::string> sql_quoted_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char ch : name) {
    // Where char is signed, a byte such as 0xe4 is negative and would count as below 0x20; the
    // cast makes it 228, so letters above 0x7f are kept.
    const auto u = static_cast<unsigned char>(ch);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
    out += ch;
    // Each quote is doubled even if it already stands in a pair, so apply this once, to the raw
    // name: O'NEIL gives O''NEIL, and a second pass would give O''''NEIL.
    if (ch == '\'') out += '\'';
  }
  return out;
}

std::string failed_processes_select() {
  return "select number,start_time,end_time,activity,entity from summary where end_time>(current_timestamp-1 day) and "
         "activity is not NULL and activity<>'TAPE MOUNT' and activity<>'PROCESS_END' and commmeth is NULL and "
         "successful='NO'";
}

std::string scratch_pools_select() { return "select stgpool_name,maxscratch from stgpools where maxscratch>0"; }

std::optional<std::string> pool_scratch_count_select(std::string_view pool) {
  auto q = sql_quoted_name(pool);
  if (!q) return std::nullopt;
  return "select count(*) from volumes where scratch='YES' and stgpool_name='" + *q + "'";
}

std::string library_volumes_select() {
  return "select library_name,mediatype,count(*) from libvolumes group by library_name,mediatype";
}

std::string library_scratch_select() {
  return "select library_name,mediatype,count(*) from libvolumes where status like 'Scratch%' group by "
         "library_name,mediatype";
}

std::string disk_pools_select(const SelectContext& x) {
  const std::string p = percent(x, core::tsetrec::kDiskPoolPercent);
  return "select stgpool_name,pct_utilized from stgpools where devclass='DISK' and ((cache='NO'and pct_utilized>" + p +
         ") or (cache='YES'and pct_migr>" + p + "))";
}

std::string copy_unavailable_select() {
  return "select volume_name,stgpool_name from volumes where access='UNAVAILABLE' and stgpool_name in (select "
         "stgpool_name from stgpools where pooltype='COPY')";
}

std::string primary_unavailable_select() {
  // The brackets around the location test are needed: and binds tighter than or, so without them
  // volumes with an empty location would be listed whatever their access or pool.
  return "select volume_name,stgpool_name from volumes where access='UNAVAILABLE' and stgpool_name in (select "
         "stgpool_name from stgpools where pooltype<>'COPY') and (location is NULL or location='')";
}

std::string reclaim_select(const SelectContext& x) {
  // The setting is a utilization and the column a reclaimable share, so the limit is turned round:
  // 25 gives pct_reclaim>75. Clamping comes before the subtraction, which keeps the limit within 0
  // to 100.
  return "select volume_name,stgpool_name,pct_reclaim from volumes where status='FULL' and pct_reclaim>" +
         std::to_string(100 - clamp_percent(setting(x, core::tsetrec::kReclaimUtilPercent)));
}

std::string read_errors_select(const SelectContext& x) {
  return "select volume_name,stgpool_name,read_errors from volumes where read_errors>" + count(x, core::tsetrec::kVolReadErrors);
}

std::string write_errors_select(const SelectContext& x) {
  return "select volume_name,stgpool_name,write_errors from volumes where write_errors>" + count(x, core::tsetrec::kVolWriteErrors);
}

std::string error_state_select() {
  return "select volume_name,stgpool_name,status from volumes where not upper(error_state) like 'N%'";
}

std::string drives_offline_select() { return "select library_name,drive_name from drives where online<>'YES'"; }

std::string paths_offline_select() {
  return "select source_type,source_name,destination_type,destination_name,library_name,device from paths where "
         "online<>'YES'";
}

std::string own_server_select() { return "select server_name from status"; }

std::optional<std::string> inactive_servers_select(std::string_view own) {
  // sql_quoted_name accepts an empty name, so it has to be turned away here.
  if (own.empty()) return std::nullopt;
  auto q = sql_quoted_name(own);
  if (!q) return std::nullopt;
  return "select server_name,description,hl_address,lastacc_time from servers where "
         "lastacc_time<(current_timestamp-1 hour) and server_name !='" + *q + "'";
}

std::string activity_nodes_select() { return "select node_name,platform_name,domain_name from nodes"; }

std::string activity_filespace_types_select() {
  return "select node_name,filespace_type from filespaces where node_name is not null group by "
         "node_name,filespace_type";
}

std::string client_activity_select() {
  // minute() yields only the minutes part of a duration, so the hours come as a separate last
  // column: 1 hour 30 minutes adds 30 and 1.
  return "select entity,activity,sum(bytes),sum(minute(end_time-start_time)),sum(affected),sum(failed),sum(mediaw),"
         "sum(hour(end_time-start_time)) from summary where activity in "
         "('BACKUP','ARCHIVE','RESTORE','RETRIEVE','HSM-MIGRATE','RECALL') and end_time>(current_timestamp-1 day) and "
         "entity is not null group by entity,activity";
}

// Tells a reader of the NAS result which layout it has: ten columns with bytes at index 7 from
// level 640, eight with bytes at index 5 below it.
bool nas_summary_extended(const SelectContext& x) { return x.level >= 640; }

std::string nas_summary_select(const SelectContext& x) {
  if (nas_summary_extended(x))
    return std::string("select entity,schedule_name,start_time,end_time,minute(end_time-start_time),activity_type,"
                       "activity_details,bytes,successful,hour(end_time-start_time) from summary_extended") +
           kNasWhere;
  return std::string("select entity,schedule_name,start_time,end_time,minute(end_time-start_time),bytes,successful,"
                     "hour(end_time-start_time) from summary") +
         kNasWhere;
}

std::optional<std::string> vm_summary_select(const SelectContext& x) {
  // This gate is lower than the NAS one, so at levels 633 to 639 the VM select already reads
  // summary_extended while the NAS select still reads summary.
  if (x.level < 633) return std::nullopt;
  return "select schedule_name,sub_entity,start_time,end_time,minute(end_time-start_time),bytes,successful,"
         "activity_type,entity,hour(end_time-start_time) from summary_extended where (activity_details='VMware' or "
         "activity_details like '%Hyper%') and end_time>(current_timestamp-1 day) and upper(sub_entity)<>'AGGREGATE'";
}

std::string vm_messages_select() {
  return "select date_time,message,nodename from actlog where message like 'ANS41%' and "
         "date_time>(current_timestamp-1 day) and date_time<current_timestamp order by date_time";
}

std::string pool_summary_select() {
  return "select stgpool_name,pooltype,devclass,est_capacity_mb,pct_utilized,maxscratch from stgpools";
}

std::string pool_volume_counts_select() { return "select stgpool_name,count(*) from volumes group by stgpool_name"; }

std::string messages_select() {
  return "select date_time,message,nodename,severity from actlog where severity in ('W','E','S') and "
         "date_time>(current_timestamp-1 day) and date_time<current_timestamp order by date_time";
}

}  // namespace qorv::reporting
