// Every select the history collection, the 15-minute collection, the event grids, the owner
// groups and the console probes send, run against generated servers: each must run (never the
// server's SQL error) and give rows of the columns it asks for.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <map>
#include <set>

#include "standin/generator.h"
#include "standin/server_commands.h"
#include "standin/sim_server.h"
#include "standin/storage_findings.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

// Every context in these tests takes this as its current time, so "yesterday" is 2026-12-15. The
// probes below also hold literal dates ('2026-12-15 00:00:00' to '2026-12-16 23:59:59') and one
// test expects this very time as a session start, so moving it means moving those too.
const SimSeconds kSelectsNow = civil_to_seconds(2026, 12, 16, 6, 0, 0);

// Pairs a statement with the width of its answer. The width is compared with the number of cells
// in each row returned, so a change to a select list must change the number beside it.
struct Probe {
  // Goes to the server exactly as written, with no formatting pass. The doubled '%%' in the NAS
  // condition therefore arrives as two LIKE wildcards, which match the same names as one.
  const char* text;
  // Counts the expressions of the outer select list only:
  // "sum(logical_mb),sum(num_files),domain_name,sum(logical_mb)" is 4, although one expression
  // occurs twice, and columns in subselects do not count.
  size_t columns;
};

// Copied from the collector's select texts; values the collector fills in are set to ones that
// exist on the generated servers (library LIB1, administrator ADMIN, yesterday's dates).
const Probe kSelects[] = {
    {"select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)) from summary where activity like 'OFFSITE RECLAMATION' and date(end_time)=date(current_timestamp-1 day) group by activity,entity", 5},
    {"select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)) from summary where activity='MIGRATION' and date(end_time)=date(current_timestamp-1 day) group by activity,entity", 5},
    {"select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)) from summary where activity='RECLAMATION' and date(end_time)=date(current_timestamp-1 day) group by activity,entity", 5},
    {"select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)) from summary where activity='STGPOOL BACKUP' and date(end_time)=date(current_timestamp-1 day) group by activity,entity", 5},
    {"select activity,entity,sum(bytes),sum(affected),sum(minute(end_time-start_time)) from summary where activity='STGPOOL PROTECTION' and date(end_time)=date(current_timestamp-1 day) group by activity,entity", 5},
    {"select activity,sum(bytes) from summary where date(end_time)=date(current_timestamp-1 day) and ((activity in ('BACKUP','ARCHIVE','RESTORE','RETRIEVE','HSM-MIGRATE','RECALL')) or (upper(activity) like 'NAS%%')) group by activity", 2},
    {"select activity,sum(bytes),sum(affected),sum(minute(end_time-start_time)) from summary where activity='EXPIRATION' and date(end_time)=date(current_timestamp-1 day) and entity is null group by activity", 4},
    {"select activity,sum(bytes),sum(affected),sum(minute(end_time-start_time)) from summary where number>0 and commmeth is null and date(end_time)=date(current_timestamp-1 day) and activity not like 'PROCESS%' group by activity", 4},
    {"select capacity,pct_util from filespaces where not filespace_type like 'API%'", 2},
    {"select capacity_mb,pct_utilized from db", 2},
    {"select count(*) from drives where library_name='LIB1'", 1},
    {"select count(*) from nodes where nodetype='CLIENT'", 1},
    {"select count(*) from sessions where session_type='Node'", 1},
    {"select count(*),library_name from libvolumes where status like 'Scratch%' group by library_name", 2},
    {"select count(*),library_name from summary where activity='TAPE MOUNT' and date(end_time)=date(current_timestamp-1 day) group by library_name", 2},
    {"select count(*),library_name,last_use from libvolumes where status='Private' group by library_name,last_use", 3},
    {"select count(*),stgpool_name from volumes group by stgpool_name", 2},
    {"select distinct stgpool_name,pct_migr,migr_running,pct_utilized from stgpools p,devclasses r where (p.stg_type='DIRECTORY') or ((r.devclass_name=p.devclass) and (r.devtype='FILE' or p.devclass='DISK'))", 4},
    {"select domain_name,schedule_name,status from events where scheduled_start between '2026-12-15 00:00:00' and '2026-12-15 23:59:59' order by domain_name,schedule_name", 3},
    {"select entity,sum(affected),sum(bytes),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from summary where activity='BACKUP' and date(end_time)=date(current_timestamp-1 day) group by entity", 5},
    {"select entity,sum(bytes),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from summary where ((upper(activity) like 'NAS BACKUP%') or (upper(activity) like 'NAS SNAPMIRROR%')) and date(end_time)=date(current_timestamp-1 day) group by entity", 4},
    {"select entity,sum(bytes),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from summary where activity='ARCHIVE' and date(end_time)=date(current_timestamp-1 day) group by entity", 4},
    {"select est_capacity_mb,pct_utilized,stgpool_name from stgpools", 3},
    {"select f.filespace_name,sum(o.physical_mb),sum(o.logical_mb),sum(o.reporting_mb) from filespaces f,occupancy o where f.filespace_type='API:TSMVM' and f.filespace_name=o.filespace_name and f.node_name=o.node_name group by f.filespace_name", 4},
    {"select filespace_name,node_name from filespaces where filespace_name like '%Hyper-V%' and backup_end between '2026-12-15 00:00:00' and '2026-12-16 23:59:59'", 2},
    {"select filespace_name,node_name from filespaces where filespace_type='API:TSMVM' and backup_end between '2026-12-15 00:00:00' and '2026-12-16 23:59:59'", 2},
    {"select integer(frontend_cap) from status", 1},
    {"select integer(totalsurocc_tb) from status", 1},
    {"select node_name,domain_name,platform_name from nodes", 3},
    {"select node_name,stgpool_name,sum(reporting_mb) from occupancy where node_name<>'' group by node_name,stgpool_name", 3},
    {"select node_name,stgpool_name,sum(logical_mb) from occupancy where node_name<>'' group by node_name,stgpool_name", 3},
    {"select node_name,type,filespace_name,sum(num_files),sum(logical_mb) from occupancy where node_name<>'' group by node_name,type,filespace_name", 5},
    {"select node_name,type,filespace_name,sum(num_files),sum(reporting_mb) from occupancy  where node_name<>'' group by node_name,type,filespace_name", 5},
    {"select node_name,type,sum(reporting_mb) from occupancy where node_name<>'' group by node_name,type", 3},
    {"select node_name,type,sum(logical_mb) from occupancy where node_name<>'' group by node_name,type", 3},
    {"select nodename,message from actlog where msgno=4966 and date(date_time)=date(current_timestamp-1 day) order by nodename", 2},
    {"select nodename,message from actlog where msgno=4981 and date(date_time)=date(current_timestamp-1 day) order by nodename", 2},
    {"select pct_utilized from log", 1},
    {"select stgpool_name,pct_migr,migr_running,pct_utilized from stgpools p,devclasses r where (r.devclass_name=p.devclass) and (r.devtype='FILE' or p.devclass='DISK')", 4},
    {"select stgpool_name,space_saved_mb from stgpools where deduplicate='YES'", 2},
    {"select sub_entity,sum(bytes),sum(minute(end_time-start_time)),sum(hour(end_time-start_time)) from summary_extended where (activity_details='VMware' or activity_details like '%Hyper%') and date(end_time)=date(current_timestamp-1 day) and upper(sub_entity)<>'AGGREGATE' group by sub_entity", 4},
    {"select sum(bytes),activity,domain_name from summary su,nodes nd where entity=node_name and (activity='BACKUP' or activity='ARCHIVE' or upper(activity) like 'NAS BACKUP%') and date(end_time)=date(current_timestamp-1 day) group by domain_name,activity", 3},
    {"select sum(logical_mb),sum(cast(num_files as bigint)),domain_name,sum(reporting_mb) from occupancy oc, nodes nd where nd.node_name=oc.node_name and oc.node_name<>'' group by domain_name", 4},
    {"select sum(logical_mb),sum(num_files),domain_name,sum(logical_mb) from occupancy oc, nodes nd where nd.node_name=oc.node_name and oc.node_name<>'' group by domain_name", 4},
    {"select sum(logical_mb),sum(num_files),node_name,sum(physical_mb),sum(logical_mb) from occupancy where node_name<>'' group by node_name", 5},
    {"select sum(logical_mb),sum(num_files),node_name,sum(physical_mb),sum(reporting_mb) from occupancy where node_name<>'' group by node_name", 5},
    {"select sum(minute(end_time-start_time)),library_name,sum(hour(end_time-start_time)) from summary where activity='TAPE MOUNT' and date(end_time)=date(current_timestamp-1 day) group by library_name", 3},
    {"select sum(o.logical_mb)/1024 from occupancy o where o.node_name is not null and o.filespace_name is not null and o.stgpool_name in ( select s.stgpool_name from stgpools s where o.stgpool_name=s.stgpool_name and s.pooltype='PRIMARY') and o.filespace_name not in ('DocAve', 'ADSM.SERVER','') and o.filespace_id in (select f.filespace_id from filespaces f where f.filespace_id=o.filespace_id and (f.filespace_type not in ('API:TSM HSM Client for Windows','API:FastBack')))", 1},
    {"select sum(o.logical_mb)/1024 from occupancy o where o.node_name is not null and o.filespace_name is not null and o.stgpool_name in ( select s.stgpool_name from stgpools s where o.stgpool_name=s.stgpool_name and s.pooltype='PRIMARY') and o.filespace_name not in ('DocAve','ADSM.SERVER','') and o.filespace_id in (select f.filespace_id from filespaces f where f.filespace_id=o.filespace_id and (f.filespace_type not in ('API:TSM HSM Client for Windows','API:FastBack'))) and o.node_name in (select node_name from nodes where repl_mode not in ('RECEIVE','SYNCRECEIVE'))", 1},
    {"select sum(occupancy.logical_mb)/1024 from occupancy where occupancy.node_name is not null and occupancy.filespace_name is not null and occupancy.stgpool_name in ( select stgpools.stgpool_name from stgpools where occupancy.stgpool_name=stgpools.stgpool_name and stgpools.pooltype='PRIMARY') and occupancy.filespace_name not in ('DocAve', 'ADSM.SERVER', '') and occupancy.filespace_id in (select filespaces.filespace_id from filespaces where filespaces.node_name=occupancy.node_name and filespaces.filespace_id=occupancy.filespace_id and (filespaces.filespace_type not in ('API:TSM HSM Client for Windows','API:FastBack')))", 1},
    {"select total_Space_mb,used_space_mb from log", 2},
    {"select total_Space_mb,used_space_mb,int((archlog_used_fs_mb / archlog_tol_fs_mb) * 100),archlog_used_fs_mb from log", 4},
    {"select used_db_space_mb from db", 1},
    {"select authentication from status", 1},
    {"select server_name from status", 1},
    {"select start_time from sessions where start_time>(current_timestamp-1 minute)", 1},
    {"select system_priv from admins where admin_name='ADMIN'", 1},
    {"select version,release,level,platform from status", 4},
};

// These are queries rather than selects, and they are held to a stricter rule: the loop that runs
// them accepts return code 0 only, while an empty select is first collected and reported at the
// end.
const Probe kCommands[] = {
    {"q ev * * begind=-1 endd=-1 begint=00:00 endt=23:59", 5},
    {"q dirspace", 4},
};

// The rows of every table block of an answer, in order.
std::vector<std::vector<std::string>> rows_of(const CommandOutput& o) {
  // Blocks are joined into one list, so the border between two tables is lost and a width check
  // covers the rows of them all. An answer made of message lines alone gives an empty list, which
  // is how a refused statement shows up here.
  std::vector<std::vector<std::string>> rows;
  for (const auto& b : o.blocks)
    if (b.kind != OutputBlock::Kind::Lines) rows.insert(rows.end(), b.rows.begin(), b.rows.end());
  return rows;
}

// Holds two generated servers that the tests of this suite share, because they are built once and
// not per test. A test must leave them as it found them: one test relies on exactly 60 nodes in
// the newer one. A test that needs another time or other data builds its own server, as the client
// event test does.
class CollectorSelects : public ::testing::Test {
 protected:
  // GoogleTest calls this once before the first test of the suite, so it has to be static and can
  // reach static members only.
  static void SetUpTestSuite() {
    dir_ = new qorv::testing::TempDir();
    // One options object serves both servers. What is not set again carries over, so the older
    // server also gets 60 nodes, while name, level, port and seed are changed before the second
    // call.
    GenOptions o;
    o.nodes = 60;
    o.name = "NEW81";
    o.level = "8.1.10";
    // release() takes the server out of its smart pointer, since the static member is a plain
    // pointer. From here on the fixture owns it and TearDownTestSuite must delete it.
    new81_ = create_server((dir_->path() / "NEW81.db").string(), o, kSelectsNow).release();
    o.name = "OLD717";
    o.level = "7.1.7.300";
    o.port = 1510;
    // Another seed than the first server's, which was generated with the default.
    o.seed = 7;
    old717_ = create_server((dir_->path() / "OLD717.db").string(), o, kSelectsNow).release();
  }
  static void TearDownTestSuite() {
    // The servers go before the directory because their database files lie in it.
    delete new81_;
    delete old717_;
    delete dir_;
  }
  // Builds a fresh context for each statement, so nothing set for one carries over to the next.
  // The fixed time makes conditions such as current_timestamp-1 day select the same rows whenever
  // the tests run.
  static CommandOutput run(SimServer* s, const std::string& text) {
    CommandContext ctx;
    ctx.server = s;
    ctx.now = kSelectsNow;
    ctx.admin = "ADMIN";
    ctx.session = 4711;
    return execute_command(ctx, text);
  }
  // Gathers the text lines of all blocks, one per line, for use in failure output: with an SQL
  // error the reason is in these lines and not in the rows.
  static std::string message_of(const CommandOutput& o) {
    std::string m;
    for (const auto& b : o.blocks)
      for (const auto& l : b.lines) m += l + "\n";
    return m;
  }
  // Static like the two servers, because the suite's set-up and tear-down have no fixture object
  // to work on.
  static qorv::testing::TempDir* dir_;
  static SimServer* new81_;
  static SimServer* old717_;
};
qorv::testing::TempDir* CollectorSelects::dir_ = nullptr;
SimServer* CollectorSelects::new81_ = nullptr;
SimServer* CollectorSelects::old717_ = nullptr;

// Tells three outcomes apart by return code: 3 is the SQL error and stops the test at once, 11
// means that the select ran but found nothing, and 0 means rows whose width is then checked.
TEST_F(CollectorSelects, EveryTextRunsAndGivesRowsOfItsShape) {
  // Collects the selects without rows instead of failing on the first, so that one run names them
  // all.
  std::vector<std::string> empty;
  for (const auto& p : kSelects) {
    CommandOutput o = run(new81_, p.text);
    // Checked before the other codes so that the server's own message is printed beside the
    // statement that caused it.
    ASSERT_NE(o.rc, 3) << p.text << "\n" << message_of(o);
    if (o.rc == 11) {
      empty.push_back(p.text);
      // Skips the checks below, which expect code 0 and would otherwise end the test on the first
      // empty select.
      continue;
    }
    // With 3 and 11 dealt with above, this catches any other code.
    ASSERT_EQ(o.rc, 0) << p.text;
    for (const auto& row : rows_of(o)) ASSERT_EQ(row.size(), p.columns) << p.text;
  }
  // An empty answer is a failure here, because code 11 does not pass the check for 0.
  for (const auto& p : kCommands) {
    CommandOutput o = run(new81_, p.text);
    ASSERT_EQ(o.rc, 0) << p.text << "\n" << message_of(o);
    for (const auto& row : rows_of(o)) ASSERT_EQ(row.size(), p.columns) << p.text;
  }
  // A level 8.1 server with 60 nodes has something for every select.
  std::string list;
  // Puts each empty select on a line of its own, since the container check below would not by
  // itself say which texts they are.
  for (const auto& e : empty) list += e + "\n";
  EXPECT_TRUE(empty.empty()) << "no rows for:\n" << list;
}

// Asks less than the test before it: code 11 is as good as 0 and widths are not compared, because
// this server need not have data for each select. What it rules out is a select that the older
// server refuses, for instance over an unknown column.
TEST_F(CollectorSelects, OlderServerRunsThemAllToo) {
  for (const auto& p : kSelects) {
    CommandOutput o = run(old717_, p.text);
    ASSERT_TRUE(o.rc == 0 || o.rc == 11) << p.text << "\n" << message_of(o);
  }
  CommandOutput v = run(old717_, "select version,release,level,platform from status");
  // Guards the index in the next check: without a row, reading element 0 would be undefined
  // behaviour instead of a clean test failure.
  ASSERT_EQ(rows_of(v).size(), 1u);
  EXPECT_EQ(rows_of(v)[0], (std::vector<std::string>{"7", "1", "7", "Linux/x86_64"}));
}

// A select can run and have the right width yet carry values that the collector would misread, so
// this test looks at the contents of single cells.
TEST_F(CollectorSelects, ValuesHaveTheMeaningsTheCollectorReads) {
  // Minutes and hours of a duration are its parts: minutes below 60.
  auto per_row = rows_of(run(new81_,
                             "select minute(end_time-start_time),hour(end_time-start_time) from summary where "
                             "activity='BACKUP'"));
  // Without rows the loop below would check nothing and still pass.
  ASSERT_FALSE(per_row.empty());
  // A backup of 1 hour 25 minutes has to give minute 25 and hour 1, not minute 85. This is why the
  // collector's selects that need a full duration ask for sum(hour(...)) beside sum(minute(...)):
  // 1 * 60 + 25 = 85.
  for (const auto& r : per_row) EXPECT_LT(std::stoi(r[0]), 60);
  // Console probes: the administrator has system privilege, authentication is on, the session is new.
  EXPECT_EQ(rows_of(run(new81_, "select system_priv from admins where admin_name='ADMIN'"))[0][0], "Yes");
  // Cells are compared as text, so the spelling "On" matters, including its capital letter.
  EXPECT_EQ(rows_of(run(new81_, "select authentication from status"))[0][0], "On");
  auto sessions = rows_of(run(new81_, "select start_time from sessions where start_time>(current_timestamp-1 minute)"));
  // The condition keeps sessions started after 05:59:00, one minute before the fixed time, so at
  // least one session has to count as just begun.
  ASSERT_FALSE(sessions.empty());
  EXPECT_EQ(sessions[0][0], "2026-12-16 06:00:00.000000");
  // The network rate is the message's sixth word, with two decimals.
  auto rate = rows_of(run(new81_, "select nodename,message from actlog where msgno=4966 order by nodename"));
  // The message text is read from row 0 next, so there has to be one.
  ASSERT_FALSE(rate.empty());
  // rfind with start position 0 can only match at the beginning, which makes it a "starts with"
  // test. The prefix holds five words (ANE4966I, Network, data, transfer, rate:), so what follows
  // it is the sixth.
  EXPECT_EQ(rate[0][1].rfind("ANE4966I Network data transfer rate: ", 0), 0u) << rate[0][1];
  // Realistic failures: a month of events holds completed, failed and missed ones.
  std::set<std::string> statuses;
  // Grouping gives one row per status. The count in the second cell is not used; only the names go
  // into the set.
  for (const auto& r : rows_of(run(new81_, "select status,count(*) from events group by status"))) statuses.insert(r[0]);
  EXPECT_TRUE(statuses.count("Completed") && statuses.count("Failed") && statuses.count("Missed"));
  // An empty location is '' (level 6 and later), not NULL.
  EXPECT_EQ(run(new81_, "select volume_name from volumes where location is NULL").rc, 11);
}

// Covers four ways out of a plain select: two tables of the simulation itself, a second statement
// after a semicolon, and a function call that would load an extension. Each must end in the SQL
// error code with no rows.
TEST_F(CollectorSelects, SelectsCannotReachTheStandInsOwnTablesOrWrite) {
  for (const char* bad : {"select * from sim_credentials", "select key from sim_meta",
                          "select node_name from nodes; delete from nodes", "select load_extension('x') from db"}) {
    // The checks below use EXPECT and not ASSERT, so one statement that gets through does not hide
    // the result of those after it.
    CommandOutput o = run(new81_, bad);
    EXPECT_EQ(o.rc, 3) << bad;
    EXPECT_TRUE(rows_of(o).empty()) << bad;
  }
  // Run after the loop on purpose: the full 60 nodes show that the "delete from nodes" behind the
  // semicolon had no effect, which the return code alone would not prove.
  EXPECT_EQ(rows_of(run(new81_, "select count(*) from nodes"))[0][0], "60");
}

// Uses a server and a clock of its own because event statuses depend on the time of day. The
// shared servers stand at 06:00, while this test needs one generated at 01:02. The escaping checks
// at the end go back to the shared server.
TEST_F(CollectorSelects, TheDailyReportsClientEventsAndTextsThatNeedEscaping) {
  // The client events since this time yesterday in detailed form, on a server generated while a
  // schedule window is open (01:02): eight columns and every status a report shows.
  qorv::testing::TempDir early_dir;
  // Only the node count and the name are set, so the level and the seed are the defaults.
  GenOptions o;
  o.nodes = 150;
  o.name = "EARLY";
  // Used twice, for generating the server and as the time of each command. The two must agree, or
  // "now" in the queries would not fall where the data was made for it.
  const SimSeconds early_now = civil_to_seconds(2026, 12, 16, 1, 2, 0);
  // Declared after its directory, so it is destroyed first and its database is closed before the
  // directory goes.
  auto early = create_server((early_dir.path() / "EARLY.db").string(), o, early_now);
  // Does not use the fixture's run(), which is tied to kSelectsNow. It returns the distinct
  // statuses that one event query shows.
  auto statuses_of = [&](const std::string& cmd) {
    CommandContext ctx;
    ctx.server = early.get();
    ctx.now = early_now;
    ctx.admin = "ADMIN";
    std::set<std::string> st;
    for (const auto& r : rows_of(execute_command(ctx, cmd))) {
      // EXPECT is needed here because ASSERT returns without a value, which does not compile in a
      // lambda that returns a set. Since EXPECT carries on, the next line tests the size again
      // before it reads the cell.
      EXPECT_GE(r.size(), 8u) << cmd;
      // In the detailed form the status is the seventh cell, index 6.
      if (r.size() >= 8) st.insert(r[6]);
    }
    return st;
  };
  // begind=-1 with begint=now and endd=today with endt=now give the 24 hours from 2026-12-15 01:02
  // to 2026-12-16 01:02.
  const std::set<std::string> statuses = statuses_of("q ev * * begint=now begind=-1 endd=today endt=now f=d");
  // Lists what was found, so that a missing status can be judged from the failure message alone.
  std::string seen;
  for (const auto& st : statuses) seen += st + " ";
  for (const char* st : {"Completed", "Failed", "Missed", "Started", "Pending"})
    EXPECT_TRUE(statuses.count(st)) << st << " not in " << seen;
  // Future events begin after the end of that range (now): they come with a later end only.
  EXPECT_FALSE(statuses.count("Future"));
  // The same start with the end moved from 01:02 to 23:59 today takes in schedules that have not
  // begun yet.
  EXPECT_TRUE(statuses_of("q ev * * begint=now begind=-1 endd=today endt=23:59 f=d").count("Future"));
  // A node name with "&", a contact and a file space with "<", ">" and quotes.
  EXPECT_EQ(rows_of(run(new81_, "select count(*) from nodes where node_name like '%&%'"))[0][0], "1");
  // The pattern asks for "<" with a ">" somewhere after it in the same contact.
  EXPECT_FALSE(rows_of(run(new81_, "select contact from nodes where contact like '%<%>%'")).empty());
  auto spaces = rows_of(run(new81_, "select filespace_name from filespaces where filespace_name like '%<%'"));
  // The quote check below reads the first row.
  ASSERT_FALSE(spaces.empty());
  // The first name with "<" must hold a double quote as well, so a single value exercises both
  // characters in a report's escaping.
  EXPECT_NE(spaces[0][0].find('"'), std::string::npos);
}


// The daily report's selects of processes, storage, devices, other servers, the summaries and the
// messages, copied from the collector with the values it fills in (defaults of the thresholds,
// a pool of the server, its own name): on servers of level 5.5, 6.3 and 8.1 with the report's
// findings each runs, gives rows of its columns, and finds something.
const Probe kReportSelects[] = {
    {"select number,start_time,end_time,activity,entity from summary where end_time>(current_timestamp-1 day) and activity is not NULL and activity<>'TAPE MOUNT' and activity<>'PROCESS_END' and commmeth is NULL and successful='NO'", 5},
    {"select stgpool_name,maxscratch from stgpools where maxscratch>0", 2},
    {"select count(*) from volumes where scratch='YES' and stgpool_name='SCRPOOL'", 1},
    {"select library_name,mediatype,count(*) from libvolumes group by library_name,mediatype", 3},
    {"select library_name,mediatype,count(*) from libvolumes where status like 'Scratch%' group by library_name,mediatype", 3},
    {"select stgpool_name,pct_utilized from stgpools where devclass='DISK' and ((cache='NO'and pct_utilized>99) or (cache='YES'and pct_migr>99))", 2},
    {"select volume_name,stgpool_name from volumes where access='UNAVAILABLE' and stgpool_name in (select stgpool_name from stgpools where pooltype='COPY')", 2},
    {"select volume_name,stgpool_name from volumes where access='UNAVAILABLE' and stgpool_name in (select stgpool_name from stgpools where pooltype<>'COPY') and (location is NULL or location='')", 2},
    {"select volume_name,stgpool_name,pct_reclaim from volumes where status='FULL' and pct_reclaim>75", 3},
    {"select volume_name,stgpool_name,read_errors from volumes where read_errors>10", 3},
    {"select volume_name,stgpool_name,write_errors from volumes where write_errors>10", 3},
    {"select volume_name,stgpool_name,status from volumes where not upper(error_state) like 'N%'", 3},
    {"select library_name,drive_name from drives where online<>'YES'", 2},
    {"select source_type,source_name,destination_type,destination_name,library_name,device from paths where online<>'YES'", 6},
    {"select server_name from status", 1},
    {"select node_name,platform_name,domain_name from nodes", 3},
    {"select node_name,filespace_type from filespaces where node_name is not null group by node_name,filespace_type", 2},
    {"select entity,activity,sum(bytes),sum(minute(end_time-start_time)),sum(affected),sum(failed),sum(mediaw),sum(hour(end_time-start_time)) from summary where activity in ('BACKUP','ARCHIVE','RESTORE','RETRIEVE','HSM-MIGRATE','RECALL') and end_time>(current_timestamp-1 day) and entity is not null group by entity,activity", 8},
    {"select entity,schedule_name,start_time,end_time,minute(end_time-start_time),bytes,successful,hour(end_time-start_time) from summary where end_time>(current_timestamp-1 day) and ((upper(activity) like 'NAS BACKUP%') or (upper(activity) like 'NAS SNAPMIRROR%'))", 8},
    {"select entity,schedule_name,start_time,end_time,minute(end_time-start_time),activity_type,activity_details,bytes,successful,hour(end_time-start_time) from summary_extended where end_time>(current_timestamp-1 day) and ((upper(activity) like 'NAS BACKUP%') or (upper(activity) like 'NAS SNAPMIRROR%'))", 10},
    {"select schedule_name,sub_entity,start_time,end_time,minute(end_time-start_time),bytes,successful,activity_type,entity,hour(end_time-start_time) from summary_extended where (activity_details='VMware' or activity_details like '%Hyper%') and end_time>(current_timestamp-1 day) and upper(sub_entity)<>'AGGREGATE'", 10},
    {"select date_time,message,nodename from actlog where message like 'ANS41%' and date_time>(current_timestamp-1 day) and date_time<current_timestamp order by date_time", 3},
    {"select stgpool_name,pooltype,devclass,est_capacity_mb,pct_utilized,maxscratch from stgpools", 6},
    {"select stgpool_name,count(*) from volumes group by stgpool_name", 2},
    {"select date_time,message,nodename,severity from actlog where severity in ('W','E','S') and date_time>(current_timestamp-1 day) and date_time<current_timestamp order by date_time", 4},
};

// Stricter than the collector test above: an empty answer fails at once, because these selects
// look for problems and the server has been given some to find.
TEST(StorageReportSelects, EverySelectFindsRowsOfItsShapeOnEveryLevelWithTheFindings) {
  qorv::testing::TempDir dir;
  for (const char* level : {"5.5.0", "6.3.5", "8.1.10"}) {
    GenOptions o;
    o.nodes = 12;
    // std::string(1, level[0]) is a string of one character, so the names are REP5, REP6 and REP8.
    // Each name also gives its own database file in the shared directory, and it is used again
    // below to leave the server out of its own list of servers.
    o.name = "REP" + std::string(1, level[0]);
    auto s = create_server((dir.path() / (o.name + ".db")).string(), o, kSelectsNow);
    // Has to come before the selects. A newly generated server has no drive or path off line, as
    // the next test shows, so the selects with online<>'YES' would find nothing without this call.
    add_storage_findings(*s, kSelectsNow);
    CommandContext ctx;
    ctx.server = s.get();
    ctx.now = kSelectsNow;
    ctx.admin = "ADMIN";
    for (const auto& p : kReportSelects) {
      CommandOutput out = execute_command(ctx, p.text);
      // Code 11, which the collector test tolerates for a moment, fails here straight away.
      ASSERT_EQ(out.rc, 0) << level << ": " << p.text;
      const auto rows = rows_of(out);
      // Checked apart from the return code, since the width loop below would pass silently on an
      // empty list.
      ASSERT_FALSE(rows.empty()) << level << ": " << p.text;
      for (const auto& row : rows) ASSERT_EQ(row.size(), p.columns) << level << ": " << p.text;
    }
    // Drops the return code and keeps the rows, which is enough for checks that compare exact
    // values.
    auto rows = [&](const std::string& text) { return rows_of(execute_command(ctx, text)); };
    // The values the sections read: the pool at its maximum, one scratch volume of 60, the other
    // server but never the server itself, the locations of the unavailable primary volumes.
    EXPECT_EQ(rows("select count(*) from volumes where scratch='YES' and stgpool_name='SCRPOOL'")[0][0], "10");
    // The library can appear once per media type, so the loop sets the flag if one of its rows has
    // the count 60. Counts of different media types are not added up.
    bool lib = false;
    for (const auto& r : rows("select library_name,mediatype,count(*) from libvolumes group by library_name,mediatype"))
      lib |= r[0] == "LIBF" && r[2] == "60";
    EXPECT_TRUE(lib) << level;
    // The condition on server_name does the same job as in the report: it takes the queried server
    // out of the answer, and lastacc_time keeps only servers not seen since 05:00.
    const auto others = rows("select server_name,description,hl_address,lastacc_time from servers where "
                             "lastacc_time<(current_timestamp-1 hour) and server_name !='" + o.name + "'");
    // Exactly one row shows both that the other server is found and that no further one, such as
    // the queried server itself, slips in.
    ASSERT_EQ(others.size(), 1u) << level;
    EXPECT_EQ(others[0][0], "AGENT1");
    const auto unavailable = rows("select volume_name,stgpool_name from volumes where access='UNAVAILABLE' and "
                                  "stgpool_name in (select stgpool_name from stgpools where pooltype<>'COPY') and "
                                  "(location is NULL or location='')");
    // The select accepts a location that is NULL as well as one that is '', because servers differ
    // in how they store an empty one. One volume must remain, so unavailable volumes in copy pools
    // or with a location are filtered out.
    ASSERT_EQ(unavailable.size(), 1u) << level;
    EXPECT_EQ(unavailable[0][0], "UNV002L7");
  }
}

// A new server's drives and paths are on line, answered "YES" as a real server answers; one taken
// off line is the only one that the report's selects find, with the state a real server gives it.
TEST(StorageReportSelects, DrivesAndPathsAreOnlineUntilOneIsTakenOffline) {
  // This test changes device states, so it works on a server of its own and not on a shared one.
  qorv::testing::TempDir dir;
  GenOptions o;
  o.nodes = 6;
  o.name = "SRV1";
  // No findings are added here: the test needs the devices as the generator leaves them.
  auto s = create_server((dir.path() / "SRV1.db").string(), o, kSelectsNow);
  CommandContext ctx;
  ctx.server = s.get();
  ctx.now = kSelectsNow;
  ctx.admin = "ADMIN";
  // Runs each text afresh, so the same select can be repeated to see the state before and after a
  // change.
  auto rows = [&](const std::string& text) { return rows_of(execute_command(ctx, text)); };
  const char* kDrives = "select library_name,drive_name from drives where online<>'YES'";
  const char* kPaths = "select source_name,destination_name from paths where online<>'YES'";
  // Together with the next check this gives the empty results after them a meaning: a server with
  // no drives or paths at all would pass those too.
  EXPECT_FALSE(rows("select drive_name from drives where online='YES'").empty());
  EXPECT_FALSE(rows("select destination_name from paths where online='YES'").empty());
  EXPECT_TRUE(rows(kDrives).empty());
  EXPECT_TRUE(rows(kPaths).empty());
  // The drive is named as library/drive, and the result is the number of devices changed, here 1.
  EXPECT_EQ(set_device_online(*s, "drive", "LIB1/DR02", false), 1);
  // Given in lower case although the server stores SRV1 and LIB1, as the later result shows, so
  // the match must ignore case. The parts are source and destination.
  EXPECT_EQ(set_device_online(*s, "path", "srv1/lib1", false), 1);
  // Compares the complete result and not just a cell, so a second drive taken off line by mistake
  // would fail here.
  EXPECT_EQ(rows(kDrives), (std::vector<std::vector<std::string>>{{"LIB1", "DR02"}}));
  // Asks for the same drive in a second column: taking it off line has to change drive_state along
  // with online, or the two would contradict each other.
  EXPECT_EQ(rows("select drive_state from drives where drive_name='DR02' and library_name='LIB1'"),
            (std::vector<std::vector<std::string>>{{"UNAVAILABLE"}}));
  // Exactly one path is off line. Taking the drive off line did not touch the paths, and the one
  // listed is the one named above.
  EXPECT_EQ(rows(kPaths), (std::vector<std::vector<std::string>>{{"SRV1", "LIB1"}}));
  // Unknown names change nothing; the drive comes back.
  EXPECT_EQ(set_device_online(*s, "drive", "LIB1/DR99", false), 0);
  // A library name with no drive part matches nothing; it does not stand for all drives of the
  // library.
  EXPECT_EQ(set_device_online(*s, "drive", "LIB1", false), 0);
  // A true flag reverses the change. Only the drive is put back, so the path is still off line
  // when the test ends.
  EXPECT_EQ(set_device_online(*s, "drive", "LIB1/DR02", true), 1);
  EXPECT_TRUE(rows(kDrives).empty());
}

// Checks two things on one server: that a large number of messages comes back complete, and that a
// switch replaces the answers of the device selects while leaving others alone.
TEST(StorageReportSelects, MessagesOfTheDayAndAZosServersDeviceAnswer) {
  qorv::testing::TempDir dir;
  GenOptions o;
  o.nodes = 6;
  o.name = "ZOS1";
  auto s = create_server((dir.path() / "ZOS1.db").string(), o, kSelectsNow);
  // Added with the same time that the context uses, so that the messages fall within the last day
  // of the select below.
  add_report_messages(*s, 1500, kSelectsNow);
  CommandContext ctx;
  ctx.server = s.get();
  ctx.now = kSelectsNow;
  ctx.admin = "ADMIN";
  auto rows = [&](const std::string& text) { return rows_of(execute_command(ctx, text)); };
  // Picks the message select by its place as the last entry of kReportSelects. A probe appended
  // after it would silently be run here instead.
  const auto messages = rows(kReportSelects[std::size(kReportSelects) - 1].text);
  // The number is exact, so the rows must not be cut off at some limit, and any further message of
  // severity W, E or S in that day would break the check.
  ASSERT_EQ(messages.size(), 1500u);
  size_t ignored = 0;
  // Cell 1 is the message text. The comparison gives true or false, which is added as 1 or 0.
  for (const auto& m : messages) ignored += m[1].rfind("ANR2034E", 0) == 0;
  // 100 of 1500 is one message in fifteen.
  EXPECT_EQ(ignored, 100u);
  // Before the switch the server has its devices; after it, the three selects get the one-cell answer.
  const char* devices[] = {"select library_name,mediatype,count(*) from libvolumes group by library_name,mediatype",
                           "select library_name,drive_name from drives where online<>'YES'",
                           ("select source_type,source_name,destination_type,destination_name,library_name,device "
                            "from paths where online<>'YES'")};
  // Needed for the loop that follows: on a new server the two online<>'YES' selects are empty, so
  // it would fail there before the switch is ever tried.
  EXPECT_EQ(set_device_online(*s, "drive", "lib1/dr01", false), 1);
  EXPECT_EQ(set_device_online(*s, "path", "ZOS1/DR01", false), 1);
  for (const char* d : devices) {
    const auto r = rows(d);
    ASSERT_FALSE(r.empty()) << d;
    // The opposite of the "starts with" test: the first cell must not begin with this message
    // number, so what came back is ordinary data.
    EXPECT_NE(r[0][0].rfind("ANR2939E", 0), 0u) << d;
  }
  // Set on the running server. The context points to this same object, so the next command already
  // sees it.
  s->set_meta("zos", "1");
  for (const char* d : devices) {
    // The command runs twice per turn, once here for its return code and once through rows() for
    // its cells.
    CommandOutput out = execute_command(ctx, d);
    // The code is 0 as for a normal answer. A reader can tell this case only by the shape and text
    // of the single cell, which the checks below pin down.
    EXPECT_EQ(out.rc, 0);
    const auto r = rows(d);
    ASSERT_EQ(r.size(), 1u) << d;
    // One cell, although these selects ask for three, two and six columns: code that reads cells
    // by the requested width would run past the end of the row.
    ASSERT_EQ(r[0].size(), 1u);
    EXPECT_EQ(r[0][0].rfind("ANR2939E ", 0), 0u) << d;
  }
  // A select that does not concern devices still gets its usual answer with the switch on.
  EXPECT_EQ(rows("select server_name from status")[0][0], "ZOS1");
}

}  // namespace
}  // namespace qorv::standin

namespace qorv::standin {
namespace {

// The daily report's server, schedule and client selects (thresholds 30 hours and 3 days), each
// with the levels that send it: with report_findings on, each gives rows of its shape.
struct ReportProbe {
  std::string text;
  size_t columns;
  std::vector<int> levels;  // 550, 634, 810
};

// Ends in "and " so that each level can append its own conditions directly. node_name is written
// as f.node_name because both joined tables have that column.
const std::string kFsBase =
    "select f.node_name,filespace_name,backup_end,contact,locked from filespaces f,nodes n where "
    "n.node_name=f.node_name and ";
// Complete as it stands, so the parts added to it begin with " and ". At the fixed time, 30 hours
// back is 2026-12-15 00:00:00.
const std::string kContactBase =
    "select node_name,lastacc_time,contact,locked from nodes where lastacc_time<(current_timestamp-30 hour)";
// Finds the nodes that appear in no schedule association. It can run alone or take a further " and
// " condition.
const std::string kNoSched =
    "select node_name,domain_name,contact from nodes where not node_name in (select node_name from associations)";
// One offline copy out of three is enough to return the row. upper() with 'OFF%' matches "Offline"
// whatever its case, and the {} takes the table name, dbvolumes or logvolumes.
const std::string kOffline =
    "select copy1_name,copy1_status,copy2_name,copy2_status,copy3_name,copy3_status from {} where "
    "upper(copy1_status) like 'OFF%' or upper(copy2_status) like 'OFF%' or upper(copy3_status) like 'OFF%'";

// The order of this list matters: the findings test picks entries by index, such as p[11] to p[13]
// for the file space selects of the three levels. A new probe belongs at the end, or those indexes
// must change with it.
const std::vector<ReportProbe>& report_probes() {
  // Built on the first call, when a test is already running, so the strings it is put together
  // from have been initialised by then.
  static const std::vector<ReportProbe> probes = {
      {"select last_backup_date from db where last_backup_date<(current_timestamp-1 day)", 1, {550, 634, 810}},
      {"select usable_pages,used_pages from db", 2, {550}},
      {"select tot_file_system_mb,free_space_mb from db", 2, {634, 810}},
      {"select cache_hit_pct from db", 1, {550}},
      {"select max_pct_utilized from log", 1, {550}},
      {"select total_Space_mb,used_space_mb from log", 2, {634, 810}},
      {fmt::format(fmt::runtime(kOffline), "dbvolumes"), 6, {550}},
      {fmt::format(fmt::runtime(kOffline), "logvolumes"), 6, {550}},
      {"select entity,schedule_name,start_time,end_time from summary where end_time>(current_timestamp-1 day) and "
       "upper(activity)like 'NAS BACKUP%' and successful='NO'",
       4, {550, 634, 810}},
      {"select schedule_name,sub_entity,start_time,end_time,activity,entity from summary_extended where "
       "(activity_details='VMware' or activity_details like '%Hyper%') and end_time>(current_timestamp-1 day) and "
       "upper(sub_entity)<>'AGGREGATE' and successful='NO' and failed=1",
       6, {634, 810}},
      {"select entity,sum(failed) from summary where activity='BACKUP' and end_time>(current_timestamp-1 day) and "
       "failed>0 group by entity",
       2, {550, 634, 810}},
      {kFsBase + "backup_end<(current_timestamp-3 day) order by node_name,filespace_name", 5, {550}},
      {kFsBase + "backup_end<(current_timestamp-3 day) and repl_mode<>'RECEIVE' order by node_name,filespace_name", 5,
       {634}},
      {kFsBase + "n.decomm_state is NULL and backup_end<(current_timestamp-3 day) and repl_mode<>'RECEIVE' order by "
                 "node_name,filespace_name",
       5, {810}},
      {"select f.node_name,filespace_name,contact,locked,last_repl_comp from filespaces f,nodes n where "
       "n.node_name=f.node_name and last_repl_comp is not null and (bk_replrule_state='ENABLED' or "
       "ar_replrule_state='ENABLED' or sp_replrule_state='ENABLED') and repl_mode<>'RECEIVE' and repl_state<>'NONE' "
       "and last_repl_comp<(current_timestamp-3 day) and repl_mode<>'RECEIVE'",
       5, {634, 810}},
      {kContactBase + " and nodetype='CLIENT'", 4, {550}},
      {kContactBase + " and nodetype='CLIENT' and repl_mode<>'RECEIVE'", 4, {634}},
      {kContactBase + " and decomm_state is NULL and nodetype='CLIENT' and repl_mode<>'RECEIVE'", 4, {810}},
      {kNoSched, 3, {550}},
      {kNoSched + " and repl_mode<>'RECEIVE'", 3, {634, 810}},
  };
  return probes;
}

// Keeps one server per level under the same numbers that the probes list, so a probe's levels can
// be used directly as keys. As in the fixture above, the servers are shared and the tests only
// read from them.
class ReportSelects : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qorv::testing::TempDir();
    // The number is the map key and the text is the level given to the generator, for example 634
    // and "6.3.4".
    for (auto [level, text] : {std::pair{550, "5.5.0"}, {634, "6.3.4"}, {810, "8.1.10"}}) {
      GenOptions o;
      o.nodes = 40;
      o.name = fmt::format("REP{}", level);
      o.level = text;
      // Has to be set before create_server, which puts the findings into the data as it generates
      // it.
      o.report_findings = true;
      // The map holds plain pointers, so ownership passes to the fixture and ends in
      // TearDownTestSuite.
      servers_[level] = create_server((dir_->path() / (o.name + ".db")).string(), o, kSelectsNow).release();
    }
  }
  static void TearDownTestSuite() {
    for (auto& [l, s] : servers_) delete s;
    // Removes the pointers that the loop has just made invalid.
    servers_.clear();
    delete dir_;
  }
  // Returns the rows and, if asked, the return code. A caller that leaves rc out is still covered,
  // because a code other than 0 or 11 is reported as a failure from in here.
  static std::vector<std::vector<std::string>> rows(int level, const std::string& text, int* rc = nullptr) {
    CommandContext ctx;
    // at() throws for a level without a server, where the [] operator would quietly add a null
    // pointer to the map.
    ctx.server = servers_.at(level);
    ctx.now = kSelectsNow;
    ctx.admin = "ADMIN";
    CommandOutput o = execute_command(ctx, text);
    // Set before the failure report, so the caller has the code in each case.
    if (rc) *rc = o.rc;
    std::vector<std::vector<std::string>> out = rows_of(o);
    // 11 is let through because it only means that no rows were found, and one test expects it.
    // ADD_FAILURE records the message without leaving the function, so it can be used although
    // this returns a value.
    if (o.rc != 0 && o.rc != 11)
      for (const auto& b : o.blocks)
        for (const auto& l : b.lines) ADD_FAILURE() << level << ": " << l;
    return out;
  }
  // Reduces an answer to the distinct values of its first column. A node with three overdue file
  // spaces appears once, and the row order no longer matters, which suits checks for whether a
  // name is present.
  static std::set<std::string> firsts(int level, const std::string& text) {
    std::set<std::string> s;
    for (const auto& r : rows(level, text)) s.insert(r.empty() ? "" : r[0]);
    return s;
  }
  static qorv::testing::TempDir* dir_;
  static std::map<int, SimServer*> servers_;
};
qorv::testing::TempDir* ReportSelects::dir_ = nullptr;
std::map<int, SimServer*> ReportSelects::servers_;

// Runs each probe only on the levels listed with it, since the selects differ by level:
// usable_pages is asked of 550 alone, tot_file_system_mb of 634 and 810.
TEST_F(ReportSelects, EverySelectOfItsLevelFindsRowsOfItsShape) {
  for (const auto& p : report_probes())
    for (int level : p.levels) {
      int rc = 0;
      const auto got = rows(level, p.text, &rc);
      // EXPECT lets the loop go on, so one run shows every probe that fails, while a wrong width
      // stops the test.
      EXPECT_EQ(rc, 0) << level << ": " << p.text;
      EXPECT_FALSE(got.empty()) << level << ": " << p.text;
      for (const auto& r : got) ASSERT_EQ(r.size(), p.columns) << level << ": " << p.text;
    }
  // Both schedule commands answer too: a failed administrative schedule among the exceptions.
  bool failed = false;
  // Administrative schedules come back with four cells and the status last, at index 3, unlike the
  // detailed client events, whose status is at index 6. The size is tested first so that a shorter
  // row is not read past its end.
  for (const auto& r : rows(810, "q ev * t=a exc=y begint=-24:00 endd=today")) failed |= r.size() == 4 && r[3] == "Failed";
  EXPECT_TRUE(failed);
  std::set<std::string> statuses;
  // At the fixed time this is the range from 2026-12-15 06:00 to 2026-12-16 06:00.
  for (const auto& r : rows(810, "q ev * * begint=now begind=-1 endd=today endt=now f=d"))
    if (r.size() >= 8) statuses.insert(r[6]);
  EXPECT_TRUE(statuses.count("Failed") && statuses.count("Missed"));
  // The servers not seen for an hour, the server's own name left out.
  EXPECT_EQ(firsts(810, "select server_name,description,hl_address,lastacc_time from servers where "
                        "lastacc_time<(current_timestamp-1 hour) and server_name !='REP810'"),
            (std::set<std::string>{"DRSRV01"}));
}

// Checks which names come back and not just that some do. Each level's select has its own filters,
// so the same generated nodes must show up on one level and be missing on another.
TEST_F(ReportSelects, TheFindingsAreThoseEachLevelShows) {
  // The decommissioned node up to 7.1.2 only; the node receiving replicas up to 6.3.0 only.
  const auto& p = report_probes();
  // The 550 select has no condition on decommissioning or replication, so both special nodes are
  // in its answer.
  EXPECT_TRUE(firsts(550, p[11].text).count("OLDARCHIVE"));
  EXPECT_TRUE(firsts(550, p[11].text).count("REPLTGT01"));
  EXPECT_TRUE(firsts(634, p[12].text).count("OLDARCHIVE"));
  // The 634 select adds repl_mode<>'RECEIVE', which drops this node but keeps OLDARCHIVE from the
  // line above.
  EXPECT_FALSE(firsts(634, p[12].text).count("REPLTGT01"));
  // The 810 select adds decomm_state is NULL, and that removes the decommissioned node.
  EXPECT_FALSE(firsts(810, p[13].text).count("OLDARCHIVE"));
  // An ordinary overdue node must remain, which shows that the added conditions did not simply
  // empty the answer.
  EXPECT_TRUE(firsts(810, p[13].text).count("LAPTOP-07"));
  // An exact set and not a mere lookup: no other node may count as late with its replication.
  EXPECT_EQ(firsts(810, p[14].text), (std::set<std::string>{"REPLSRC01"}));
  // The same decommissioned node, now in the select of nodes without recent contact, which carries
  // its own decomm_state condition.
  EXPECT_FALSE(firsts(810, p[17].text).count("OLDARCHIVE"));
  EXPECT_TRUE(firsts(810, p[17].text).count("LAPTOP-07"));
  EXPECT_TRUE(firsts(810, p[19].text).count("LAPTOP-07"));
  // This node is kept out by the repl_mode condition that the levels 634 and 810 add to the select
  // of nodes without a schedule.
  EXPECT_FALSE(firsts(810, p[19].text).count("REPLTGT01"));
  // The old database's offline copies; the volume rows of the new one have no other copies.
  const auto vols = rows(550, p[6].text);
  // Exactly one database volume has an offline copy, and the indexes below need that row.
  ASSERT_EQ(vols.size(), 1u);
  // Names and statuses alternate in the select list, so the statuses of copies 1, 2 and 3 are at
  // 1, 3 and 5. The row is returned for copies 2 and 3 although the first is in order.
  EXPECT_EQ(vols[0][1], "Online-Synchronized");
  EXPECT_EQ(vols[0][3], "Offline");
  EXPECT_EQ(vols[0][5], "Offline");
  int rc = 0;
  rows(810, p[6].text, &rc);
  // Run on a level that the probe does not list. Code 11 means that the table exists there but
  // holds no offline copy; an unknown table would have been an SQL error, which rows() reports as
  // a failure.
  EXPECT_EQ(rc, 11);
  // The usage figures over their default alarms (90 %, cache hit 95 %).
  const auto log = rows(810, p[5].text);
  // One row is expected, with the total in cell 0 and the used space in cell 1.
  ASSERT_EQ(log.size(), 1u);
  // Whole-number arithmetic: with a total of 10000 and 9150 used, 10000 / 100 = 100 and 9150 / 100
  // = 91, which passes, while 9050 gives 90 and does not. The total must be at least 100, or the
  // divisor becomes 0.
  EXPECT_GT(std::stoll(log[0][1]) / (std::stoll(log[0][0]) / 100), 90);
  // The direction is reversed here: a cache hit rate is a finding when it is too low, so the
  // generated value has to lie under the limit.
  EXPECT_LT(std::stod(rows(550, p[3].text)[0][0]), 95);
}

}  // namespace
}  // namespace qorv::standin
