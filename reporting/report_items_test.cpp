// The report items one by one on a fake server: the status cells and note rows of the base,
// the level gates of the selects, and the items whose rows are computed or joined.
#include <gtest/gtest.h>

#include "reporting/consolidated_test_fixture.h"
#include "reporting/item_selects.h"
#include "reporting/select_catalogue.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {
namespace {

// Runs single items against prepared answers, with SRV1 in slot 0. An item's store grows with each
// collection, so a test that collects the same item again clears it first unless it wants both
// sets of rows.
class ReportItems : public ConsolidatedTest {
 protected:
  ReportItems() { server(0, "SRV1"); }
  // Element 0 of the items is empty, so k is the item's own number.
  tdailyrepitem& item(int k) { return *report->items[static_cast<size_t>(k)]; }
};

TEST_F(ReportItems, StatusCellsAreDrawnByKindAndPlainTextsStayTexts) {
  // Item 07 stores its status typed; a schedule named like a marker is only a text.
  struct Case {
    // expect is a fragment searched for in the whole section. Two of them name the shade, which
    // depends on the row's place: S5 has index 4 and is tabodd, "#AYES" has index 5 and is
    // tabeven. A case inserted before them changes that.
    std::string schedule, status, expect;
  } cases[] = {
      {"S1", "Failed", "<td class=taberror>Failed"},
      {"S2", "Completed", "<td class=tabok>Completed"},
      {"S3", "Missed", "<td class=tabwarn>Missed"},
      {"S4", "In Progress", "<td class=tabsev>In Progress"},
      {"S5", "", "</td><td class=tabodd>#B</td>"},
      {"#AYES", "Failed", "<td class=tabeven>#AYES</td>"},
      {"<b>", "Failed", "&lt;b&gt;"},
  };
  std::vector<std::string> rows;
  // The second column, "x", is one that item 7 does not show.
  for (const Case& c : cases) rows.push_back("2026-12-15 01:00:00\tx\t" + c.schedule + "\t" + c.status);
  answer(0, admin_events_command(), rows);
  const std::string html = item_section(7, 0);
  for (const Case& c : cases) EXPECT_NE(html.find(c.expect), std::string::npos) << c.expect << "\n" << html;
  // tabok1 belongs to answer cells. It would appear here if the text "#AYES" were read as a marker
  // with the value YES.
  EXPECT_EQ(html.find("tabok1"), std::string::npos);
  // A status of 120 characters is cut at 99.
  answer(0, admin_events_command(), {"t\tx\tS\tF" + std::string(119, 'x')});
  // Collecting appends, so without this the seven rows above would stay in the section.
  item(7).clear();
  const std::string cut = item_section(7, 0);
  // One F and 98 x make 99 characters. The closing tags right after them show that the remaining
  // 21 are gone.
  EXPECT_NE(cut.find("<td class=taberror>F" + std::string(98, 'x') + "</td></tr>"), std::string::npos) << cut;
}

// The YES/NO column is an answer cell, coloured by its first letter. Values with neither letter,
// "maybe" and the empty one, fall back to the "#A" marker in the shade of their row.
TEST_F(ReportItems, AnswersOfTheNasSummary) {
  answer(0, item_nas_summary_select(SelectContext{810}),
         {"NAS1\tS\t2026-12-15 01:00:00.000000\t2026-12-15 02:00:00.000000\t5\tFULL\tNDMP\t2048\tYES\t1",
          "NAS2\tS\ts\te\t5\tFULL\tNDMP\t2048\tNO\t1", "NAS3\tS\ts\te\t5\tFULL\tNDMP\t2048\tmaybe\t1",
          "NAS4\tS\ts\te\t5\tFULL\tNDMP\t2048\t\t1"});
  const std::string html = item_section(30, 0);
  EXPECT_NE(html.find("<td class=tabok1>YES</td></tr>"), std::string::npos) << html;
  EXPECT_NE(html.find("<td class=taberror1>NO</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<td class=tabodd>#Amaybe</td></tr>"), std::string::npos);
  EXPECT_NE(html.find("<td class=tabeven>#A</td></tr>"), std::string::npos);
  // The closing tag straight after the seconds shows that the fraction .000000 was cut.
  EXPECT_NE(html.find("2026-12-15 01:00:00</td>"), std::string::npos);
  EXPECT_NE(html.find("01:05</td>"), std::string::npos);
}

TEST_F(ReportItems, NoteRowsSpanTheTableAndDropTheStampLine) {
  snap.settings.report_node_notes() = 1;
  // The file is spelled Node1 and the server answers NODE1, so the lookup has to ignore case. The
  // third line is the stamp, whose ADMIN must not reach the report.
  testing::write_all(dir / "SRV1" / "nc_Node1.txt", "a <x>\r\nb\r\n$2026-12-01 10:00:00  ADMIN\r\n");
  // A file of one line has no separate stamp line, so the line itself is shown.
  testing::write_all(dir / "SRV1" / "nc_NODE2.txt", "only\r\n");
  answer(0, item_clients_without_schedule_select(), {"NODE1\tSTANDARD\tAnna", "NODE2\tSTANDARD\t", "NODE3\tX\t"});
  const std::string html = item_section(14, 0);
  // The span of 4 is the server column and the three data columns of item 14. The tag in the note
  // comes out escaped.
  EXPECT_NE(html.find("<tr><td class=tabwarn colspan=\"4\">a &lt;x&gt;<BR>b</td></tr>\n"), std::string::npos) << html;
  EXPECT_NE(html.find("<tr><td class=tabwarn colspan=\"4\">only</td></tr>\n"), std::string::npos);
  EXPECT_EQ(html.find("ADMIN"), std::string::npos);
  // The files are still in the folder, so the missing note rows come from the flag alone.
  snap.settings.report_node_notes() = 0;
  item(14).clear();
  EXPECT_EQ(item_section(14, 0).find("tabwarn"), std::string::npos);
}

TEST_F(ReportItems, NodeFiltersDropTheirRowsButNotFailedProcesses) {
  report->unit.nodefilters[0] = {"LAB*", "*-OLD"};
  answer(0, failed_files_select(), {"LAB01\t3", "WEB-OLD\t4", "WEB01\t5"});
  answer(0, failed_processes_select(), {"17\t2026-12-15 01:00:00.000000\t2026-12-15 02:00:00.000000\tMIGRATION\tPOOL"});
  // "1*" would match the process number 17. Item 15 has no filter column, so its row must stay
  // although the pattern fits.
  report->unit.nodefilters[0].push_back("1*");
  const std::string files = item_section(11, 0);
  EXPECT_EQ(files.find("LAB01"), std::string::npos);
  EXPECT_EQ(files.find("WEB-OLD"), std::string::npos);
  EXPECT_NE(files.find("WEB01"), std::string::npos);
  EXPECT_NE(item_section(15, 0).find(">17</td>"), std::string::npos);
}

// Which selects each level sends, for the items with gates.
TEST_F(ReportItems, LevelGatesChooseTheSelects) {
  // The levels lie around the points where the selects change: 630 adds the replication select,
  // 631 the replication filter, 633 the VM selects, 640 the extended NAS summary and 713 the
  // decommission state. 550 is the one level here that uses the old database selects.
  struct Case {
    int level;
    bool old_db, decomm, repl_filter, replication, vm, nas_extended;
  } cases[] = {
      {550, true, false, false, false, false, false}, {629, false, false, false, false, false, false},
      {630, false, false, false, true, false, false}, {631, false, false, true, true, false, false},
      {633, false, false, true, true, true, false},   {640, false, false, true, true, true, true},
      {712, false, false, true, true, true, true},    {713, false, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    core::servarr().update([&](core::tservtable& t) { t[0].tsmvers = c.level; });
    // collectdata is called directly below, so the new level and the settings are copied into the
    // unit by hand.
    report->unit.servers = core::servarr().snapshot();
    report->unit.settings = snap.settings;
    // The list of sent selects has to start empty, or a select of the previous level would satisfy
    // a check of this one.
    sent.clear();
    for (int k = 1; k <= kItemCount; ++k) item(k).collectdata(0);
    // Same level and settings as the unit, so the select functions give the very text the items
    // should have sent. has compares whole texts.
    const SelectContext x{c.level, false, &snap.settings};
    const std::vector<std::string> q = sent_to(0);
    auto has = [&](const std::string& s) { return std::find(q.begin(), q.end(), s) != q.end(); };
    SCOPED_TRACE(c.level);
    EXPECT_EQ(has("select cache_hit_pct from db"), c.old_db);
    EXPECT_EQ(has("select usable_pages,used_pages from db"), c.old_db);
    EXPECT_EQ(has("select tot_file_system_mb,free_space_mb from db"), !c.old_db);
    const std::string fs = filespaces_without_backup_select(x);
    // This select goes out at each level. What changes is its text, checked by the two fragments
    // below.
    EXPECT_TRUE(has(fs));
    EXPECT_EQ(fs.find("decomm_state") != std::string::npos, c.decomm);
    EXPECT_EQ(fs.find("repl_mode<>'RECEIVE'") != std::string::npos, c.repl_filter);
    const std::string contact = clients_out_of_contact_select(x);
    EXPECT_TRUE(has(contact));
    EXPECT_EQ(contact.find("decomm_state") != std::string::npos, c.decomm);
    EXPECT_TRUE(has(item_clients_without_schedule_select()));
    // The level-dependent select must not go out where the replication filter applies, because the
    // item has a select of its own for this check.
    if (c.repl_filter) {
      EXPECT_FALSE(has(clients_without_schedule_select(x)));
    }
    EXPECT_EQ(has(item_filespaces_without_replication_select(x)), c.replication);
    EXPECT_EQ(has(failed_vm_select(x)), c.vm);
    EXPECT_EQ(has(*vm_summary_select(SelectContext{700})), c.vm);
    // The text for level 700 is the extended form. Below 640 the item sends another text, so this
    // one must be missing from the list.
    EXPECT_EQ(has(nas_summary_select(SelectContext{700})), c.nas_extended);
    EXPECT_TRUE(has(item_inactive_servers_select()));
  }
  const std::string repl = item_filespaces_without_replication_select(SelectContext{810, false, &snap.settings});
  // find and rfind give the same place when the text occurs no more than once.
  EXPECT_EQ(repl.find("repl_mode<>'RECEIVE'"), repl.rfind("repl_mode<>'RECEIVE'")) << "without the second filter";
  // Before 640 entity fills the places of the two extended columns, so bytes keeps its position in
  // the row.
  EXPECT_NE(item_nas_summary_select(SelectContext{639}).find("minute(end_time-start_time),entity,entity,bytes"),
            std::string::npos);
}

// A row needs more than the threshold. At 810 the database gives total and free space, so 1000 and
// 90 make 910 used, or 91 %. The log gives total and used, so 9100 of 10000 is 91 %. At 550 the
// database gives usable and used pages and the log a ready percentage. 905 of 1000 is 90.5, over
// the limit, and is shown as 91 %.
TEST_F(ReportItems, DatabaseAndLogUsageAtTheirThresholds) {
  snap.settings.db_use_percent() = 90;
  snap.settings.log_use_percent() = 90;
  struct Case {
    int level;
    std::string db, log;
    std::string db_row, log_row;  // empty: no row
  } cases[] = {
      {810, "1000\t100", "10000\t9000", "", ""},             // exactly 90: no rows
      {810, "1000\t90", "10000\t9100", "91 %", "91 %"},
      {810, "1000\t100", "50\t50", "", ""},                  // a log under 100 MB: no row, no crash
      {810, "0\t0", "0\t0", "", ""},
      {550, "0\t10", "95", "", "95 %"},                      // no usable pages: no row
      {550, "1000\t905", "90", "91 %", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.db + " " + c.log);
    core::servarr().update([&](core::tservtable& t) { t[0].tsmvers = c.level; });
    const SelectContext x{c.level};
    // Answers are tied to the text of the select, so they must be set with the select of the same
    // level.
    answer(0, db_usage_select(x), {c.db});
    answer(0, log_usage_select(x), {c.log});
    // The rows of the previous case would otherwise still be in the section and hide a missing row
    // or fake an extra one.
    item(2).clear();
    item(4).clear();
    const std::string db = item_section(2, 0), log = item_section(4, 0);
    // A section without rows is an empty string, so this one comparison covers both a missing and
    // an unwanted row.
    EXPECT_EQ(db.empty(), c.db_row.empty()) << db;
    EXPECT_EQ(log.empty(), c.log_row.empty()) << log;
    if (!c.db_row.empty()) {
      EXPECT_NE(db.find("Database usage is : </DIV>"), std::string::npos);
      EXPECT_NE(db.find(">" + c.db_row + "</td></tr>"), std::string::npos) << db;
    }
    if (!c.log_row.empty()) {
      EXPECT_NE(log.find(">" + c.log_row + "</td></tr>"), std::string::npos) << log;
    }
  }
}

TEST_F(ReportItems, ClientScheduleResultsAndTheirBars) {
  // Today the 15th: the grid's row 0 holds the days 1.. of the last month, yesterday last.
  std::string grid = "\a";
  // Columns 1 to 16 hold the days 15 to 30 and columns 17 to 30 the days 1 to 14, so column 30 is
  // yesterday.
  for (int col = 1; col <= 30; ++col) grid += std::to_string(col <= 16 ? col + 14 : col - 16) + "\a";
  grid += "\x06\r\nDAILY NODE1\a";
  // F in column 20 and nothing in column 21 give two neighbouring cells that can be told apart
  // from the completed days.
  for (int col = 1; col <= 30; ++col) grid += std::string(col == 20 ? "F" : col == 21 ? "" : "C") + "\a";
  grid += "\x06\r\n";
  testing::write_all(dir / "SRV1" / "evgrid1.dat", grid);
  answer(0, kClientEventsCommand,
         {"STANDARD\tDAILY\tNODE1\t2026-12-15 01:00:00\t2026-12-15 01:00:10\t2026-12-15 01:20:00\tFailed\t12",
          "STANDARD\tDAILY\tNODE2\t2026-12-15 01:00:00\t\t\tMissed\t",
          "STANDARD\tDAILY\tNODE3\t2026-12-15 01:00:00\tx\ty\tcOMPLETED\t0",
          "STANDARD\tDAILY\tNODE4\t2026-12-15 23:00:00\t\t\tFuture\t"});
  std::string html = item_section(8, 0);
  EXPECT_NE(html.find("The following client schedules have not completed :    <font color=\"#0000FF\">"),
            std::string::npos);
  // NODE3 is completed, whatever the case of the letters, and NODE4 is still in the future, so
  // neither belongs in a list of schedules that have not completed.
  EXPECT_EQ(html.find("NODE3"), std::string::npos);
  EXPECT_EQ(html.find("NODE4"), std::string::npos);
  // NODE1: columns 17 (day 1) to 30, then its own cell; column 20 failed, 21 empty.
  const size_t at = html.find(">NODE1<");
  ASSERT_NE(at, std::string::npos) << html;
  const std::string row1 = html.substr(at, html.find("</tr>\n", at) - at);
  // Each bar cell holds one &nbsp;, so counting the ampersands counts the cells: 14 days and the
  // current result.
  EXPECT_EQ(std::count(row1.begin(), row1.end(), '&'), 14 + 1) << row1;
  // The red cell is the F of column 20 and the white one the empty column 21.
  EXPECT_NE(row1.find("<td bgcolor=\"#FF0000\">&nbsp;</td>\r\n<td bgcolor=\"#FFFFFF\">"), std::string::npos) << row1;
  // The border colour marks the cell of the current result, which the day cells do not have.
  EXPECT_NE(row1.find("<td bgcolor=\"#FF0000\" bordercolor=\"#FF0000\" >"), std::string::npos);
  EXPECT_NE(row1.find("<td class=taberror>Failed</td>"), std::string::npos);
  // NODE2 has no grid row: only its own cell; not started and no result.
  const size_t at2 = html.find(">NODE2<");
  const std::string row2 = html.substr(at2, html.find("</tr>\n", at2) - at2);
  // The empty start time of NODE2 is written as "Not started" and its empty result as "None".
  EXPECT_NE(row2.find("Not started"), std::string::npos);
  EXPECT_NE(row2.find(">None<"), std::string::npos);
  EXPECT_NE(row2.find("<tr>\r\n<td bgcolor=\"#FFFF00\" bordercolor=\"#FF0000\" >&nbsp;</td>\r\n</tr></table>"),
            std::string::npos)
      << row2;
  // With this setting the completed NODE3 is listed too, while the future NODE4 is still left out.
  snap.settings.report_all_schedules() = 1;
  item(8).clear();
  html = item_section(8, 0);
  EXPECT_NE(html.find("All client schedule results :    "), std::string::npos);
  EXPECT_NE(html.find("NODE3"), std::string::npos);
  EXPECT_EQ(html.find("NODE4"), std::string::npos);
}

TEST_F(ReportItems, LibraryScratchShareComparesEveryLibrary) {
  snap.settings.lib_scratch_percent() = 5;
  answer(0, library_volumes_select(), {"LIBA\tLTO\t200", "LIBB\tLTO\t50", "LIBC\tLTO\t100"});
  // The rows are in another order than the volumes above, so the join cannot go by position. The
  // 3592 row has the right library but the wrong media type and must not count for the LTO row.
  answer(0, library_scratch_select(), {"LIBC\tLTO\t1", "LIBA\tLTO\t5", "LIBA\t3592\t40"});
  const std::string html = item_section(17, 0);
  EXPECT_NE(html.find("The following libraries have less than 5 percent scratch volumes left :"), std::string::npos);
  // 5 scratch volumes of 200 are 2.5 percent, under the limit of 5, and the share is shown as 2.
  EXPECT_NE(html.find(">LIBA</td><td class=tabodd>LTO</td><td class=tabodd>200</td><td class=tabodd>5</td><td "
                      "class=tabodd>2</td>"),
            std::string::npos)
      << html;
  EXPECT_EQ(html.find("LIBB"), std::string::npos);  // no scratch row: 100 percent
  EXPECT_NE(html.find(">LIBC<"), std::string::npos);
  // A z/OS server's answer stores nothing; a z/OS record asks nothing.
  item(17).clear();
  answer(0, library_volumes_select(), {"ANR2939E The command is not supported on this server platform."});
  EXPECT_EQ(item_section(17, 0), "");
  item(17).clear();
  core::servarr().update([](core::tservtable& t) { t[0].os390 = 1; });
  sent.clear();
  EXPECT_EQ(item_section(17, 0), "");
  // With the z/OS mark in the record the select is not even sent, whereas above the answer was
  // received and dropped.
  EXPECT_TRUE(sent.empty());
}

TEST_F(ReportItems, DevicesOfAZosServerStoreNothing) {
  for (const auto& q : {drives_offline_select(), paths_offline_select()})
    answer(0, q, {"ANR2939E The command is not supported on this server platform."});
  EXPECT_EQ(item_section(26, 0), "");
  EXPECT_EQ(item_section(27, 0), "");
  // The same server now gives a real row and it is stored, so it is the message in the answer that
  // decides.
  answer(0, drives_offline_select(), {"LIB1\tDRIVE3"});
  EXPECT_NE(item_section(26, 0).find(">DRIVE3</td></tr>"), std::string::npos);
}

TEST_F(ReportItems, PoolNamesAreQuotedInTheirScratchSelect) {
  snap.settings.pool_scratch_percent() = 90;
  answer(0, scratch_pools_select(), {"O'POOL\t10", "FREE\t10"});
  // The fake server answers the exact text, so the count of 9 arrives only if the quote in the
  // pool name was doubled.
  answer(0, "select count(*) from volumes where scratch='YES' and stgpool_name='O''POOL'", {"9"});
  answer(0, "select count(*) from volumes where scratch='YES' and stgpool_name='FREE'", {"8"});
  const std::string html = item_section(16, 0);
  // 9 of 10 is 90 percent and is listed, so this limit includes its own value. 8 of 10 is 80 and
  // is not.
  EXPECT_NE(html.find("<td class=tabodd>SRV1</td><td class=tabodd>O'POOL  (9 out of 10)</td></tr>"), std::string::npos)
      << html;
  EXPECT_EQ(html.find("FREE"), std::string::npos);
}

TEST_F(ReportItems, ClientActivityJoinsOnTheNodeAndTotalsTheShownServers) {
  server(1, "SRV2");
  answer(0, activity_nodes_select(), {"NODE1\tWinNT\tSTANDARD"});
  answer(0, activity_filespace_types_select(), {"NODE1\tNTFS"});
  // "NODE1 (PROXY)" has to find the platform and the filespace type of NODE1, so the join uses the
  // name before the suffix. LAB1 falls to the node filter below.
  answer(0, client_activity_select(),
         {"NODE1 (PROXY)\tBACKUP\t3145728\t10\t7\t1\t0\t0", "LAB1\tBACKUP\t1048576\t1\t1\t1\t0\t0"});
  answer(1, activity_nodes_select(), {"NODE9\tLinux\tLNX"});
  answer(1, client_activity_select(), {"NODE9\tARCHIVE\t10485760\t5\t100\t0\t0\t0"});
  report->unit.nodefilters[0] = {"LAB*"};
  // SRV2 is collected first, so its row has index 0 and the row of NODE1 index 1, which is why the
  // latter is expected as tabeven.
  item_section(29, 1, {1});
  const std::string both = item_section(29, 0, {0, 1});
  EXPECT_NE(both.find(">STANDARD</td><td class=tabeven>NODE1 (PROXY)</td><td class=tabeven>WinNT</td><td "
                      "class=tabeven>NTFS</td><td class=tabeven>BACKUP</td>"),
            std::string::npos)
      << both;
  EXPECT_EQ(both.find("LAB1"), std::string::npos);
  // 3 MB of NODE1 and 10 MB of NODE9 make 13.0 MB, and 7 and 100 make 107. The 1 MB of the
  // filtered LAB1 is not in the total.
  EXPECT_NE(both.find("Total</td><td class=tabwarn></td><td class=tabwarn></td><td class=tabwarn></td><td "
                      "class=tabwarn></td><td class=tabwarn></td><td class=tabwarn>13.0 MB</td><td class=tabwarn></td>"
                      "<td class=tabwarn>107</td><td class=tabwarn>1</td><td class=tabwarn></td></tr>"),
            std::string::npos)
      << both;
  // Only SRV1's rows.
  report->unit.repservers.fill(false);
  // Nothing is collected again: both servers' rows are still stored, and the total must follow the
  // servers chosen for writing.
  report->unit.repservers[0] = true;
  std::vector<std::string> lines;
  report->writeitem(29, lines, {0, 1});
  const std::string one = joined(lines);
  EXPECT_EQ(one.find("NODE9"), std::string::npos);
  EXPECT_NE(one.find("3.0 MB</td><td class=tabwarn></td><td class=tabwarn>7</td>"), std::string::npos)
      << one;
}

TEST_F(ReportItems, VmSummaryTakesAnEmptyScheduleOnlyFromTheSameServer) {
  server(1, "SRV2");
  const std::string q = *vm_summary_select(SelectContext{810});
  // VM0 has no row before it to take a schedule from and stays empty. VM2 takes NIGHT from VM1.
  answer(0, q, {"\tVM0\ts\te\t1\t1048576\tYES\tFULL\tDC1\t0", "NIGHT\tVM1\ts\te\t1\t1048576\tYES\tFULL\tDC1\t0",
                "\tVM2\ts\te\t1\t2097152\tNO\tINCR\tDC1\t0"});
  // VM3 comes after VM2 in the store but belongs to another server, so it must not take over
  // NIGHT.
  answer(1, q, {"\tVM3\ts\te\t1\t1048576\tYES\tFULL\tDC2\t0"});
  item_section(33, 0);
  const std::string html = item_section(33, 1, {0, 1});
  EXPECT_NE(html.find("<td class=tabodd>SRV1</td><td class=tabodd></td><td class=tabodd>VM0<"), std::string::npos) << html;
  EXPECT_NE(html.find("<td class=tabodd>SRV1</td><td class=tabodd>NIGHT</td><td class=tabodd>VM2<"), std::string::npos);
  EXPECT_NE(html.find("<td class=tabeven>SRV2</td><td class=tabeven></td><td class=tabeven>VM3<"), std::string::npos);
  // All four rows are counted. Their sizes of 1, 1, 2 and 1 MB give the 5.0 MB checked next.
  EXPECT_NE(html.find("Total</td><td class=tabwarn></td><td class=tabwarn>4</td>"), std::string::npos);
  EXPECT_NE(html.find("5.0 MB</td>"), std::string::npos);
  // With SRV1 switched off the rows stay stored, but the total counts the single row of SRV2.
  report->unit.repservers[0] = false;
  std::vector<std::string> lines;
  report->writeitem(33, lines, {0, 1});
  EXPECT_NE(joined(lines).find("Total</td><td class=tabwarn></td><td class=tabwarn>1</td>"), std::string::npos);
}

}  // namespace
}  // namespace qorv::reporting
