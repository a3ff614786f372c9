// The texts of the server, schedule and client selects per server level, written out in full:
// a changed gate or a typo in a text shows as a difference here.
#include "reporting/select_catalogue.h"

#include <gtest/gtest.h>

#include "core/records/settings_record.h"

namespace qorv::reporting {
namespace {

// The position in this list is the contract with the want lists below: a new select has to be
// added at the same place in each LevelCase. The "text" number in a failure message is this index,
// counted from 0, so 6 is the administrative events command and 14 the clients without a schedule.
std::vector<std::string> texts(const SelectContext& x) {
  return {last_db_backup_select(),
          db_usage_select(x),
          db_cache_hit_select(x),
          log_usage_select(x),
          offline_db_volumes_select(x),
          offline_log_volumes_select(x),
          admin_events_command(),
          client_events_command(),
          failed_nas_select(),
          failed_vm_select(x),
          failed_files_select(),
          filespaces_without_backup_select(x),
          filespaces_without_replication_select(x),
          clients_out_of_contact_select(x),
          clients_without_schedule_select(x)};
}

const std::string kLastBackup = "select last_backup_date from db where last_backup_date<(current_timestamp-1 day)";
const std::string kPages = "select usable_pages,used_pages from db";
const std::string kDbSpace = "select tot_file_system_mb,free_space_mb from db";
const std::string kCache = "select cache_hit_pct from db";
const std::string kLogPct = "select max_pct_utilized from log";
// The comparison is exact, so the capital S in total_Space_mb matters here and in the catalogue
// alike.
const std::string kLogSpace = "select total_Space_mb,used_space_mb from log";
const std::string kDbVols =
    "select copy1_name,copy1_status,copy2_name,copy2_status,copy3_name,copy3_status from dbvolumes where "
    "upper(copy1_status) like 'OFF%' or upper(copy2_status) like 'OFF%' or upper(copy3_status) like 'OFF%'";
const std::string kLogVols =
    "select copy1_name,copy1_status,copy2_name,copy2_status,copy3_name,copy3_status from logvolumes where "
    "upper(copy1_status) like 'OFF%' or upper(copy2_status) like 'OFF%' or upper(copy3_status) like 'OFF%'";
const std::string kAdmin = "q ev * t=a exc=y begint=-24:00 endd=today";
const std::string kClient = "q ev * * begint=now begind=-1 endd=today endt=now f=d";
const std::string kNas =
    "select entity,schedule_name,start_time,end_time from summary where end_time>(current_timestamp-1 day) and "
    "upper(activity)like 'NAS BACKUP%' and successful='NO'";
const std::string kVm =
    "select schedule_name,sub_entity,start_time,end_time,activity,entity from summary_extended where "
    "(activity_details='VMware' or activity_details like '%Hyper%') and end_time>(current_timestamp-1 day) and "
    "upper(sub_entity)<>'AGGREGATE' and successful='NO' and failed=1";
const std::string kFailed =
    "select entity,sum(failed) from summary where activity='BACKUP' and end_time>(current_timestamp-1 day) and "
    "failed>0 group by entity";
// The form up to level 630, with neither the replication nor the decommission condition. The 3 is
// the no_backup_days() that the test sets.
const std::string kFsPlain =
    "select f.node_name,filespace_name,backup_end,contact,locked from filespaces f,nodes n where "
    "n.node_name=f.node_name and backup_end<(current_timestamp-3 day) order by node_name,filespace_name";
// Levels 631 to 712: the replication filter stands between the date condition and "order by", so
// this text cannot be made by appending to kFsPlain.
const std::string kFsRepl =
    "select f.node_name,filespace_name,backup_end,contact,locked from filespaces f,nodes n where "
    "n.node_name=f.node_name and backup_end<(current_timestamp-3 day) and repl_mode<>'RECEIVE' order by "
    "node_name,filespace_name";
// From level 713 on, the decommission condition joins in ahead of the date.
const std::string kFsDecomm =
    "select f.node_name,filespace_name,backup_end,contact,locked from filespaces f,nodes n where "
    "n.node_name=f.node_name and n.decomm_state is NULL and backup_end<(current_timestamp-3 day) and "
    "repl_mode<>'RECEIVE' order by node_name,filespace_name";
// The repl_mode condition appears twice, once from the select's own text and once from replfilter
// at the end.
const std::string kReplication =
    "select f.node_name,filespace_name,contact,locked,last_repl_comp from filespaces f,nodes n where "
    "n.node_name=f.node_name and last_repl_comp is not null and (bk_replrule_state='ENABLED' or "
    "ar_replrule_state='ENABLED' or sp_replrule_state='ENABLED') and repl_mode<>'RECEIVE' and repl_state<>'NONE' "
    "and last_repl_comp<(current_timestamp-5 day) and repl_mode<>'RECEIVE'";
const std::string kContactPlain =
    "select node_name,lastacc_time,contact,locked from nodes where lastacc_time<(current_timestamp-30 hour) and "
    "nodetype='CLIENT'";
// Built from kContactPlain, which must stay defined above it: constants at this scope in one file
// are initialised in the order they are written.
const std::string kContactRepl = kContactPlain + " and repl_mode<>'RECEIVE'";
// Written out in full because the decommission condition falls before nodetype, inside the text
// and not at its end.
const std::string kContactDecomm =
    "select node_name,lastacc_time,contact,locked from nodes where lastacc_time<(current_timestamp-30 hour) and "
    "decomm_state is NULL and nodetype='CLIENT' and repl_mode<>'RECEIVE'";
const std::string kNoSched =
    "select node_name,domain_name,contact from nodes where not node_name in (select node_name from associations)";
const std::string kNoSchedRepl = kNoSched + " and repl_mode<>'RECEIVE'";

// One server level and the texts expected for it, in the order of texts(). An empty string says
// that the level does not run that select.
struct LevelCase {
  int level;
  std::vector<std::string> want;
};

TEST(SelectCatalogue, TextsPerLevel) {
  // The three thresholds differ from each other, so a select that took the wrong one would show a
  // wrong number: 30 belongs to the contact hours, 3 to the backup days and 5 to the replication
  // days.
  core::tsetrec st = core::default_setrec();
  st.no_contact_hours() = 30;
  st.no_backup_days() = 3;
  st.no_replication_days() = 5;
  // The levels sit on both sides of the gates: 630 and 631 for the replication filter and the
  // replication select, 632 and 633 for the virtual machine select, 712 and 713 for
  // decommissioning. 550 stands for the old database and 605 and 995 lie outside both database
  // ranges, so their database and log texts are empty while the other sections go on.
  const LevelCase cases[] = {
      {550, {kLastBackup, kPages, kCache, kLogPct, kDbVols, kLogVols, kAdmin, kClient, kNas, "", kFailed, kFsPlain, "",
             kContactPlain, kNoSched}},
      {605, {kLastBackup, "", "", "", "", "", kAdmin, kClient, kNas, "", kFailed, kFsPlain, "", kContactPlain, kNoSched}},
      {630, {kLastBackup, kDbSpace, "", kLogSpace, "", "", kAdmin, kClient, kNas, "", kFailed, kFsPlain, "",
             kContactPlain, kNoSched}},
      {631, {kLastBackup, kDbSpace, "", kLogSpace, "", "", kAdmin, kClient, kNas, "", kFailed, kFsRepl, kReplication,
             kContactRepl, kNoSchedRepl}},
      {632, {kLastBackup, kDbSpace, "", kLogSpace, "", "", kAdmin, kClient, kNas, "", kFailed, kFsRepl, kReplication,
             kContactRepl, kNoSchedRepl}},
      {633, {kLastBackup, kDbSpace, "", kLogSpace, "", "", kAdmin, kClient, kNas, kVm, kFailed, kFsRepl, kReplication,
             kContactRepl, kNoSchedRepl}},
      {639, {kLastBackup, kDbSpace, "", kLogSpace, "", "", kAdmin, kClient, kNas, kVm, kFailed, kFsRepl, kReplication,
             kContactRepl, kNoSchedRepl}},
      {640, {kLastBackup, kDbSpace, "", kLogSpace, "", "", kAdmin, kClient, kNas, kVm, kFailed, kFsRepl, kReplication,
             kContactRepl, kNoSchedRepl}},
      {712, {kLastBackup, kDbSpace, "", kLogSpace, "", "", kAdmin, kClient, kNas, kVm, kFailed, kFsRepl, kReplication,
             kContactRepl, kNoSchedRepl}},
      {713, {kLastBackup, kDbSpace, "", kLogSpace, "", "", kAdmin, kClient, kNas, kVm, kFailed, kFsDecomm,
             kReplication, kContactDecomm, kNoSchedRepl}},
      {995, {kLastBackup, "", "", "", "", "", kAdmin, kClient, kNas, kVm, kFailed, kFsDecomm, kReplication,
             kContactDecomm, kNoSchedRepl}},
  };
  for (const auto& lc : cases) {
    // The z/OS flag stays false since none of the catalogue's texts depends on it.
    SelectContext x{lc.level, false, &st};
    const std::vector<std::string> got = texts(x);
    // Must stop the test on a mismatch, as the loop below indexes both lists with the same i and
    // would read past the end of a shorter want.
    ASSERT_EQ(got.size(), lc.want.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], lc.want[i]) << "level " << lc.level << ", text " << i;
  }
}

TEST(SelectCatalogue, NegativeThresholdsNeverMakeAComment) {
  core::tsetrec st = core::default_setrec();
  st.no_contact_hours() = -4;
  st.no_backup_days() = -3;
  st.no_replication_days() = -1;
  // Level 810 passes the gates of all three selects that carry a threshold, so none of them is
  // empty and the search below has something to look at.
  SelectContext x{810, false, &st};
  for (const std::string& t : texts(x)) EXPECT_EQ(t.find("--"), std::string::npos) << t;
  // The absence of "--" would also hold for a text that lost its threshold altogether, so these
  // lines check that each negative value came out as 0.
  EXPECT_NE(filespaces_without_backup_select(x).find("(current_timestamp-0 day)"), std::string::npos);
  EXPECT_NE(filespaces_without_replication_select(x).find("(current_timestamp-0 day)"), std::string::npos);
  EXPECT_NE(clients_out_of_contact_select(x).find("(current_timestamp-0 hour)"), std::string::npos);
  // The accessor gives the clamped number too, so a title that prints it agrees with the select.
  EXPECT_EQ(backup_days(x), 0);
}

}  // namespace
}  // namespace qorv::reporting
