// Grid definitions filled from scripted collector answers: the texts sent (the domain and node
// limits, the quoting, the checks that send nothing), and every builder's rows and tags.
#include "portals/grid_data.h"

#include <gtest/gtest.h>

#include <map>

#include "portals/query_defs.h"

namespace qorv::portals {
namespace {

using core::WorkTable;
using Cells = std::vector<std::vector<std::string>>;

// Rows in the collector's row text: every cell ended by #7, every row by #6 after it.
std::string rows_text(const Cells& rows) {
  // Cells go in unescaped, so a test's cell text must not hold #6 or #7 itself. A row {"a","b"}
  // becomes a, #7, b, #7, #6, and a row with one empty cell is still #7, #6.
  std::string t;
  for (const auto& r : rows) {
    for (const auto& c : r) t += c + "\x07";
    t += "\x06";
  }
  return t;
}

// Answers by request text ("S" requests by their text, others as "N/A", "O/Y" ...), and the
// requests in the order sent.
struct Script {
  // A request with no entry here gets an empty reply, so a misspelt key shows up as missing rows
  // and not as an error.
  std::map<std::string, std::string> answers;
  // Filled before the answer is looked up, so requests without a scripted answer are recorded too.
  std::vector<std::string> sent;
  // The returned context keeps a pointer to this Script, which must stay in place while the
  // context is used. Contexts made from one Script append to the same list of sent requests.
  GridContext ctx(PortalKind kind = PortalKind::Customer) {
    GridContext c;
    c.kind = kind;
    c.ask = [this](std::string_view cmd, std::string_view p1, std::string_view p2, WorkTable* grid) {
      // p2 is left out of the key, so two requests that differ only there share an answer and look
      // alike in the sent list.
      const std::string key = cmd == "S" ? std::string(p1) : std::string(cmd) + "/" + std::string(p1);
      sent.push_back(key);
      (void)p2;
      Docmd1Result r;
      // An unscripted request also reports 0: it counts as answered with nothing, not as an
      // outage.
      r.retcode = 0;
      auto it = answers.find(key);
      const std::string payload = it == answers.end() ? "" : it->second;
      // An "O" reply is one text, not rows. It goes whole into cell 0,0 and the builder splits it,
      // as the report list test below needs.
      if (cmd == "O") {
        grid->clear();
        grid->set_cell(0, 0, payload);
        r.result = 1;
      } else {
        r.result = parse_rows_reply(payload, *grid);
      }
      return r;
    };
    // These must agree with kDS, which spells out the sub-select for the same two names.
    c.domains = {"D1", "D2"};
    // The mixed case is deliberate: the 30-day test sends N2 and expects it to match n2.
    c.nodelist = {"N1", "n2"};
    return c;
  }
};

// Turns the grid round for comparison: cell() takes the column first, the result is indexed by row
// first. A fill without data still gives a row of empty texts when the grid keeps its one blank
// row.
Cells grid_cells(const WorkTable& g) {
  Cells out;
  for (int r = 0; r < g.row_count(); ++r) {
    std::vector<std::string> row;
    for (int c = 0; c < g.col_count(); ++c) row.push_back(g.cell(c, r));
    out.push_back(row);
  }
  return out;
}

const std::string kDS = "select node_name from nodes where domain_name in ('D1','D2')";

TEST(GridDomains, NormalisedOnceForEveryListAndCommand) {
  struct Case {
    const char* text;
    std::vector<std::string> domains;
  };
  // Splitting comes before the name check. The case with the parentheses falls into GOOD,
  // BAD'NAME, X), OR and (1; the quote and the parentheses fail the check, while OR is letters
  // only and stays as an ordinary name.
  const std::vector<Case> cases = {
      {"D1,D2", {"D1", "D2"}},
      {"d1, D2", {"D1", "D2"}},
      {" standard ,,  prod  test", {"STANDARD", "PROD", "TEST"}},
      {"A,a", {"A"}},
      {"GOOD,BAD'NAME,X) OR (1", {"GOOD", "OR"}},  // no TSM names: dropped
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_domains(c.text, nullptr), c.domains) << c.text;
  EXPECT_EQ(domlist({"D1", "D2"}), "'D1','D2'");
  // Without domains the list still holds one literal, so "in (...)" stays valid SQL; empty
  // parentheses would be a syntax error.
  EXPECT_EQ(domlist({}), "''");
  // Pairs already present are doubled again, two quotes becoming four. The function can't tell
  // escaped text from raw text, so it must be applied exactly once to a value.
  EXPECT_EQ(sql_escape("O'Brien''s"), "O''Brien''''s");
  EXPECT_EQ(domset({"D1"}), "select node_name from nodes where domain_name in ('D1')");
}

TEST(GridData, CustomerSelectsAreLimitedToTheDomainsAndNodes) {
  struct Case {
    int def;
    std::string node, days;
    std::vector<std::string> sent;
  };
  // The texts are compared to the byte, including the missing blank before "group by" in
  // definition 2 and the trailing blank of definition 7. The event commands take one domain each,
  // so two domains mean two requests in list order. OTHER is a well-formed name and fails only
  // because it isn't in the session's node list; 4 is a plain number but not one of the selector's
  // choices.
  const std::vector<Case> cases = {
      {0, "", "", {"select node_name,filespace_name,backup_end from filespaces where backup_end<(current_timestamp-3 day) and node_name in (" + kDS + ") order by node_name,filespace_name"}},
      {4, "", "", {"select entity,sum(bytes) from summary where (activity='BACKUP' or activity='ARCHIVE') and end_time>(current_timestamp-1 day) and entity in (" + kDS + ") group by entity"}},
      {5, "", "", {"select domain_name,schedule_name,action,starttime,period,perunits,dayofweek from client_schedules where domain_name in ('D1','D2') order by schedule_name"}},
      {9, "", "", {"select node_name,domain_name,schedule_name from associations where domain_name in ('D1','D2') order by node_name"}},
      {15, "N1", "", {"select type,filespace_name,stgpool_name,num_files,physical_mb,logical_mb,reporting_mb from occupancy where node_name='N1'"}},
      {2, "", "", {"select node_name,sum(num_files),sum(physical_mb),type from occupancy where node_name in (" + kDS + ")group by node_name,type"}},
      {7, "", "5", {"q ev D1 * begint=now endd=today begind=-5 f=d ", "q ev D2 * begint=now endd=today begind=-5 f=d "}},
      {8, "", "1", {"q ev D1 * begint=now endd=today begind=-1 f=d ex=y", "q ev D2 * begint=now endd=today begind=-1 f=d ex=y"}},
      {11, "n2", "", {"q act begind=-1 msgno=4987 or=cl nodename=n2"}},
      {11, "", "", {}},  // no node: nothing asked
      // Values outside the session's lists: nothing is sent.
      {15, "x' or '1'='1", "", {}},
      {15, "OTHER", "", {}},  // another customer's node
      {11, "N1 begind=-999", "", {}},
      {7, "", "1 ex=y", {}},
      {7, "", "4", {}},
      {99, "", "", {}},
  };
  for (const auto& c : cases) {
    // A new Script for each case, so the sent list holds this case's requests alone and an empty
    // list proves that nothing went out.
    Script s;
    WorkTable g;
    getgriddata(s.ctx(), c.def, g, c.node, c.days);
    EXPECT_EQ(s.sent, c.sent) << "def " << c.def << " node " << c.node << " days " << c.days;
  }
}

TEST(GridData, AdministratorSelectsAndNodeChecks) {
  // One Script serves all six fills, so the expected list below is in call order. It has four
  // texts because the quoted node name and definition 31 send nothing.
  Script s;
  WorkTable g;
  // NODE_1 is in neither session list, yet it is asked for: the administrator isn't held to those
  // lists, only to the form of a name. Definition numbers belong to a portal; 13 means file spaces
  // here and VM backups for the customer.
  getgriddata(s.ctx(PortalKind::Admin), 13, g, "NODE_1", "");
  getgriddata(s.ctx(PortalKind::Admin), 13, g, "x' or '1'='1", "");
  getgriddata(s.ctx(PortalKind::Admin), 10, g, "A-B", "");
  // Both the domain and the schedule are wildcards here, so one command replaces the customer's
  // command per domain.
  getgriddata(s.ctx(PortalKind::Admin), 8, g, "", "2");
  getgriddata(s.ctx(PortalKind::Admin), 17, g, "", "");
  getgriddata(s.ctx(PortalKind::Admin), 31, g, "", "");  // the empty row sends nothing
  EXPECT_EQ(s.sent, (std::vector<std::string>{
                        "select node_name,filespace_name,filespace_id,filespace_type,capacity,pct_util,backup_end from filespaces where node_name='NODE_1'",
                        "select o.node_name,p.domain_name,o.filespace_name,capacity,pct_util,physical_mb,o.stgpool_name from occupancy o, filespaces f, nodes p where o.node_name=p.node_name and o.node_name=f.node_name and o.filespace_name=f.filespace_name  and o.node_name='A-B'",
                        "q ev * * begint=now endd=today begind=-2 f=d exc=y",
                        "select library_name,library_type,acs_id,private_category,scratch_category,external_mgr,shared,lanfree,primary_lib_mgr from libraries",
                    }));
  // The sizes pin the numbering the tests rely on: 31 is the administrator's last definition, and
  // 99 lies beyond both tables.
  EXPECT_EQ(qrec(PortalKind::Customer).size(), 16u);
  EXPECT_EQ(qrec(PortalKind::Admin).size(), 32u);
  EXPECT_EQ(qrec(PortalKind::Admin)[31].count, 11);
}

TEST(GridData, EventsOfEveryDomainInOrderWithTheirStatusTags) {
  Script s;
  s.answers["q ev D1 * begint=now endd=today begind=-1 f=d "] =
      rows_text({{"D1", "S1", "N1", "a", "b", "c", "Completed", "0", "r"}, {"D1", "S1", "N1", "a", "b", "c", "failed", "12", ""}});
  s.answers["q ev D2 * begint=now endd=today begind=-1 f=d "] =
      rows_text({{"D2", "S2", "n2", "a", "", "", "Missed", "", ""}, {"D2", "S2", "n2", "a", "b", "", "Started", "", ""},
                 {"D2", "S3", "n2", "a", "", "", "Pending", "", ""}});
  WorkTable g;
  // The count covers both replies, two rows from D1 and three from D2. The second reply must be
  // added below the first, not replace it.
  EXPECT_EQ(getgriddata(s.ctx(), 7, g, "", "1"), 5);
  EXPECT_EQ(g.col_count(), 8);
  std::vector<std::string> order;
  std::vector<int64_t> tags;
  for (int r = 0; r < g.row_count(); ++r) {
    order.push_back(g.cell(0, r) + "/" + g.cell(6, r));
    // The tag sits in the object of the status cell, column 6, and not on the whole row.
    tags.push_back(g.object(6, r));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"D1/Completed", "D1/failed", "D2/Missed", "D2/Started", "D2/Pending"}));
  // The lower-case "failed" still gets the red tag 3, so the status is matched without regard to
  // case while the cell keeps the text as it came.
  EXPECT_EQ(tags, (std::vector<int64_t>{1, 3, 2, 4, 0}));  // Pending is the administrator's only
  EXPECT_EQ(status_tag("PENDING", true), kTagBlue);
}

TEST(GridData, OccupancyOneRowPerNodeWhateverTheAnswersOrder) {
  Script s;
  s.answers["select node_name,sum(num_files),sum(physical_mb),type from occupancy where node_name in (" + kDS +
            ")group by node_name,type"] =
      rows_text({{"N1", "100", "1000.50", "Bkup"}, {"N2", "7", "70.00", "Bkup"}, {"N1", "20", "200.25", "Arch"},
                 {"N1", "5", "9.00", "SpMg"}, {"N3", "1", "2.00", "SpMg"}});
  WorkTable g;
  EXPECT_EQ(getgriddata(s.ctx(), 2, g, "", ""), 3);
  // Columns are node, backup files and MB, archive files and MB, then the totals. N1 gives 100 +
  // 20 = 120 files; its SpMg row with 5 files is left out. The MB add up to 1200.75 and show as
  // 1200, cut and not rounded. N3 has only an SpMg row and still gets a line, with zero totals.
  EXPECT_EQ(grid_cells(g), (Cells{{"N1", "100", "1000.50", "20", "200.25", "120", "1200"},
                                  {"N2", "7", "70.00", "", "", "7", "70"},
                                  {"N3", "", "", "", "", "0", "0"}}));
  Script none;
  WorkTable e;
  // An empty answer returns 0 but leaves one blank row of the full width. data_rows in the
  // renderer takes a single row with an empty first cell as no data.
  EXPECT_EQ(getgriddata(none.ctx(), 2, e, "", ""), 0);
  EXPECT_EQ(e.row_count(), 1);
  EXPECT_EQ(e.col_count(), 7);
}

TEST(GridData, DiskStatusSumsEachFileSpaceOnceAndTagsTheSumRows) {
  Script s;
  const std::string sel =
      "select o.node_name,p.domain_name,o.filespace_name,capacity,pct_util,physical_mb,o.stgpool_name from occupancy o, "
      "filespaces f, nodes p where o.node_name=p.node_name and o.node_name=f.node_name and "
      "o.filespace_name=f.filespace_name  and o.node_name in (" + kDS + ")";
  // Out of order: N2 between two rows of N1, and /data's two pools apart.
  s.answers[sel] = rows_text({{"N1", "D1", "/data", "1000.0", "40.0", "300.00", "DISK"},
                              {"N2", "D2", "C:", "0.0", "0.0", "5.00", "DISK"},
                              {"N1", "D1", "/home", "200.0", "50.0", "50.00", "DISK"},
                              {"N1", "D1", "/data", "1000.0", "40.0", "100.00", "TAPE"}});
  WorkTable g;
  getgriddata(s.ctx(), 10, g, "", "");
  // Column 5 is the free space: 1000 at 40 percent used leaves 600. Column 6 is the stored MB as a
  // share of the used space: 300 of 400 is 75, 100 of 400 is 25. The sum row counts the capacity
  // of /data once although it has two pools, 1000 + 200 = 1200, but adds the MB of every pool, 300
  // + 100 + 50 = 450. With zero capacity the share stays blank, as there is nothing to divide by.
  EXPECT_EQ(grid_cells(g), (Cells{{"N1", "D1", "/data", "1000.0", "40.0", "600", "75", "300.00", "DISK"},
                                  {"N1", "D1", "/data", "1000.0", "40.0", "600", "25", "100.00", "TAPE"},
                                  {"N1", "D1", "/home", "200.0", "50.0", "100", "50", "50.00", "DISK"},
                                  {"Sum - N1", "D1", "", "1200.0", "", "700", "", "450.00", ""},
                                  {"N2", "D2", "C:", "0.0", "0.0", "0", "", "5.00", "DISK"},
                                  {"Sum - N2", "D2", "", "0.0", "", "0", "", "5.00", ""}}));
  // The sum rows carry the yellow tag in all nine columns, and the other rows carry none; rfind
  // from position 0 is a test for the prefix.
  for (int r = 0; r < g.row_count(); ++r)
    for (int c = 0; c < 9; ++c)
      EXPECT_EQ(g.object(c, r), g.cell(0, r).rfind("Sum - ", 0) == 0 ? kTagYellow : 0) << r << "," << c;
}

TEST(GridData, BuildersThatReshapeTheirAnswers) {
  Script s;
  // File names of ANE4987 between the first and the last quote, hostile ones included.
  s.answers["q act begind=-1 msgno=4987 or=cl nodename=N1"] = rows_text(
      {{"12/15/2026 01:00:00", "ANE4987E Error processing '/home/a/it's <b>&x.txt': the object is in use"},
       {"12/15/2026 01:00:01", "ANE4987E no quotes here"}});
  WorkTable g;
  EXPECT_EQ(getgriddata(s.ctx(), 11, g, "N1", ""), 2);
  // Cutting at the last quote keeps the apostrophe inside the name. Markup characters stay raw in
  // the table, since escaping belongs to the renderer. The message without quotes keeps its row
  // with an empty cell, hence the count of 2.
  EXPECT_EQ(grid_cells(g), (Cells{{"/home/a/it's <b>&x.txt"}, {""}}));

  const std::string vm =
      "select f.filespace_name,f.node_name,backup_end,backup_end,f.filespace_id,o.physical_mb,o.logical_mb,o.reporting_mb "
      "from filespaces f,occupancy o where ";
  const std::string join = " and f.filespace_name=o.filespace_name and f.node_name=o.node_name and f.node_name in (" + kDS + ")";
  s.answers[vm + "f.filespace_type='API:TSMVM'" + join] = rows_text({{"\\VMFULL-web01", "N1", "t", "t", "3", "1", "2", "3"}});
  s.answers[vm + "f.filespace_name like '%Hyper-V%'" + join] =
      rows_text({{"Hyper-V\\{1234}\\sql02\\disk0", "n2", "t", "t", "4", "1", "2", "3"}});
  WorkTable v;
  EXPECT_EQ(getgriddata(s.ctx(), 13, v, "", ""), 2);
  // The two answers are joined, VMWare first, and a ninth column names the source. The VM name is
  // what follows the VMFULL- prefix, or for Hyper-V the third part of the backslash path.
  EXPECT_EQ(grid_cells(v), (Cells{{"web01", "N1", "t", "t", "3", "1", "2", "3", "VMWare"},
                                  {"sql02", "n2", "t", "t", "4", "1", "2", "3", "Hyper-V"}}));

  s.answers["select schedule_name,sub_entity,start_time,end_time,successful,activity,activity_type,bytes,entity from "
            "summary_extended where activity_details='VMware' and entity in (" + kDS +
            ") and end_time>(current_timestamp-1 day)"] =
      rows_text({{"VMDAILY", "vm1", "a", "b", "YES", "BACKUP", "Full", "10", "N1"},
                 {"", "vm2", "a", "b", "YES", "BACKUP", "Incr", "20", "N1"}});
  WorkTable st;
  getgriddata(s.ctx(), 14, st, "", "");
  // The second row came with an empty schedule name and takes over the one above it.
  EXPECT_EQ(st.cell(0, 1), "VMDAILY");

  s.answers["select node_name,domain_name,platform_name,client_os_level,compression,lastacc_time,option_set,"
            "max_mp_allowed,locked,client_version,client_release,client_level,client_sublevel from nodes where "
            "node_name in (" + kDS + ") order by node_name"] =
      rows_text({{"N1", "D1", "Linux", "5.10", "No", "t", "", "1", "No", "8", "1", "20", "0"}});
  WorkTable o;
  getgriddata(s.ctx(), 3, o, "", "");
  // Thirteen columns are selected; the last four, version to sublevel, are joined with dots into
  // one, which leaves ten.
  EXPECT_EQ(o.col_count(), 10);
  EXPECT_EQ(o.cell(9, 0), "8.1.20.0");
}

TEST(GridData, AdministratorBuilders) {
  Script s;
  s.answers["select process_num,process,start_time,status from processes"] = rows_text(
      {{"Volume VOL1 (storage pool X)"},
       {"12", "Space Reclamation", "2026-12-16 09:00:00.000000", "Offsite Volume(s) (storage pool COPY),"},
       {"  Moved Files: 10, Moved Bytes: 2,048,"},
       {"  Unreadable Files: 0"},
       {"13", "Migration", "2026-12-16 09:10:00.000000", "Idle"}});
  WorkTable p;
  getgriddata(s.ctx(PortalKind::Admin), 28, p, "", "");
  // A process's status can run over several reply rows. The one-cell rows are trimmed and added to
  // the process before them, with a blank after each piece, which is why "Idle " ends in one. The
  // Volume row comes before any process and is dropped. The start time loses its fraction of a
  // second.
  EXPECT_EQ(grid_cells(p), (Cells{{"12", "Space Reclamation", "2026-12-16 09:00:00",
                                   "Offsite Volume(s) (storage pool COPY), Moved Files: 10, Moved Bytes: 2,048, Unreadable Files: 0 "},
                                  {"13", "Migration", "2026-12-16 09:10:00", "Idle "}}));

  s.answers["select devclass_name,devtype,format,access_strategy,shared,stgpool_count,capacity,mountlimit,mountwait,"
            "mountretention,library_name,directory,servername from devclasses"] =
      rows_text({{"LTO", "LTO", "DRIVE", "Sequential", "No", "1", "0", "2", "60", "1", "LIB1", "", ""},
                 {"FILE", "FILE", "DRIVE", "Sequential", "No", "1", "0", "2", "60", "1", "", "/tsm/file", ""},
                 {"SRV", "SERVER", "", "", "", "1", "0", "2", "60", "1", "", "", "TSM2"}});
  WorkTable d;
  getgriddata(s.ctx(PortalKind::Admin), 24, d, "", "");
  // Library, directory and server name share one column that shows whichever is filled, so
  // thirteen selected columns become eleven.
  EXPECT_EQ(d.col_count(), 11);
  EXPECT_EQ(d.cell(10, 0) + "|" + d.cell(10, 1) + "|" + d.cell(10, 2), "LIB1|/tsm/file|TSM2");

  s.answers["select number,start_time,end_time,end_time-start_time,entity,successful,bytes,activity,mediaw from summary "
            "where start_time>(current_timestamp-1 day) and activity is not NULL and activity<>'TAPE MOUNT' and commmeth is NULL"] =
      rows_text({{"7", "2026-12-16 08:00:00.000000", "2026-12-16 10:30:00.000000", "x", "POOL", "YES", "5000", "MIGRATION", "0"},
                 {"8", "2026-12-16 08:00:00.000000", "2026-12-16 08:00:00.000000", "x", "", "YES", "10", "EXPIRATION", "0"}});
  WorkTable ps;
  getgriddata(s.ctx(PortalKind::Admin), 14, ps, "", "");
  EXPECT_EQ(ps.cell(4, 0), "MIGRATION   POOL");
  // Worked out from the start and end times; the select's own difference is "x" here and can't be
  // the source.
  EXPECT_EQ(ps.cell(3, 0), "02:30");
  // Bytes per hour: 5000 in two and a half hours.
  EXPECT_EQ(ps.cell(7, 0), "2000");
  // Start and end are equal, so the rate is set to 0 instead of dividing by a zero duration.
  EXPECT_EQ(ps.cell(7, 1), "0");

  s.answers["q ev * t=a begint=now endd=today begind=-1 f=d"] =
      rows_text({{"BACKUP_DB", "a", "b", "c", "Pending", "", ""}, {"EXPIRE", "a", "b", "c", "Completed", "0", ""}});
  WorkTable ae;
  getgriddata(s.ctx(PortalKind::Admin), 23, ae, "", "");
  // The administrator's Pending is tagged, unlike the customer's above, and the status is in
  // column 4 because this reply has fewer columns before it.
  EXPECT_EQ(ae.object(4, 0), kTagBlue);
  EXPECT_EQ(ae.object(4, 1), kTagGreen);

  s.answers["O/Y"] = "2026-12-15 07:00:00\xA4" "rep_20261215.htm\r\n2026-12-16 07:00:00\xA4" "rep_20261216.htm\r\n";
  // The literal is split because a hex escape takes in every hex digit that follows, and the c of
  // "cons" is one.
  s.answers["O/X"] = "2026-12-16 07:05:00\xA4" "cons_20261216.htm\r\n";
  WorkTable l;
  // The size is fixed: 40 rows are returned although only three reports were scripted.
  EXPECT_EQ(getgriddata(s.ctx(PortalKind::Admin), 30, l, "", ""), 40);
  EXPECT_EQ(l.row_count(), 40);
  EXPECT_EQ(l.col_count(), 4);
  // The two lists are paired by position, not by date: the first server report stands beside a
  // consolidated one from the following day.
  EXPECT_EQ(grid_cells(l)[0], (std::vector<std::string>{"2026-12-15 07:00:00", "2026-12-16 07:05:00", "rep_20261215.htm",
                                                        "cons_20261216.htm"}));
  EXPECT_EQ(l.cell(2, 1), "rep_20261216.htm");
  EXPECT_EQ(l.cell(1, 1), "");
}

TEST(GridData, ThirtyDayGridsKeepOnlyTheCustomersNodes) {
  Script s;
  Cells ev{{""}};
  for (int d = 1; d <= 30; ++d) ev[0].push_back(std::to_string(d));
  // One reply row of 31 cells: the key, day 1, 28 empty days and day 30.
  auto row = [](const std::string& key, const std::string& first, const std::string& last) {
    std::vector<std::string> r{key, first};
    for (int d = 2; d < 30; ++d) r.push_back("");
    r.push_back(last);
    return r;
  };
  ev.push_back(row("DAILY N1", "C", "F"));
  ev.push_back(row("DAILY OTHER", "C", "C"));
  ev.push_back(row("WEEKLY N2", "", "P"));  // the session's "n2" without regard to case
  // Without a blank the key can't be split into schedule and node, so no session node matches and
  // the customer doesn't see the row.
  ev.push_back(row("NOBLANK", "C", "C"));
  s.answers["N/A"] = rows_text(ev);
  WorkTable g;
  // The day heading plus DAILY N1 and WEEKLY N2.
  EXPECT_EQ(buildevgrid30(s.ctx(), g), 3);
  EXPECT_EQ(g.col_count(), 32);
  EXPECT_EQ(g.cell(2, 0), "1");
  EXPECT_EQ(g.cell(31, 0), "30");
  // The key is split over two columns, which moves day 1 to column 2 and day 30 to column 31. A
  // day without an event holds one blank, not an empty text.
  EXPECT_EQ(g.cell(0, 1) + "|" + g.cell(1, 1) + "|" + g.cell(2, 1) + "|" + g.cell(3, 1) + "|" + g.cell(31, 1), "DAILY|N1|C| |F");
  EXPECT_EQ(g.cell(0, 2) + "|" + g.cell(1, 2) + "|" + g.cell(2, 2) + "|" + g.cell(31, 2), "WEEKLY|N2| |P");
  WorkTable all;
  // The administrator gets the heading and all four rows, the one without a node included.
  EXPECT_EQ(buildevgrid30(s.ctx(PortalKind::Admin), all), 5);

  Cells vm{ev[0]};
  // The VM reply ends with a node column, so the heading needs a cell there too, making 32 in all.
  vm[0].push_back("");
  auto vmrow = [](const std::string& name, const std::string& node) {
    std::vector<std::string> r{name};
    for (int d = 1; d <= 30; ++d) r.push_back(d % 2 ? "1" : "");
    // The node comes last; it decides whether the customer sees the row and is then cut off,
    // leaving 31 columns.
    r.push_back(node);
    return r;
  };
  vm.push_back(vmrow("web01", "N1"));
  vm.push_back(vmrow("theirs", "OTHER"));
  vm.push_back(vmrow("sql02", "N2"));
  s.answers["N/B"] = rows_text(vm);
  WorkTable v;
  EXPECT_EQ(buildvmevgrid30(s.ctx(), v), 3);
  EXPECT_EQ(v.col_count(), 31);
  EXPECT_EQ(v.cell(0, 1) + "|" + v.cell(0, 2), "web01|sql02");
  EXPECT_EQ(v.cell(1, 1), "1");
  EXPECT_EQ(v.cell(31, 1), "");  // the node column is not shown
}

}  // namespace
}  // namespace qorv::portals
