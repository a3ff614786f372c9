// The shared HTML blocks: status cells, day colours, section openings, history bars, note rows.
#include "reporting/report_blocks.h"

#include <gtest/gtest.h>

#include "reporting/report_routing.h"
#include "reporting/reporting_test_fixture.h"

namespace qorv::reporting {
namespace {

// A recognised letter wins over the row's odd or even class, as "Failed" in row 3 shows. Without
// one the row decides: "Restarted" in row 1 is tabeven and the lower-case "c" in row 2 is tabodd.
// The letters belong to their kind, so "Completed" has no class of its own under kind 'A'.
TEST(ReportBlocks, StatusCellsTakeTheirClassFromTheFirstCharacter) {
  struct Case {
    char kind;
    std::string value;
    int row;
    std::string cell;
  } cases[] = {
      {'B', "Completed", 0, "</td><td class=tabok>Completed"},
      {'B', "Failed", 3, "</td><td class=taberror>Failed"},
      {'B', "Missed", 0, "</td><td class=tabwarn>Missed"},
      {'B', "Pending", 0, "</td><td class=tabsev>Pending"},
      {'B', "Started", 0, "</td><td class=tabsev>Started"},
      {'B', "Restarted", 1, "</td><td class=tabeven>Restarted"},
      {'B', "", 2, "</td><td class=tabodd>"},
      {'B', "c", 2, "</td><td class=tabodd>c"},  // case counts
      {'A', "No", 0, "</td><td class=taberror1>No"},
      {'A', "Yes", 0, "</td><td class=tabok1>Yes"},
      {'A', "Completed", 1, "</td><td class=tabeven>Completed"},
      {'B', "F<b>", 0, "</td><td class=taberror>F&lt;b&gt;"},
  };
  for (const auto& k : cases) EXPECT_EQ(getcellclass(k.kind, k.value, k.row), k.cell) << k.kind << k.value;
}

TEST(ReportBlocks, DayColours) {
  // The blank matters to the history bars, which put one in place of an empty cell; like the
  // unknown 'X' it must come out white.
  const std::pair<char, const char*> cases[] = {{'C', "00FF00"}, {'F', "FF0000"}, {'I', "0000FF"}, {'P', "0000FF"},
                                                {'S', "0000FF"}, {'M', "FFFF00"}, {' ', "FFFFFF"}, {'X', "FFFFFF"}};
  for (auto [l, col] : cases) EXPECT_EQ(getcolor(l), col) << l;
}

class Blocks : public ReportTest {};

TEST_F(Blocks, SectionIdsCountOnAndInlineMailsDropTheButtons) {
  c->snap = snap;
  c->sectionno = 1;
  EXPECT_EQ(sectionheader(*c, "T1"),
            "<DIV class=parahead><button class=but onclick=\"toggle('1');\"> Show/hide </button>    T1</DIV>"
            "<div id=\"1\" name=\"togsection\"><table cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" "
            "border=\"1\" width=\"100%\">");
  c->snap.settings.report_mail_inline() = 1;
  EXPECT_EQ(sectionheader(*c, "T2"),
            "<DIV class=parahead>T2</DIV><div id=\"2\" name=\"togsection\"><table cellSpacing=\"0\" cellPadding=\"3\" "
            "bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">");
  // Both headers took a number, the inline one too, so the counter went from 1 to 3.
  EXPECT_EQ(c->sectionno, 3);
  EXPECT_EQ(column_titles({"Node", "RC"}), "<tr><td class=tabhead>Node</td><td class=tabhead>RC</td></tr>");
  // The middle cell brings its own "</td>", so data_row must not add a second boundary before it.
  EXPECT_EQ(data_row({"a", getcellclass('B', "Failed", 1), "b"}, 1),
            "<tr><td class=tabeven>a</td><td class=taberror>Failed</td><td class=tabeven>b</td></tr>");
}

// Row 0 of the grid: the days 1..30 of the columns (today the 15th, so yesterday is the 14th in
// column 30); row 1 the event "DAILY NODE1" with a status letter per day, some cells empty.
std::vector<std::string> history_file(const std::vector<int>& days) {
  // The corner cell is empty and the row name is lower case, so a lookup of "DAILY NODE1" succeeds
  // only if case is ignored.
  std::vector<std::string> cells0{""}, cells1{"daily node1"};
  for (int col = 1; col <= 30; ++col) {
    cells0.push_back(std::to_string(days[static_cast<size_t>(col - 1)]));
    cells1.push_back(col % 5 == 0 ? "" : col % 2 ? "C" : "F");
  }
  // Each cell ends with "\a" and the line with "\x06", the form in which load_history_grid gets
  // its rows.
  auto line = [](const std::vector<std::string>& v) {
    std::string s;
    for (auto& x : v) s += x + "\a";
    return s + "\x06";
  };
  return {line(cells0), line(cells1)};
}

// Spells the markup out again instead of using the code's constants, so a change to the bar's HTML
// shows up here. The event's own cell, with its red border, comes last.
std::string bar_of(const std::vector<std::string>& colours, const std::string& own) {
  std::string s = "<table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>";
  for (auto& col : colours) s += "\r\n<td bgcolor=\"#" + col + "\">&nbsp;</td>";
  return s + "\r\n<td bgcolor=\"#" + own + "\" bordercolor=\"#FF0000\" >&nbsp;</td>\r\n</tr></table>";
}

TEST_F(Blocks, ScheduleBarsWalkTheLastFifteenDays) {
  std::vector<int> days;
  // After the three changes below, columns 28, 29 and 30 hold days 12, 13 and 14, and day 15
  // appears nowhere. An event of today therefore meets no stop column and runs on to column 30.
  for (int col = 1; col <= 30; ++col) days.push_back(col <= 15 ? col + 15 : col - 15);  // 16..30, 1..15
  days[29] = 14;
  days[28] = 13;
  days[27] = 12;
  std::string text;
  for (auto& l : history_file(days)) text += l + "\r\n";
  testing::write_all(dir / "SRV1" / "evgrid1.dat", text);
  c->serverdir = dir.str() + "SRV1/";
  ASSERT_TRUE(load_history_grid(*c, "evgrid1.dat", nullptr));
  // Colour of column col by the file's pattern (every fifth cell empty, which draws white).
  auto colour = [](int col) -> std::string { return col % 5 == 0 ? "FFFFFF" : col % 2 ? "00FF00" : "FF0000"; };
  std::string bar;
  // An event of today: columns 17..30 (no column holds day 15), then the event's own cell.
  std::vector<std::string> want;
  // Fourteen history cells, which with the event's own cell make fifteen.
  for (int col = 17; col <= 30; ++col) want.push_back(colour(col));
  ASSERT_TRUE(getevgriddata(*c, "NODE1", "DAILY", "Failed", "2026-12-15 01:00:00", bar));
  EXPECT_EQ(bar, bar_of(want, "FF0000"));
  EXPECT_EQ(c->historygrid->cell(20, 1), " ");  // the empty cell is now a blank
  // An event of the 13th: columns 16 up to the column of day 13 (29), exclusive.
  want.clear();
  // Thirteen cells, 16 to 28: column 29 carries the event's own day, and the bordered cell stands
  // in for it.
  for (int col = 16; col < 29; ++col) want.push_back(colour(col));
  ASSERT_TRUE(getevgriddata(*c, "NODE1", "DAILY", "Missed", "2026-12-13 01:00:00", bar));
  EXPECT_EQ(bar, bar_of(want, "FFFF00"));
  // No row of the schedule and node: no bar.
  bar = "old";
  // The empty start time makes the event count as today's; the lookup then fails on the name, and
  // the text already in bar must survive.
  EXPECT_FALSE(getevgriddata(*c, "NODE2", "DAILY", "Failed", "", bar));
  EXPECT_EQ(bar, "old");
}

TEST_F(Blocks, VmBarsMarkTheDaysWithABackup) {
  std::string row = "VM1\a";
  // From column 16 on, the multiples of three hold "1": columns 18, 21, 24, 27 and 30, five
  // coloured cells out of fifteen.
  for (int col = 1; col <= 30; ++col) row += std::string(col >= 16 && col % 3 == 0 ? "1" : "") + "\a";
  // The title row has no day numbers, since the machine bar does not read them. The field "NODE"
  // follows the 30 day cells and lies past the last column drawn.
  testing::write_all(dir / "SRV1" / "vmevgrid1.dat", "\a\x06\r\n" + row + "NODE\a\x06\r\n");
  c->serverdir = dir.str() + "SRV1/";
  ASSERT_TRUE(load_history_grid(*c, "vmevgrid1.dat", nullptr));
  std::string bar;
  getvmevgriddata(*c, "vm1", bar);
  std::string want = "<table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>";
  for (int col = 16; col <= 30; ++col) want += std::string("\r\n<td bgcolor=\"#") + (col % 3 == 0 ? "00FF00" : "FFFFFF") + "\">&nbsp;</td>";
  EXPECT_EQ(bar, want + "\r\n</tr></table>");
  // Unlike the schedule bar, an unknown machine replaces the old text with a bar that has no
  // cells.
  getvmevgriddata(*c, "VM2", bar);
  EXPECT_EQ(bar, "<table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>\r\n</tr></table>");
}

TEST_F(Blocks, NoteRowsShowTheCommentWithoutItsStampAndEscaped) {
  snap.settings.report_node_notes() = 1;
  c->snap = snap;
  c->serverdir = dir.str() + "SRV1/";
  testing::write_all(dir / "SRV1" / "nc_Node1.txt", "a & b\r\n<script>alert(1)</script>\r\n$2026-12-01 10:00:00  ADMIN\r\n");
  testing::write_all(dir / "SRV1" / "NC_NODE2.TXT", "only line\r\n");
  // Both files must exist before this first call, because it scans the folder and later calls use
  // the stored list. The mixed-case file name must still match NODE1, and NODE3, which has no
  // file, must add nothing.
  addnotes(*c, 6, "NODE1", 1, 7, kSubRow);
  addnotes(*c, 6, "NODE2", 2, 3, kSubRow);
  addnotes(*c, 6, "NODE3", 0, 3, kSubRow);
  EXPECT_EQ(c->mainlist, (std::vector<std::string>{"<tr><td class=tabeven colspan=\"7\">a &amp; b",
                                                   "<BR>&lt;script&gt;alert(1)&lt;/script&gt;", "</td></tr>",
                                                   "<tr><td class=tabodd colspan=\"3\">only line", "</td></tr>"}));
  // Notes off: nothing.
  c->mainlist.clear();
  c->snap.settings.report_node_notes() = 0;
  // NODE1 is still in the stored list, so only the setting can keep its rows out.
  addnotes(*c, 6, "NODE1", 1, 7, kSubRow);
  EXPECT_TRUE(c->mainlist.empty());
}

}  // namespace
}  // namespace qorv::reporting
