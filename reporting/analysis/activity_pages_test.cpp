/*
 * Runs the three activity analyses on canned summary rows and checks the texts and coloured boxes
 * they draw. A test registers rows under a piece of the select's text, prints the analysis through
 * the fixture's page model, and then inspects the recorded drawing, the selects that were asked or
 * the trace file. The rows mix ordinary values with unreadable cells and durations of zero, so the
 * fallbacks of the number reading and of the rates are covered as well.
 */
#include "reporting/analysis/activity_pages.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "reporting/analysis/analysis_test_fixture.h"

namespace qorv::reporting {
namespace {

class ActivityPagesTest : public AnalysisTest {
 protected:
  // Prints f on a PDF of the recording engines.
  void page(std::function<void(PageModel&)> f) {
    FnSource src(std::move(f));
    pm.goprint(src);
  }
  // Gantt bars are drawn as rounded boxes, so counting those by colour tells which phases were
  // shown.
  int round_boxes(platform::WinColor c) { return boxes(c, platform::DrawOp::round_rect); }
  AnalysisEnv env = servers.env();
};

// The first process moves 105 x 60 = 6,300 MB in 105 minutes. Its 600 seconds of wait leave 6300 -
// 600 = 5700 active seconds, shown as 01:35:00. The second starts and ends at the same moment,
// which leaves no time to divide by.
TEST_F(ActivityPagesTest, ProcessAnalysisWithItsTable) {
  servers.answer("from summary", {{"2026-12-15 10:30:00.000000", "2026-12-15 12:15:00.000000", "MIGRATION",
                                   "DISKPOOL -> TAPEPOOL", "12", "YES", std::to_string(105LL * 60 * 1048576), "0", "0",
                                   "0", "600"},
                                  {"2026-12-15 11:00:00.000000", "2026-12-15 11:00:00.000000", "EXPIRATION", "", "13",
                                   "YES", "x", "0", "0", "0", "x"}});
  page([&](PageModel& p) { procanal_buildandprint(env, 0, 2, "1", p); });
  EXPECT_EQ(servers.asked.at(0), procanal_select(2));
  EXPECT_NE(servers.asked[0].find("start_time>(current_timestamp-2 day)"), std::string::npos);
  EXPECT_TRUE(drawn("SRVA : Process analysis"));
  EXPECT_TRUE(drawn("MIGRATION - DISKPOOL -> TAPEPOOL"));
  EXPECT_TRUE(drawn("01:45:00"));     // total time
  EXPECT_TRUE(drawn("00:10:00"));     // wait
  EXPECT_TRUE(drawn("01:35:00"));     // active
  EXPECT_TRUE(drawn("3.5 GB/hour"));  // 6,300 MB in 1.75 hours
  EXPECT_TRUE(drawn("?"));            // no time at all
  EXPECT_TRUE(drawn("Average data transfer per hour"));
  // The Gantt line: lime up to the wait, red for it.
  EXPECT_GE(round_boxes(0x00FF00), 1);
  EXPECT_GE(round_boxes(0x0000FF), 1);
}

// No rows are registered, so both analyses stop at their first check; the (A) in the trace tells
// it from the later check for an axis without length.
TEST_F(ActivityPagesTest, AnalysesWithoutRowsSaySo) {
  page([&](PageModel& p) {
    procanal_buildandprint(env, 1, 1, "", p);
    sesanal_buildandprint(env, 1, 1, "", p);
  });
  EXPECT_TRUE(drawn("SRVB : Process analysis, no data returned by ISP"));
  EXPECT_TRUE(drawn("SRVB : Session analysis, no data returned by ISP"));
  const std::string t = file("qorv_trace.txt");
  EXPECT_NE(t.find("121 procanal build exiting because no data is present (A)"), std::string::npos);
  EXPECT_NE(t.find("121 sesanal build exiting because no data is present (A)"), std::string::npos);
}

TEST_F(ActivityPagesTest, SessionAnalysisTableHasOneRowPerNode) {
  // idle, mediaw and bytes are shared by the session's processes.
  auto row = [](const char* s, const char* e, const char* node, const char* idle, const char* mediaw,
                const char* bytes, const char* processes) {
    // The fixed values fill columns 6 to 11, which the session analysis does not read.
    return std::vector<std::string>{s, e, node, idle, mediaw, bytes, "1", "DAILY", "0", "0", "0", "YES", processes};
  };
  // The NODEA rows stand together, as the select's ordering would deliver them. NODEB has "x" for
  // its numbers, which are read as 0, and its process count becomes 1.
  servers.answer("from summary", {row("2026-12-15 01:00:00", "2026-12-15 02:00:00", "NODEA", "200", "400",
                                      "1073741824", "4"),
                                  row("2026-12-15 03:00:00", "2026-12-15 03:01:00", "NODEA", "0", "0", "0", "1"),
                                  row("2026-12-15 01:30:00", "2026-12-15 01:31:00", "NODEB", "x", "x", "x", "x")});
  page([&](PageModel& p) { sesanal_buildandprint(env, 0, 3, "1", p); });
  EXPECT_EQ(servers.asked.at(0), sesanal_select(3));
  const auto t = texts();
  // The table's first row is the first node: nothing empty before it.
  auto table = std::find(t.begin(), t.end(), "Agg. rate");
  // Node names also label the Gantt chart, which is drawn earlier, so the search for them starts
  // at the last table header.
  ASSERT_NE(table, t.end());
  auto node_a = std::find(table, t.end(), "NODEA");
  auto node_b = std::find(table, t.end(), "NODEB");
  ASSERT_NE(node_a, t.end());
  ASSERT_NE(node_b, t.end());
  // NODEA: 2 sessions, 1 s + 3,660 s, idle 50, wait 100, 1,024 MB, 1,024 x 1,024 / 3,661 KB/s.
  const std::vector<std::string> want_a = {"NODEA", "2", "01:01:01", "00:00:50", "00:01:40", "00:58:31", "1024.0 MB",
                                           "286 KB/sec"};
  // Texts are compared in drawing order, so the eight cells of a row must follow one another
  // directly.
  for (size_t i = 0; i < want_a.size(); ++i) EXPECT_EQ(*(node_a + static_cast<long>(i)), want_a[i]) << i;
  EXPECT_EQ(*(node_a - 1), "Agg. rate");  // header right before the first row
  // One minute of session plus the starting second is 61 seconds.
  EXPECT_EQ(*(node_b + 2), "00:01:01");   // its total time also starts at one second
  EXPECT_TRUE(drawn("Number of sessions active in each 15 minute period"));
  EXPECT_GE(round_boxes(0x00FFFF), 1);  // idle in yellow
}

// The mounts last 150, 30 and 30 minutes, together 03:30. Within one hour at most 60 + 30 of the
// 120 drive minutes are mounted, 75 percent, so the bars stay in the lowest colour band.
TEST_F(ActivityPagesTest, DriveUsageOverSixtyDaysAndItsFigures) {
  servers.answer("count(*)", {{"2"}});
  servers.answer("TAPE MOUNT", {{"2026-12-15 01:00:00", "2026-12-15 03:30:00", "LIB1", "DR01 (/dev/rmt0)"},
                                {"2026-12-15 02:00:00", "2026-12-15 02:30:00", "LIB1", "DR02"},
                                {"2026-10-20 02:00:00", "2026-10-20 02:30:00", "LIB1", "DR02"}});
  page([&](PageModel& p) { drvusage_buildandprint(env, 0, 60, "", p); });
  EXPECT_EQ(servers.asked.at(0), "select count(*) from drives");
  EXPECT_TRUE(drawn("LIB1-DR01"));  // the device part of the drive name cut off
  EXPECT_TRUE(drawn("Total period : 60 days"));
  EXPECT_TRUE(drawn("Number of available drives : 2"));
  EXPECT_TRUE(drawn("Number of mounts : 3"));
  EXPECT_TRUE(drawn("Total time mounted (hh:mm) : 03:30"));
  // 210 minutes of 60 x 24 x 60 x 2 available: 210 div 1,728
  EXPECT_TRUE(drawn("Relative mount time : 0 percent"));
  EXPECT_GE(boxes(0x80FF80, platform::DrawOp::fill_rect) + boxes(0x80FF80), 1);
}

// Zero drives suppress the closing figures altogether, whereas three drives without mounts still
// print them with zeros.
TEST_F(ActivityPagesTest, DriveUsageWithoutDrivesOrMounts) {
  servers.answer("count(*)", {{"0"}});
  page([&](PageModel& p) { drvusage_buildandprint(env, 0, 1, "LIB9", p); });
  EXPECT_FALSE(drawn("Number of mounts : 0"));
  EXPECT_FALSE(drawn("Number of available drives : 0"));
  // Drops the answer of 0 drives before the one with 3 is registered for the same select.
  servers.answers.clear();
  servers.answer("count(*)", {{"3"}});
  page([&](PageModel& p) { drvusage_buildandprint(env, 0, 1, "LIB9", p); });
  EXPECT_TRUE(drawn("Number of mounts : 0"));
  EXPECT_TRUE(drawn("Total time mounted (hh:mm) : 00:00"));
}

}  // namespace
}  // namespace qorv::reporting
