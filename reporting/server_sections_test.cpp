// The server sections on a table of answers: the database and log alarms by level and threshold
// (divisions by zero give no line), the offline volume copies and the administrative schedules.
#include "reporting/server_sections.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/text/row_text.h"
#include "reporting/answer_rows.h"
#include "reporting/report_builder.h"
#include "reporting/reporting_test_fixture.h"
#include "reporting/section_table.h"
#include "reporting/select_catalogue.h"

namespace qorv::reporting {
namespace {

class ServerSections : public ReportTest {
 protected:
  // Runs the four alarm sections afresh and returns their lines in call order. The sections read
  // c->snap, so the fixture's snapshot has to be copied in after a test changes it, and the list
  // is emptied so that one case does not show the lines of the last.
  std::string alarms() {
    c->snap = snap;
    c->mainlist.clear();
    section_last_db_backup(*c);
    section_db_usage(*c);
    section_db_cache_hit(*c);
    section_log_usage(*c);
    return joined(c->mainlist);
  }
};

struct AlarmCase {
  int level;
  // Columns within a row are parted by tabs, in the order the select names them.
  std::vector<std::string> pages, space, cache, logpct, logspace;  // one answer row each, or none
  std::string want;
};

TEST_F(ServerSections, DatabaseAndLogAlarmsByLevelAndThreshold) {
  const std::string r = "<br><DIV class=paraheaderr>";
  // The limits come from the fixture: 90 percent for database and log usage, 95 for the cache hit.
  // Among the new database cases, 55 MB free of 1000 is 94.5 and prints as 95, and 45 free is 95.5
  // and prints as 96. The large log totals do not fit in 32 bits; a hundredth of 8589934592000 is
  // 85899345920, which makes the two used values exactly 90 (no alarm) and 97.
  const AlarmCase cases[] = {
      // Old database: pages, cache hit and the highest log percent.
      {550, {"1000\t950"}, {}, {"93.4"}, {"91.6"}, {},
       r + "Database usage is 95 %</DIV>\n" + r + "Database cache hit percent is 93 %</DIV>\n" + r +
           "Log usage has been higher than  91 %</DIV>\n"},
      {550, {"1000\t900"}, {}, {"95.0"}, {"90.0"}, {}, ""},  // at the thresholds: no alarm
      {550, {"0\t950"}, {}, {}, {}, {}, ""},                 // no usable pages: no figure
      // New database: megabytes; the log in 64-bit whole percents.
      {810, {}, {"1000\t50"}, {}, {}, {"1000\t950"}, r + "Database usage is 95 %</DIV>\n" + r +
                                                           "Log usage has been higher than  95 %</DIV>\n"},
      {810, {}, {"1000\t55"}, {}, {}, {"8589934592000\t7730941132800"}, r + "Database usage is 95 %</DIV>\n"},
      {810, {}, {"1000\t45"}, {}, {}, {"8589934592000\t8332236554240"}, r + "Database usage is 96 %</DIV>\n" + r +
                                                                          "Log usage has been higher than  97 %</DIV>\n"},
      {810, {}, {"0\t0"}, {}, {}, {"99\t99"}, ""},  // no database total, a log under 100 MB: no crash
      {810, {}, {"oops\t0"}, {}, {}, {"x\ty"}, ""},      // unreadable totals
      // Levels outside both kinds of database: no database or log check at all.
      {605, {"1000\t1000"}, {"1000\t0"}, {"1"}, {"99"}, {"1000\t1000"}, ""},
      {995, {"1000\t1000"}, {"1000\t0"}, {"1"}, {"99"}, {"1000\t1000"}, ""},
  };
  for (const auto& k : cases) {
    snap.server.tsmvers = k.level;
    answers.clear();
    // All five selects are given their answers whatever the level. At 605 and 995 the rows would
    // raise alarms if they were asked for, so an empty result there shows that the gate held.
    answers["select usable_pages,used_pages from db"] = tabbed(k.pages);
    answers["select tot_file_system_mb,free_space_mb from db"] = tabbed(k.space);
    answers["select cache_hit_pct from db"] = tabbed(k.cache);
    answers["select max_pct_utilized from log"] = tabbed(k.logpct);
    answers["select total_Space_mb,used_space_mb from log"] = tabbed(k.logspace);
    EXPECT_EQ(alarms(), k.want) << "level " << k.level << " " << (k.pages.empty() ? "" : k.pages[0]) << " "
                                << (k.space.empty() ? "" : k.space[0]);
  }
}

TEST_F(ServerSections, LastDatabaseBackupLineLosesTheFraction) {
  answers[last_db_backup_select()] = tabbed({"2026-12-13 10:25:00.000000"});
  // The second newline is the empty line that the section adds after its alarm.
  EXPECT_EQ(alarms(), "<br><DIV class=paraheaderr>Last database backup was more than 24 hours ago : 2026-12-13 "
                      "10:25:00</DIV>\n\n");
}

TEST_F(ServerSections, EachOfflineCopyIsARowWithTheParityOfItsVolume) {
  snap.server.tsmvers = 550;
  c->snap = snap;
  SelectContext x = select_context(*c);
  // The first volume has two offline copies, which must both come out as tabodd, and the second
  // has one, which is tabeven. The statuses differ in case and spelling, one name needs escaping,
  // and the empty copies of the second volume must give no row.
  answers[offline_db_volumes_select(x)] = tabbed({"/db/a1\tOnline\t/db/a2\tOFFLINE\t/db/a<3>\toffline",
                                                  "/db/b1\tOff-line\t\t\t\t"});
  answers[offline_log_volumes_select(x)] = tabbed({"/log/1\tOnline\t/log/2\tOffline\t\t"});
  section_offline_db_volumes(*c);
  section_offline_log_volumes(*c);
  const std::string page = joined(c->mainlist);
  EXPECT_NE(page.find("The following database volumes are offline :</DIV>"), std::string::npos);
  EXPECT_NE(page.find("offline :</DIV><div id=\"1\" name=\"togsection\"><table cellSpacing=\"0\" cellPadding=\"3\" "
                      "bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">\n"
                      "<tr><td class=tabodd>/db/a2</td></tr>\n<tr><td class=tabodd>/db/a&lt;3&gt;</td></tr>\n"
                      "<tr><td class=tabeven>/db/b1</td></tr>\n</table></DIV>\n"),
            std::string::npos)
      << page;
  // The id is 2 although this is section 4: it counts the headers written so far in this context,
  // not the section number.
  EXPECT_NE(page.find("The following log volumes are offline :</DIV><div id=\"2\" name=\"togsection\"><table "
                      "cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">\n"
                      "<tr><td class=tabodd>/log/2</td></tr>\n</table></DIV>\n"),
            std::string::npos)
      << page;
  // A new database has no volume tables to ask.
  snap.server.tsmvers = 810;
  // Forgets the queries of the first half, so that the check below sees only what level 810 sends.
  // It looks at the queries and not the page, since an unanswered query would leave the page empty
  // as well.
  queries.clear();
  c->snap = snap;
  section_offline_db_volumes(*c);
  section_offline_log_volumes(*c);
  EXPECT_TRUE(queries.empty());
}

TEST_F(ServerSections, AdministrativeSchedulesAreNeverFilteredAndStayInTheFullReport) {
  // The filter pattern and the group's node both match the schedule name BACKUP_DB on purpose. The
  // row must survive the filter and still stay out of the group's sub-report.
  testing::write_all(dir / "SRV1" / "nodefilter.txt", "BACKUP*\r\n");
  group("Alpha", "", {"BACKUP_DB"});
  // Definition 1 takes section 5, the administrative schedules, and definition 2 takes only
  // section 6, so the rows are expected in the first list and not in the second.
  define(1, {5});
  define(2, {6});
  answers[admin_events_command()] = {
      core::row_line({"2026-12-15 10:00:00", "2026-12-15 10:00:05", "BACKUP_DB", "Failed"}),
      core::row_line({"2026-12-15 12:00:00", "", "RECLAIM<T>", "Missed"})};
  // Goes through the whole report and not the section alone, so that node filter, groups and
  // definitions all take part.
  ASSERT_TRUE(builddailyrep(*c, 0));
  // The second time of each answer row does not appear, and the status picks the cell's class:
  // Failed gives taberror, Missed gives tabwarn.
  const std::string rows = "<tr><td class=tabodd>2026-12-15 10:00:00</td><td class=tabodd>BACKUP_DB</td><td "
                           "class=taberror>Failed</td></tr>\n<tr><td class=tabeven>2026-12-15 12:00:00</td><td "
                           "class=tabeven>RECLAIM&lt;T&gt;</td><td class=tabwarn>Missed</td></tr>\n";
  EXPECT_NE(joined(c->mainlist).find("The following administrative schedules have not completed :"), std::string::npos);
  EXPECT_NE(joined(c->mainlist).find(rows), std::string::npos) << joined(c->mainlist);
  EXPECT_NE(joined(c->deflists[1]).find(rows), std::string::npos);
  EXPECT_EQ(joined(c->deflists[2]).find("administrative"), std::string::npos);
  EXPECT_EQ(joined(c->subreps[0]).find("administrative"), std::string::npos);
}

}  // namespace
}  // namespace qorv::reporting
