/*
 * Builds two fixed tables of report definitions, one for each portal, and hands them out by
 * reference through qrec. A definition has a title, the text of a select in two parts, and a
 * heading and a type code for each column; the codes are only stored here. Where both parts of the
 * select are empty, the entry gives just the title and the columns. The administrator table takes
 * three records from the customer table by position, so the order of the customer entries matters
 * inside this file too. Both tables are built on the first call and do not change afterwards.
 */
#include "portals/query_defs.h"

#include <initializer_list>
#include <utility>

namespace qorv::portals {

namespace {

// One definition from its columns as (title, code) pairs.
tqrec def(std::string title, std::string sel1, std::string sel2, std::initializer_list<std::pair<const char*, int>> cols) {
  // The strings come by value and are moved into the record, so literals are converted once and
  // not copied again. The columns are read before the function returns, so a temporary list in the
  // call is enough.
  tqrec q;
  q.title = std::move(title);
  q.sel1 = std::move(sel1);
  q.sel2 = std::move(sel2);
  for (const auto& [head, type] : cols) {
    // `count` is the next free position during the loop and the number of columns after it. The
    // assignments do not make room, so colhead and coltype must already hold the widest
    // definition, which has 11 columns.
    q.colhead[static_cast<size_t>(q.count)] = head;
    q.coltype[static_cast<size_t>(q.count)] = type;
    ++q.count;
  }
  return q;
}

// A customer sees only certain nodes or domains, so the selects here are cut where that
// restriction belongs. With 'A','B' between the two parts, the first entry reads "... and
// node_name in ('A','B') order by node_name,filespace_name". Schedule overview and the node and
// schedule relationships expect domain names instead of nodes. Occupancy detail differs: its
// quotes are already part of the two texts, so it takes a single bare node name. An empty list
// would leave "in ()", which is not valid in standard SQL.
std::vector<tqrec> customer_table() {
  // Both event reports show the same eight columns. An initializer_list does not own copies when
  // it is passed on, but its array lives as long as this variable, and def has copied the contents
  // by then.
  const std::initializer_list<std::pair<const char*, int>> events = {
      {"Domain", -1}, {"Schedule", -1}, {"Node", -1}, {"Scheduled start", -1},
      {"Actual start", -1}, {"Completed", -1}, {"Status", -1}, {"RC", -1}};
  // The position of an entry is its identity: admin_table takes positions 2 (Occupancy), 6
  // (Running sessions) and 10 (Node disk status) from here. An entry put in before one of them
  // shifts it and gives the administrator the wrong report without any error, so new entries
  // belong at the end, or those three numbers must follow. Where there is a select, its headings
  // match the selected columns in number and order; for example, Data transferred selects entity
  // and sum(bytes) and has two headings. Change both together.
  return {
      def("Filespaces not backed up in 3 days",
          "select node_name,filespace_name,backup_end from filespaces where backup_end<(current_timestamp-3 day) and node_name in (",
          ") order by node_name,filespace_name", {{"Nodename", -1}, {"Filespace", -1}, {"Last backup", -16}}),
      def("Nodes without contact in 30 hours",
          "select node_name,lastacc_time from nodes where lastacc_time<(current_timestamp-30 hour) and nodetype='CLIENT' and node_name in (",
          ") order by lastacc_time", {{"Nodename", -1}, {"Last access", -16}}),
      def("Occupancy", "", "",
          {{"Nodename", -1}, {"Backup files", -1}, {"Backup data", -3}, {"Arch. files", -1}, {"Arch.data", -3},
           {"Total files", -1}, {"Total data", -3}}),
      def("Node overview", "", "",
          {{"Nodename", -1}, {"Domain", -1}, {"Platform", -1}, {"OS level", -1}, {"Compression", -1},
           {"Last access", -16}, {"Optionset", -1}, {"Max. MPs", -1}, {"Locked", -1}, {"Version", -1}}),
      def("Data transferred last 24 hours",
          "select entity,sum(bytes) from summary where (activity='BACKUP' or activity='ARCHIVE') and end_time>(current_timestamp-1 day) and entity in (",
          ") group by entity", {{"Nodename", -1}, {"Data amount", -2}}),
      def("Schedule overview",
          "select domain_name,schedule_name,action,starttime,period,perunits,dayofweek from client_schedules where domain_name in (",
          ") order by schedule_name",
          {{"Domain", -1}, {"Schedule", -1}, {"Action", -1}, {"Start time", -1}, {"Period", -1}, {"Period units", -1},
           {"Day", -1}}),
      def("Running sessions",
          "select session_id,client_name,start_time,bytes_sent,bytes_received,wait_seconds,state from sessions where session_type='Node' and client_name in (",
          ") order by session_id",
          {{"ID", -1}, {"Node", -1}, {"Start", -9}, {"Bytes sent", -2}, {"Bytes received", -2}, {"Wait (seconds)", -1},
           {"Status", -1}}),
      def("Status for all events", "", "", events),
      def("Status for exception events", "", "", events),
      def("Node / Schedule relationships",
          "select node_name,domain_name,schedule_name from associations where domain_name in (", ") order by node_name",
          {{"Node", -1}, {"Domain", -1}, {"Schedule", -1}}),
      def("Node disk status", "", "",
          {{"Node", -1}, {"Domain", -1}, {"Filespace", -1}, {"Capacity", -3}, {"% Used", -1}, {"Free space", -3},
           {"Usage factor", -1}, {"TSM space used", -3}, {"Stgpool", -1}}),
      def("Files not backed up", "", "", {{"Files not backed up", -1}}),
      def("TDP activity", "", "",
          {{"Node", -1}, {"Activity", -1}, {"Data amount", -2}, {"Elapse time", -1}, {"Affected", -1}, {"Failed", -1},
           {"Media wait", -1}}),
      def("VM data status", "", "",
          {{"VM name", -1}, {"Node taking backup", -1}, {"Last backup", -8}, {"Days since last backup", -22},
           {"FSID", -1}, {"Physical", -3}, {"Logical", -3}, {"Reporting", -3}, {"Type", -1}}),
      def("VMWare schedule status", "", "",
          {{"Schedule name", -1}, {"VM name", -1}, {"Start", -9}, {"Stop", -9}, {"Success", -1}, {"Activity", -1},
           {"Act. type", -1}, {"Data amount", -2}, {"Node backing up", -1}}),
      def("Occupancy detail",
          "select type,filespace_name,stgpool_name,num_files,physical_mb,logical_mb,reporting_mb from occupancy where node_name='",
          "'",
          {{"Type", -1}, {"Filespace", -1}, {"Storage pool", -1}, {"# of files", -1}, {"Physical occ.", -3},
           {"Logical occ.", -3}, {"Reporting occ.", -3}}),
  };
}

// The administrator sees all nodes, so the selects are complete in the first part and the second
// is empty. The one exception is Filespaces, which ends in an open quote and takes one node name
// before the closing quote. Positions 0 to 11 carry the same titles as in the customer table,
// except 4, where Backup activity stands in place of Data transferred. From 12 on the tables
// differ, so a position found in one must not be used in the other.
std::vector<tqrec> admin_table() {
  const std::initializer_list<std::pair<const char*, int>> events = {
      {"Domain", -1}, {"Schedule", -1}, {"Node", -1}, {"Scheduled start", -1},
      {"Actual start", -1}, {"Completed", -1}, {"Status", -1}, {"RC", -1}};
  // The six columns after the name in both activity reports, in the order of their selects: the
  // activity, then the sums of bytes, time, affected, failed and media wait.
  const std::initializer_list<std::pair<const char*, int>> activity = {
      {"Activity", -1}, {"Data amount", -2}, {"Elapse time", -8}, {"Affected", -1}, {"Failed", -1}, {"Media wait", -1}};
  // Puts a name column before a shared list, because the activity reports differ only in that
  // heading: "Nodename" for backups, "Node" for TDP. An initializer_list cannot be extended, so
  // the result is a vector, here with 1 + 6 = 7 columns for the seven selected values.
  auto with_first = [](const char* first, std::initializer_list<std::pair<const char*, int>> rest) {
    std::vector<std::pair<const char*, int>> v{{first, -1}};
    v.insert(v.end(), rest.begin(), rest.end());
    return v;
  };
  // Does the same as def for columns in a vector, which cannot be turned into the initializer_list
  // that def takes. A change to how def fills a record has to be made here as well.
  auto defv = [](std::string title, std::string sel1, std::string sel2, const std::vector<std::pair<const char*, int>>& cols) {
    tqrec q;
    q.title = std::move(title);
    q.sel1 = std::move(sel1);
    q.sel2 = std::move(sel2);
    for (const auto& [head, type] : cols) {
      q.colhead[static_cast<size_t>(q.count)] = head;
      q.coltype[static_cast<size_t>(q.count)] = type;
      ++q.count;
    }
    return q;
  };
  // The customer table is built again just for this call. The two references point into it and
  // stay valid until the function returns; by then the returned vector has its own copies.
  const std::vector<tqrec> cust = customer_table();
  const tqrec& occupancy = cust[2];
  const tqrec& disk_status = cust[10];
  // This one is a copy because its select changes. The customer text stops at "client_name in ("
  // and would be incomplete without a list, so the whole text is replaced and the second part
  // emptied. Title, headings and type codes stay those of the customer report, so the new select
  // must keep the same seven columns in the same order.
  tqrec sessions = cust[6];
  sessions.sel1 = "select session_id,client_name,start_time,bytes_sent,bytes_received,wait_seconds,state from sessions where session_type='Node' order by session_id";
  sessions.sel2 = "";
  // A record with a column count of 11 but no title, select or headings set. It closes the table
  // at position 31, so code that walks the table meets an entry that is not a report.
  tqrec empty;
  empty.count = 11;
  // As in the customer table, each select has one heading for each value: Paths selects 11 columns
  // and has 11 headings. Entries without a select, such as Process summary or Device classes, fix
  // only the layout. The TDP report picks its nodes by a filespace type containing "API" anywhere,
  // and the inner group by gives each node once. The NAS report compares the activity in capitals,
  // so the case stored on the server does not matter.
  return {
      def("Filespaces not backed up in 3 days",
          "select node_name,filespace_name,backup_end from filespaces where backup_end<(current_timestamp-3 day) order by node_name,filespace_name",
          "", {{"Nodename", -1}, {"Filespace", -1}, {"Last backup", -9}}),
      def("Nodes without contact in 30 hours",
          "select node_name,lastacc_time from nodes where lastacc_time<(current_timestamp-30 hour) and nodetype='CLIENT' order by lastacc_time",
          "", {{"Nodename", -1}, {"Last access", -9}}),
      occupancy,
      def("Node overview",
          "select node_name,domain_name,platform_name,client_os_level,compression,lastacc_time,option_set,max_mp_allowed,locked from nodes order by node_name",
          "",
          {{"Nodename", -1}, {"Domain", -1}, {"Platform", -1}, {"OS level", -1}, {"Compression", -1},
           {"Last access", -9}, {"Optionset", -1}, {"Max. MPs", -1}, {"Locked", -1}}),
      defv("Backup activity last 24 hours",
           "select entity,activity,sum(bytes),sum(end_time-start_time),sum(affected),sum(failed),sum(mediaw) from summary where entity in (select node_name from nodes) and start_time>(current_timestamp-1 day) group by entity,activity",
           "", with_first("Nodename", activity)),
      def("Schedule overview",
          "select domain_name,schedule_name,action,sched_style,starttime,period,perunits,dayofweek,enh_month,dayofmonth,weekofmonth from client_schedules",
          "",
          {{"Domain", -1}, {"Schedule", -1}, {"Action", -1}, {"Type", -1}, {"Start", -1}, {"Period", -1},
           {"Per. units", -1}, {"Weekdays", -1}, {"Month", -1}, {"Day", -1}, {"Week", -1}}),
      sessions,
      def("Status for all events", "", "", events),
      def("Status for exception events", "", "", events),
      def("Node / Schedule relationships",
          "select node_name,domain_name,schedule_name from associations order by node_name", "",
          {{"Node", -1}, {"Domain", -1}, {"Schedule", -1}}),
      disk_status,
      def("Files not backed up", "", "", {{"Files not backed up", -1}}),
      def("Audit occupancy",
          "select node_name,backup_mb,backup_copy_mb,archive_mb,archive_copy_mb,spacemg_mb,spacemg_copy_mb,total_mb from auditocc",
          "",
          {{"Node", -1}, {"Backup(Prim)", -3}, {"Backup(Copy)", -3}, {"Archive(Prim)", -3}, {"Archive(Copy)", -3},
           {"Spacem.(Prim)", -3}, {"Spacem.(Copy)", -3}, {"Total", -3}}),
      def("Filespaces",
          "select node_name,filespace_name,filespace_id,filespace_type,capacity,pct_util,backup_end from filespaces where node_name='",
          "'",
          {{"Node", -1}, {"Filespace name", -1}, {"ID", -1}, {"Type", -1}, {"Capacity", -3}, {"% Utilized", -1},
           {"Last backup", -8}}),
      def("Process summary", "", "",
          {{"Proc.#", -1}, {"Start", -9}, {"Stop", -9}, {"Elapsed time", -8}, {"Action", -1}, {"Success", -1},
           {"Data amount", -2}, {"Data rate per hour", -2}, {"Media wait", -10}}),
      def("Datamovers", "select mover_name,type,hl_address,ll_address,user_name,data_format,online from datamovers", "",
          {{"Datamover", -1}, {"Type", -1}, {"Address", -1}, {"Port #", -1}, {"User name", -1}, {"Data format", -1},
           {"Online", -1}}),
      def("Drives",
          "select library_name,drive_name,online,device_type,element,drive_state,allocated_to from drives", "",
          {{"Library", -1}, {"Drive", -1}, {"Online", -1}, {"Type", -1}, {"Element", -1}, {"State", -1},
           {"Allocated to", -1}}),
      def("Libraries",
          "select library_name,library_type,acs_id,private_category,scratch_category,external_mgr,shared,lanfree,primary_lib_mgr from libraries",
          "",
          {{"Library", -1}, {"Type", -1}, {"ACS ID", -1}, {"Priv. cat.", -1}, {"Scr. cat.", -1}, {"Ext.mgr.", -1},
           {"Shared", -1}, {"Lanfree", -1}, {"Lib.mgr.", -1}}),
      def("Paths",
          "select source_name,source_type,destination_name,destination_type,library_name,node_name,device,external_manager,lun,directory,online from paths",
          "",
          {{"Src. name", -1}, {"Src. type", -1}, {"Dest. name", -1}, {"Dest. type", -1}, {"Library", -1}, {"Node", -1},
           {"Device", -1}, {"Ext. mgr.", -1}, {"Lun", -1}, {"Directory", -1}, {"Online", -1}}),
      def("SAN devices",
          "select device_type,vendor,product,serial,device,is_datamover,node_wwn,port_wwn,scsi_port,scsi_bus,scsi_target from san",
          "",
          {{"Dev. type", -1}, {"Vendor", -1}, {"Product", -1}, {"Serial", -1}, {"Device", -1}, {"Datamover", -1},
           {"Node WWN", -1}, {"Port WWN", -1}, {"SCSI port", -1}, {"SCSI bus", -1}, {"SCSI target", -1}}),
      def("Administrative schedules",
          "select schedule_name,command,starttime,active,sched_style,period,perunits,dayofweek,enh_month,dayofmonth,weekofmonth from admin_schedules",
          "",
          {{"Schedule", -1}, {"Command", -1}, {"Start", -8}, {"Active", -1}, {"Style", -1}, {"period", -1},
           {"per. units", -1}, {"Weekday", -1}, {"Month", -1}, {"Day", -1}, {"Week", -1}}),
      def("NAS activity last 24 hours",
          "select entity,start_time,end_time,end_time-start_time,bytes,successful from summary where start_time>(current_timestamp-1 day) and upper(activity)='NAS BACKUP'",
          "",
          {{"Node", -1}, {"Start time", -9}, {"End time", -9}, {"Elapsed time", -8}, {"Data amount", -2},
           {"Success", -1}}),
      defv("TDP activity last 24 hours",
           "select entity,activity,sum(bytes),sum(end_time-start_time),sum(affected),sum(failed),sum(mediaw) from summary where entity in (select node_name from filespaces where filespace_type like '%API%' group by node_name) and start_time>(current_timestamp-1 day) group by entity,activity",
           "", with_first("Node", activity)),
      def("Administrative schedule status", "", "",
          {{"Schedule", -1}, {"Scheduled start", -1}, {"Actual start", -1}, {"Completed", -1}, {"Status", -1},
           {"RC", -1}, {"Reason", -1}}),
      def("Device classes", "", "",
          {{"Name", -1}, {"Dev. type", -1}, {"Format", -1}, {"Access", -1}, {"Shared", -1}, {"Stg. pools", -1},
           {"Capacity", -1}, {"Mount limit", -1}, {"Mount wait", -1}, {"Mount retention", -1}, {"Destination", -1}}),
      def("Storage pools",
          "select stgpool_name,pooltype,devclass,est_capacity_mb,pct_utilized,pct_migr,collocate,nextstgpool,maxscratch from stgpools",
          "",
          {{"Stgpool", -1}, {"Type", -1}, {"Dev. class", -1}, {"Est. capacity", -3}, {"% Utilized", -1},
           {"% Migratable", -1}, {"Collocate", -1}, {"Next pool", -1}, {"Max. scratch", -1}}),
      def("Library volumes",
          "select library_name,volume_name,status,last_use,home_element,owner,cleanings_left from libvolumes", "",
          {{"Library", -1}, {"Volume", -1}, {"Status", -1}, {"Last use", -1}, {"Element", -1}, {"Owner", -1},
           {"Cleanings left", -1}}),
      def("Private volumes",
          "select volume_name,stgpool_name,est_capacity_mb,pct_utilized,status,access,location,write_errors,read_errors,times_mounted,devclass_name from volumes",
          "",
          {{"Volume", -1}, {"Stg. pool", -1}, {"Est. cap.", -3}, {"% Utilized", -1}, {"Status", -1}, {"Access", -1},
           {"Location", -1}, {"Write errors", -1}, {"Read errors", -1}, {"Mounted", -1}, {"Dev. class", -1}}),
      def("Processes running", "", "", {{"Proc. #", -1}, {"Process", -1}, {"Start time", -9}, {"Status", -1}}),
      def("Daily reports (Click one to display)", "", "", {{"Single server reports", -1}, {"Consolidated reports", -1}}),
      def("Saved reports (Click one to display)", "", "", {{"Saved reports", -1}}),
      empty,
  };
}

}  // namespace

// Whichever portal asks first, both tables are built, and the language makes sure that this
// happens once even with several threads. The reference stays valid until the program ends, so
// callers need no copy. Keeping the texts does not freeze the time spans, because
// current_timestamp is evaluated when a select runs.
const std::vector<tqrec>& qrec(PortalKind kind) {
  static const std::vector<tqrec> customer = customer_table();
  static const std::vector<tqrec> admin = admin_table();
  // Any kind other than Customer gets the administrator table.
  return kind == PortalKind::Customer ? customer : admin;
}

}  // namespace qorv::portals
