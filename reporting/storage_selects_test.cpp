// The selects of the storage, device, activity and message sections, text by text and level by
// level: a changed character or a wrong gate changes what the server answers.
#include "reporting/storage_selects.h"

#include <gtest/gtest.h>

#include "core/records/settings_record.h"

namespace qorv::reporting {
namespace {

// Expected NAS text below level 640. It is written out whole instead of being joined from parts as
// in the code, so a change to the shared condition shows up here.
constexpr const char* kNasOld =
    "select entity,schedule_name,start_time,end_time,minute(end_time-start_time),bytes,successful,hour(end_time-"
    "start_time) from summary where end_time>(current_timestamp-1 day) and ((upper(activity) like 'NAS BACKUP%') or "
    "(upper(activity) like 'NAS SNAPMIRROR%'))";
// From level 640 the table changes, and activity_type and activity_details come between the
// minutes and bytes, which moves the later columns by two.
constexpr const char* kNasNew =
    "select entity,schedule_name,start_time,end_time,minute(end_time-start_time),activity_type,activity_details,bytes,"
    "successful,hour(end_time-start_time) from summary_extended where end_time>(current_timestamp-1 day) and "
    "((upper(activity) like 'NAS BACKUP%') or (upper(activity) like 'NAS SNAPMIRROR%'))";
constexpr const char* kVmSummary =
    "select schedule_name,sub_entity,start_time,end_time,minute(end_time-start_time),bytes,successful,activity_type,"
    "entity,hour(end_time-start_time) from summary_extended where (activity_details='VMware' or activity_details like "
    "'%Hyper%') and end_time>(current_timestamp-1 day) and upper(sub_entity)<>'AGGREGATE'";

// The levels stand close around the two gates: 632 and 633 for the VM select, 639 and 640 for the
// NAS one; the others check that nothing changes farther away.
TEST(StorageSelects, LevelGatesOfTheSummaries) {
  const core::tsetrec st = core::default_setrec();
  struct Case {
    int level;
    const char* nas;
    bool vm;
  } cases[] = {
      {550, kNasOld, false}, {605, kNasOld, false}, {630, kNasOld, false}, {631, kNasOld, false},
      {632, kNasOld, false}, {633, kNasOld, true},  {639, kNasOld, true},  {640, kNasNew, true},
      {712, kNasNew, true},  {713, kNasNew, true},  {995, kNasNew, true},
  };
  for (const Case& k : cases) {
    SelectContext x{k.level, false, &st};
    EXPECT_EQ(nas_summary_select(x), k.nas) << k.level;
    // k.nas == kNasNew compares addresses, not texts. It works because the rows hold these very
    // constants; a row with the same text typed out as a literal could compare unequal.
    EXPECT_EQ(nas_summary_extended(x), k.nas == kNasNew) << k.level;
    const auto vm = vm_summary_select(x);
    EXPECT_EQ(vm.has_value(), k.vm) << k.level;
    if (vm) {
      EXPECT_EQ(*vm, kVmSummary) << k.level;
    }
  }
}

// Covers the selects whose text does not depend on the level, each compared as a whole. The NAS
// and VM summaries are left to the gate test above.
TEST(StorageSelects, TextsWithTheDefaultThresholdsAreTheServersOwnSpelling) {
  const core::tsetrec st = core::default_setrec();
  // No level changes these; the defaults are 99 (DISK pools), 25 (reclaim), 10 and 10 (errors).
  for (int level : {550, 605, 630, 631, 632, 633, 639, 640, 712, 713, 995}) {
    SelectContext x{level, false, &st};
    // The first of a pair is the built text, the second the expected one. The whole list is built
    // before anything is compared, and the two optional results are dereferenced at once, so
    // TAPEPOOL and SRV1 must stay names that the quoting accepts.
    const std::pair<std::string, const char*> texts[] = {
        {failed_processes_select(),
         "select number,start_time,end_time,activity,entity from summary where end_time>(current_timestamp-1 day) and "
         "activity is not NULL and activity<>'TAPE MOUNT' and activity<>'PROCESS_END' and commmeth is NULL and "
         "successful='NO'"},
        {scratch_pools_select(), "select stgpool_name,maxscratch from stgpools where maxscratch>0"},
        {*pool_scratch_count_select("TAPEPOOL"),
         "select count(*) from volumes where scratch='YES' and stgpool_name='TAPEPOOL'"},
        {library_volumes_select(),
         "select library_name,mediatype,count(*) from libvolumes group by library_name,mediatype"},
        {library_scratch_select(),
         "select library_name,mediatype,count(*) from libvolumes where status like 'Scratch%' group by "
         "library_name,mediatype"},
        {disk_pools_select(x),
         "select stgpool_name,pct_utilized from stgpools where devclass='DISK' and ((cache='NO'and pct_utilized>99) or "
         "(cache='YES'and pct_migr>99))"},
        {copy_unavailable_select(),
         "select volume_name,stgpool_name from volumes where access='UNAVAILABLE' and stgpool_name in (select "
         "stgpool_name from stgpools where pooltype='COPY')"},
        {primary_unavailable_select(),
         "select volume_name,stgpool_name from volumes where access='UNAVAILABLE' and stgpool_name in (select "
         "stgpool_name from stgpools where pooltype<>'COPY') and (location is NULL or location='')"},
        {reclaim_select(x),
         "select volume_name,stgpool_name,pct_reclaim from volumes where status='FULL' and pct_reclaim>75"},
        {read_errors_select(x), "select volume_name,stgpool_name,read_errors from volumes where read_errors>10"},
        {write_errors_select(x), "select volume_name,stgpool_name,write_errors from volumes where write_errors>10"},
        {error_state_select(), "select volume_name,stgpool_name,status from volumes where not upper(error_state) like 'N%'"},
        {drives_offline_select(), "select library_name,drive_name from drives where online<>'YES'"},
        {paths_offline_select(),
         "select source_type,source_name,destination_type,destination_name,library_name,device from paths where "
         "online<>'YES'"},
        {own_server_select(), "select server_name from status"},
        {*inactive_servers_select("SRV1"),
         "select server_name,description,hl_address,lastacc_time from servers where lastacc_time<(current_timestamp-1 "
         "hour) and server_name !='SRV1'"},
        {activity_nodes_select(), "select node_name,platform_name,domain_name from nodes"},
        {activity_filespace_types_select(),
         "select node_name,filespace_type from filespaces where node_name is not null group by node_name,filespace_type"},
        {client_activity_select(),
         "select entity,activity,sum(bytes),sum(minute(end_time-start_time)),sum(affected),sum(failed),sum(mediaw),"
         "sum(hour(end_time-start_time)) from summary where activity in ('BACKUP','ARCHIVE','RESTORE','RETRIEVE','HSM-"
         "MIGRATE','RECALL') and end_time>(current_timestamp-1 day) and entity is not null group by entity,activity"},
        {vm_messages_select(),
         "select date_time,message,nodename from actlog where message like 'ANS41%' and date_time>(current_timestamp-1 "
         "day) and date_time<current_timestamp order by date_time"},
        {pool_summary_select(),
         "select stgpool_name,pooltype,devclass,est_capacity_mb,pct_utilized,maxscratch from stgpools"},
        {pool_volume_counts_select(), "select stgpool_name,count(*) from volumes group by stgpool_name"},
        {messages_select(),
         "select date_time,message,nodename,severity from actlog where severity in ('W','E','S') and "
         "date_time>(current_timestamp-1 day) and date_time<current_timestamp order by date_time"},
    };
    for (const auto& [got, want] : texts) EXPECT_EQ(got, want) << level;
  }
}

// Runs values below, at the edge of, inside and above the percent range through three selects, to
// show that percentages stop at 0 and 100, while the error count stops at 0 but may pass 100.
TEST(StorageSelects, ThresholdsAreClampedBeforeTheyGoIn) {
  core::tsetrec st = core::default_setrec();
  struct Case {
    int value;
    const char* disk;
    // 100 minus the clamped value: -3 becomes 0 and gives 100, 40 gives 60, 250 becomes 100 and
    // gives 0.
    const char* reclaim;
    // Counts are not held to 100, so 250 goes in unchanged.
    const char* errors;
  } cases[] = {
      {-3, "pct_utilized>0) or (cache='YES'and pct_migr>0))", "pct_reclaim>100", "read_errors>0"},
      {0, "pct_utilized>0) or (cache='YES'and pct_migr>0))", "pct_reclaim>100", "read_errors>0"},
      {40, "pct_utilized>40) or (cache='YES'and pct_migr>40))", "pct_reclaim>60", "read_errors>40"},
      {250, "pct_utilized>100) or (cache='YES'and pct_migr>100))", "pct_reclaim>0", "read_errors>250"},
  };
  for (const Case& k : cases) {
    // The accessors give access to the fields of st itself, so one chained assignment puts the
    // same raw value into all three settings; clamping happens only when the selects are built.
    st.disk_pool_percent() = st.reclaim_util_percent() = st.vol_read_errors() = k.value;
    // 810 has no bearing on the result, as these three selects do not read the level.
    SelectContext x{810, false, &st};
    const std::string disk = disk_pools_select(x), reclaim = reclaim_select(x), errors = read_errors_select(x);
    // Compares the end of the text, which holds both comparisons. The select must be at least as
    // long as the expected end, or the unsigned subtraction wraps and substr throws.
    EXPECT_EQ(disk.substr(disk.size() - std::string(k.disk).size()), k.disk) << k.value;
    // The > in the search text matters: pct_reclaim also stands in the column list, and the search
    // must skip to the condition. Taking the rest of the string also shows that nothing follows
    // the number.
    EXPECT_EQ(reclaim.substr(reclaim.find("pct_reclaim>")), k.reclaim) << k.value;
    EXPECT_EQ(errors.substr(errors.find("read_errors>")), k.errors) << k.value;
  }
}

TEST(StorageSelects, NamesFromTheServerAreQuotedOrRefused) {
  struct Case {
    // Reaches sql_quoted_name as a string_view that ends at the first NUL byte, so a name with a
    // NUL inside cannot be given in this table.
    const char* name;
    const char* quoted;  // nullptr: refused
  } cases[] = {
      {"TAPEPOOL", "TAPEPOOL"},
      {"O'NEIL", "O''NEIL"},
      {"A'' OR 1=1 --", "A'''' OR 1=1 --"},
      {"", ""},
      {"POOL\n1", nullptr},
      {"POOL\t1", nullptr},
      {"POOL\x7f", nullptr},
      {"B\xe4r", "B\xe4r"},  // a Windows-1252 letter is a letter
  };
  for (const Case& k : cases) {
    const auto q = sql_quoted_name(k.name);
    // ASSERT ends the test at the first mismatch. That is needed here: were a name accepted that
    // should be refused, the comparison below would set a string against a null pointer.
    ASSERT_EQ(q.has_value(), k.quoted != nullptr) << k.name;
    if (q) {
      EXPECT_EQ(*q, k.quoted);
    }
  }
  // From here the quoting is checked through the selects that use it: the doubled quote must
  // arrive inside the literal.
  EXPECT_EQ(*pool_scratch_count_select("O'NEIL"),
            "select count(*) from volumes where scratch='YES' and stgpool_name='O''NEIL'");
  EXPECT_FALSE(pool_scratch_count_select("X\rY"));
  EXPECT_EQ(*inactive_servers_select("SRV'A"),
            "select server_name,description,hl_address,lastacc_time from servers where lastacc_time<(current_timestamp-1 "
            "hour) and server_name !='SRV''A'");
  // Without its own name the select would list the server itself.
  EXPECT_FALSE(inactive_servers_select(""));
  EXPECT_FALSE(inactive_servers_select("SRV\x01"));
}

}  // namespace
}  // namespace qorv::reporting
