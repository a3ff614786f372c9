// The shared grid pages as HTML: column titles also without rows, cells by their display codes,
// tag and row colours, escaping, and the two 30-day histories with the schedule filter.
#include "portals/grid_render.h"

#include <gtest/gtest.h>

namespace qorv::portals {
namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

TEST(GridRender, GeneralGridTitlesCellsAndColours) {
  const tqrec& def = qrec(PortalKind::Customer)[10];  // Node disk status, 9 columns
  core::WorkTable empty;
  empty.set_col_count(1);  // an empty answer: one column, one empty row
  empty.set_row_count(1);
  const std::string e = render_gengrid(def, empty, nullptr);
  EXPECT_NE(e.find("<h2 class=\"title\">Node disk status</h2>"), std::string::npos);
  EXPECT_EQ(count_of(e, "<th>"), 9u);
  EXPECT_NE(e.find("<th>TSM space used</th>"), std::string::npos);
  EXPECT_EQ(count_of(e, "<tr class="), 0u);

  core::WorkTable g;
  g.set_col_count(9);
  g.set_row_count(3);
  g.set_cell(0, 0, "<script>alert(1)</script>");
  g.set_cell(2, 0, "C:\\It's \xA4");
  g.set_cell(3, 0, "2048.0");
  g.set_cell(0, 2, "Sum - N1");
  for (int c = 0; c < 9; ++c) g.set_object(c, 2, 2);
  const std::string h = render_gengrid(def, g, nullptr);
  EXPECT_EQ(h.find("<script>"), std::string::npos);
  EXPECT_NE(h.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(h.find("C:\\It&#39;s \xC2\xA4"), std::string::npos);  // UTF-8 out
  EXPECT_NE(h.find("<td> 2.0 GB</td>"), std::string::npos) << h;  // -3: MB with unit
  EXPECT_EQ(count_of(h, "<tr class=\"odd\">"), 2u);
  EXPECT_EQ(count_of(h, "<tr class=\"even\">"), 1u);
  EXPECT_EQ(count_of(h, "<td class=\"tag2\">"), 9u);
  EXPECT_EQ(count_of(h, "<td class=\"tag"), 9u);
  EXPECT_NE(grid_css().find("td.tag3{background:#FFBBBB}"), std::string::npos);
}

core::WorkTable history() {
  core::WorkTable g;
  g.set_col_count(32);
  g.set_row_count(3);
  for (int c = 2; c < 32; ++c) g.set_cell(c, 0, std::to_string(c - 1));
  const char* letters[2] = {"CFISMPX ", "C       "};
  const char* names[2][2] = {{"DAILY", "N1"}, {"WEEKLY <b>", "N2"}};
  for (int r = 1; r <= 2; ++r) {
    g.set_cell(0, r, names[r - 1][0]);
    g.set_cell(1, r, names[r - 1][1]);
    for (int c = 2; c < 32; ++c) g.set_cell(c, r, " ");
    for (int k = 0; k < 8; ++k) g.set_cell(2 + k, r, std::string(1, letters[r - 1][k]));
  }
  return g;
}

TEST(GridRender, ScheduleHistoryColoursAndFilter) {
  const core::WorkTable g = history();
  const std::string all = render_evgrid(g, kAllSchedules);
  EXPECT_NE(all.find("30 day event history"), std::string::npos);
  for (const char* l : {"Complete", "Failed", "Missed", "Started", "Pending", "No event"})
    EXPECT_NE(all.find(std::string("</span>") + l + "</li>"), std::string::npos) << l;
  EXPECT_NE(all.find("<td class=\"ev-c\" title=\"Completed\"></td><td class=\"ev-f\" title=\"Failed\"></td>"
                     "<td class=\"ev-s\" title=\"In progress\"></td><td class=\"ev-s\" title=\"Started\"></td>"
                     "<td class=\"ev-m\" title=\"Missed\"></td><td class=\"ev-p\" title=\"Pending\"></td>"
                     "<td class=\"ev-n\" title=\"No event\"></td><td class=\"ev-n\""),
            std::string::npos);
  EXPECT_NE(all.find("<th class=\"name\">WEEKLY &lt;b&gt;</th>"), std::string::npos);
  EXPECT_EQ(count_of(all, "<tr>"), 3u);
  // One schedule: the title row and its rows; an exact comparison.
  const std::string one = render_evgrid(g, "WEEKLY <b>");
  EXPECT_EQ(count_of(one, "<tr>"), 2u);
  EXPECT_EQ(one.find("DAILY"), std::string::npos);
  EXPECT_EQ(count_of(render_evgrid(g, "daily"), "<tr>"), 1u);
  EXPECT_NE(grid_css().find(".ev-p{background:#00FFFF}"), std::string::npos);
}

TEST(GridRender, VmHistoryMarksBackedUpDays) {
  core::WorkTable g;
  g.set_col_count(31);
  g.set_row_count(2);
  g.set_cell(1, 0, "1");
  g.set_cell(0, 1, "web01");
  g.set_cell(1, 1, "1");
  const std::string h = render_vmevgrid(g);
  EXPECT_NE(h.find("VM 30 day backup history"), std::string::npos);
  EXPECT_NE(h.find("</span>Good backup</li>"), std::string::npos);
  EXPECT_NE(h.find("</span>No backup on that date</li>"), std::string::npos);
  EXPECT_NE(h.find("<th class=\"name\">web01</th><td class=\"ev-c\""), std::string::npos);
  EXPECT_EQ(count_of(h, "class=\"ev-c\" title"), 1u);
  EXPECT_EQ(count_of(h, "class=\"ev-n\" title"), 29u);
}

}  // namespace
}  // namespace qorv::portals
