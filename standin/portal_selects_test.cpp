// Every select and command the two portals send, run against a generated server: each runs and
// gives rows of the columns it asks for, and none comes back empty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/generator.h"
#include "standin/server_commands.h"
#include "standin/sim_server.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

// In the night's schedule window, so that client sessions and server processes are running.
const SimSeconds kPortalNow = civil_to_seconds(2026, 12, 16, 1, 2, 0);

// Pairs a text with the width its rows must have, so a probe that returns the wrong shape is
// caught even when the command itself succeeds.
struct PortalProbe {
  std::string text;
  // Compared with the size of each data row. For a select it is the length of the select list:
  // node_name, sum(num_files), sum(physical_mb), type makes 4. The q commands have no such list,
  // so their number is the width of the command's own output, such as 9 for q ev with f=d and 7
  // once t=a is added.
  size_t columns;
};

// Flattens a command's output into one list of rows in block order. Blocks of kind Lines are left
// out because they are not column data, so output made only of them gives an empty list, which
// callers must check before they index into it.
std::vector<std::vector<std::string>> portal_rows(const CommandOutput& o) {
  std::vector<std::vector<std::string>> rows;
  for (const auto& b : o.blocks)
    if (b.kind != OutputBlock::Kind::Lines) rows.insert(rows.end(), b.rows.begin(), b.rows.end());
  return rows;
}

// The customer's texts with the domain list and node set the portal makes (every domain the
// generator has, so every kind of node is in the set), and the administrator's.
std::vector<PortalProbe> portal_probes(const std::string& node) {
  // Carries its own quotes and commas but no parentheses, since each text puts its own around it.
  const std::string dl = "'STANDARD','WINDOWS','LINUX','UNIX','DATABASES','VMWARE','HYPERV','NAS'";
  // Nested as a subquery inside other texts, so it must stay a bare select of one column, with no
  // ordering or terminator at its end. The server works out the node set itself, and the probes
  // thereby exercise nested selects as well.
  const std::string ds = "select node_name from nodes where domain_name in (" + dl + ")";
  // Shared beginning of the two virtual machine probes. It ends in an open "where ", so each use
  // has to add the conditions that join f to o. The select list names backup_end twice, and both
  // count towards the 8 columns.
  const std::string vm = "select f.filespace_name,f.node_name,backup_end,backup_end,f.filespace_id,o.physical_mb,o.logical_mb,o.reporting_mb from filespaces f,occupancy o where ";
  // The texts reach the command as spelled here, double blanks and ")group by" included, so
  // tidying them would change what is tested. The node name is placed between single quotes as it
  // is, and also ends the q act text, where it has no quotes. To add a probe, give the row width
  // along with the text; a text that finds no rows in the generated server makes the test fail.
  return {
      {"select node_name from nodes where domain_name in (" + dl + ")", 1},
      {"select schedule_name from client_schedules where domain_name in (" + dl + ")", 1},
      {"select node_name,filespace_name,backup_end from filespaces where backup_end<(current_timestamp-3 day) and node_name in (" + ds + ") order by node_name,filespace_name", 3},
      {"select node_name,lastacc_time from nodes where lastacc_time<(current_timestamp-30 hour) and nodetype='CLIENT' and node_name in (" + ds + ") order by lastacc_time", 2},
      {"select entity,sum(bytes) from summary where (activity='BACKUP' or activity='ARCHIVE') and end_time>(current_timestamp-1 day) and entity in (" + ds + ") group by entity", 2},
      {"select domain_name,schedule_name,action,starttime,period,perunits,dayofweek from client_schedules where domain_name in (" + dl + ") order by schedule_name", 7},
      {"select session_id,client_name,start_time,bytes_sent,bytes_received,wait_seconds,state from sessions where session_type='Node' and client_name in (" + ds + ") order by session_id", 7},
      {"select node_name,domain_name,schedule_name from associations where domain_name in (" + dl + ") order by node_name", 3},
      {"select type,filespace_name,stgpool_name,num_files,physical_mb,logical_mb,reporting_mb from occupancy where node_name='" + node + "'", 7},
      {"select node_name,sum(num_files),sum(physical_mb),type from occupancy where node_name in (" + ds + ")group by node_name,type", 4},
      {"select node_name,domain_name,platform_name,client_os_level,compression,lastacc_time,option_set,max_mp_allowed,locked,client_version,client_release,client_level,client_sublevel from nodes where node_name in (" + ds + ") order by node_name", 13},
      {"select entity,activity,sum(bytes),sum(minute(end_time-start_time)),sum(affected),sum(failed),sum(mediaw),sum(hour(end_time-start_time)) from summary where entity in (" + ds + ") and entity in (select node_name from filespaces where (filespace_type like '%API%') or (filespace_type='VSS' and (filespace_name not like '%SystemState%') and (filespace_name not like '%Hyper-V%'))  group by node_name) group by entity,activity", 8},
      {"select o.node_name,p.domain_name,o.filespace_name,capacity,pct_util,physical_mb,o.stgpool_name from occupancy o, filespaces f, nodes p where o.node_name=p.node_name and o.node_name=f.node_name and o.filespace_name=f.filespace_name  and o.node_name in (" + ds + ")", 7},
      {vm + "f.filespace_type='API:TSMVM' and f.filespace_name=o.filespace_name and f.node_name=o.node_name and f.node_name in (" + ds + ")", 8},
      {vm + "f.filespace_name like '%Hyper-V%' and f.filespace_name=o.filespace_name and f.node_name=o.node_name and f.node_name in (" + ds + ")", 8},
      {"select schedule_name,sub_entity,start_time,end_time,successful,activity,activity_type,bytes,entity from summary_extended where activity_details='VMware' and entity in (" + ds + ") and end_time>(current_timestamp-1 day)", 9},
      {"select start_time,end_time,idle,mediaw,bytes from summary where (activity='BACKUP' or activity='ARCHIVE') and entity='" + node + "' and examined>0 order by start_time", 5},
      {"q ev STANDARD * begint=now endd=today begind=-2 f=d ", 9},
      {"q ev STANDARD * begint=now endd=today begind=-15 f=d ex=y", 9},
      {"q act begind=-1 msgno=4987 or=cl nodename=" + node, 2},
      // The administrator's.
      {"select system_priv from admins where admin_name='ADMIN'", 1},
      {"select node_name from nodes", 1},
      {"select schedule_name from client_schedules order by schedule_name", 1},
      {"select node_name,filespace_name,backup_end from filespaces where backup_end<(current_timestamp-3 day) order by node_name,filespace_name", 3},
      {"select node_name,lastacc_time from nodes where lastacc_time<(current_timestamp-30 hour) and nodetype='CLIENT' order by lastacc_time", 2},
      {"select node_name,sum(num_files),sum(physical_mb),type from occupancy group by node_name,type", 4},
      {"select node_name,domain_name,platform_name,client_os_level,compression,lastacc_time,option_set,max_mp_allowed,locked from nodes order by node_name", 9},
      {"select entity,activity,sum(bytes),sum(end_time-start_time),sum(affected),sum(failed),sum(mediaw) from summary where entity in (select node_name from nodes) and start_time>(current_timestamp-1 day) group by entity,activity", 7},
      {"select domain_name,schedule_name,action,sched_style,starttime,period,perunits,dayofweek,enh_month,dayofmonth,weekofmonth from client_schedules", 11},
      {"select session_id,client_name,start_time,bytes_sent,bytes_received,wait_seconds,state from sessions where session_type='Node' order by session_id", 7},
      {"q ev * * begint=now endd=today begind=-1 f=d ", 9},
      {"q ev * * begint=now endd=today begind=-3 f=d exc=y", 9},
      {"select node_name,domain_name,schedule_name from associations order by node_name", 3},
      {"select o.node_name,p.domain_name,o.filespace_name,capacity,pct_util,physical_mb,o.stgpool_name from occupancy o, filespaces f, nodes p where o.node_name=p.node_name and o.node_name=f.node_name and o.filespace_name=f.filespace_name  and o.node_name='" + node + "'", 7},
      {"select node_name,backup_mb,backup_copy_mb,archive_mb,archive_copy_mb,spacemg_mb,spacemg_copy_mb,total_mb from auditocc", 8},
      {"select node_name,filespace_name,filespace_id,filespace_type,capacity,pct_util,backup_end from filespaces where node_name='" + node + "'", 7},
      {"select number,start_time,end_time,end_time-start_time,entity,successful,bytes,activity,mediaw from summary where start_time>(current_timestamp-1 day) and activity is not NULL and activity<>'TAPE MOUNT' and commmeth is NULL", 9},
      {"select mover_name,type,hl_address,ll_address,user_name,data_format,online from datamovers", 7},
      {"select library_name,drive_name,online,device_type,element,drive_state,allocated_to from drives", 7},
      {"select library_name,library_type,acs_id,private_category,scratch_category,external_mgr,shared,lanfree,primary_lib_mgr from libraries", 9},
      {"select source_name,source_type,destination_name,destination_type,library_name,node_name,device,external_manager,lun,directory,online from paths", 11},
      {"select device_type,vendor,product,serial,device,is_datamover,node_wwn,port_wwn,scsi_port,scsi_bus,scsi_target from san", 11},
      {"select schedule_name,command,starttime,active,sched_style,period,perunits,dayofweek,enh_month,dayofmonth,weekofmonth from admin_schedules", 11},
      {"select entity,start_time,end_time,end_time-start_time,bytes,successful from summary where start_time>(current_timestamp-1 day) and upper(activity)='NAS BACKUP'", 6},
      {"select entity,activity,sum(bytes),sum(end_time-start_time),sum(affected),sum(failed),sum(mediaw) from summary where entity in (select node_name from filespaces where filespace_type like '%API%' group by node_name) and start_time>(current_timestamp-1 day) group by entity,activity", 7},
      {"q ev * t=a begint=now endd=today begind=-1 f=d", 7},
      {"select devclass_name,devtype,format,access_strategy,shared,stgpool_count,capacity,mountlimit,mountwait,mountretention,library_name,directory,servername from devclasses", 13},
      {"select stgpool_name,pooltype,devclass,est_capacity_mb,pct_utilized,pct_migr,collocate,nextstgpool,maxscratch from stgpools", 9},
      {"select library_name,volume_name,status,last_use,home_element,owner,cleanings_left from libvolumes", 7},
      {"select volume_name,stgpool_name,est_capacity_mb,pct_utilized,status,access,location,write_errors,read_errors,times_mounted,devclass_name from volumes", 11},
  };
}

// Runs in three steps: pick a node that has the message lines the probes need, run each probe at
// the same moment, then move the clock forward to find running processes. The order matters
// because the last step changes ctx.now, which the probes share.
TEST(PortalSelects, EveryTextRunsAndGivesRowsOfItsShape) {
  // Declared before the server, so it is destroyed after it and the folder outlives the open
  // database.
  qorv::testing::TempDir dir;
  GenOptions o;
  o.nodes = 60;
  o.name = "PORTAL";
  auto server = create_server((dir.path() / "PORTAL.db").string(), o, kPortalNow);
  CommandContext ctx;
  // A plain pointer; the server variable keeps ownership and has to live as long as ctx is used.
  ctx.server = server.get();
  // The same moment the history was generated for, so that limits such as one day or 30 hours back
  // from now fall inside the generated data.
  ctx.now = kPortalNow;
  ctx.admin = "ADMIN";
  ctx.session = 4711;
  // Captures ctx by reference, so the later changes of ctx.now take effect in the commands run
  // after them.
  auto run = [&](const std::string& text) { return execute_command(ctx, text); };
  // A node with file names in ANE4987 lines since yesterday.
  auto with_files = portal_rows(run("select nodename,message from actlog where msgno=4987 and "
                                    "date_time>(current_timestamp-1 day) order by nodename"));
  // Has to stop the test here, because the next line reads the first row. One of the probes asks
  // for message 4987 of this very node since yesterday, so a node without such lines would leave
  // that probe empty.
  ASSERT_FALSE(with_files.empty());
  const std::string node = with_files[0][0];
  bool escaped_names = false;
  // Looks at the message column of all rows, not just those of the chosen node; a single message
  // holding < or & is enough.
  for (const auto& r : with_files) escaped_names |= r[1].find('<') != std::string::npos || r[1].find('&') != std::string::npos;
  EXPECT_TRUE(escaped_names);

  // Collects the texts that found nothing instead of stopping at the first, so one run names them
  // all. A wrong return code or row width, in contrast, ends the test at once.
  std::string empty;
  for (const auto& p : portal_probes(node)) {
    CommandOutput out = run(p.text);
    // Return code 11 is let through here as "no rows", so that it can be listed below; codes other
    // than 0 and 11 are errors.
    ASSERT_TRUE(out.rc == 0 || out.rc == 11) << p.text << " rc " << out.rc;
    if (out.rc == 11) {
      empty += p.text + "\n";
      continue;
    }
    for (const auto& row : portal_rows(out)) ASSERT_EQ(row.size(), p.columns) << p.text;
  }
  // An expectation rather than an assertion, so the process check below still runs when some
  // probes were empty.
  EXPECT_TRUE(empty.empty()) << "no rows for:\n" << empty;
  // Server processes run in the morning, after the clients' window.
  std::vector<std::vector<std::string>> processes;
  // Counted from 01:02, these offsets give 06:01, 06:02, 06:07, 06:37, 07:07 and 10:07. Several
  // moments are tried because a process shows only while it runs; the first moment with rows ends
  // the search.
  for (int minutes : {299, 300, 305, 335, 365, 545}) {
    ctx.now = kPortalNow + minutes * 60;
    processes = portal_rows(run("select process_num,process,start_time,status from processes"));
    if (!processes.empty()) break;
  }
  // Guards the access to the first row below, in case none of the moments had a process.
  ASSERT_FALSE(processes.empty());
  EXPECT_EQ(processes[0].size(), 4u);
}

}  // namespace
}  // namespace qorv::standin
