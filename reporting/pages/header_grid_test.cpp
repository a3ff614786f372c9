/*
 * Checks the width arithmetic directly, and the printed table through the draw operations recorded
 * by the test engines. The printing test starts near the bottom of a page, so the header stays
 * there and the rows begin on the next one. It then follows formatting, grey rows and paging to
 * the last row.
 */
#include "reporting/pages/header_grid.h"

#include <gtest/gtest.h>

#include "reporting/pages/pages_test_fixture.h"

namespace qorv::reporting {
namespace {

using platform::DrawOp;

HeaderGrid sample_grid(int rows) {
  HeaderGrid hg;
  // The zero width hides the second column. The display codes of the last two turn "1234567" into
  // "1.234.567" and "3725", taken as seconds, into "01:02:05".
  hg.header = {{"Node", 30, -1}, {"Hidden", 0, -1}, {"Bytes", 15, -5}, {"Elapsed", 15, -10}};
  hg.localgrid.set_col_count(4);
  hg.localgrid.set_row_count(rows);
  for (int r = 0; r < rows; ++r) {
    // Every fifth row takes three lines, so some row meets the page bottom with too little room.
    hg.localgrid.set_cell(0, r, "NODE" + std::to_string(r) + (r % 5 == 0 ? std::string(" aaaaaaaaaaaaaaaaaaaaaaaaa bbbbbbbbbbbbbbbbbbbbbbbbbbbbb cccccccccccccccccccccccccccccccc ddddddddddddddddddddddddddddd eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee") : ""));
    hg.localgrid.set_cell(1, r, "never shown");
    hg.localgrid.set_cell(2, r, "1234567");
    hg.localgrid.set_cell(3, r, "3725");
  }
  return hg;
}

TEST(HeaderGridOffsets, RelativeWidthsBecomeMillimetres) {
  HeaderGrid hg;
  hg.header = {{"a", 30, -1}, {"b", 15, -1}, {"c", 15, -1}, {"d", 10, -1}, {"e", 10, -1}, {"f", 12, -1}};
  // Truncated steps of 66, 33, 33, 22 and 22 lead to 176. The last column gets the remaining 29
  // mm, although its own width of 12 would give only 26.
  EXPECT_EQ(hg.offsets(205), (std::vector<int>{0, 66, 99, 132, 154, 176, 205}));
  hg.header = {{"a", 0, -1}, {"b", 0, -1}};
  // Without any width there is nothing to share out, so the last column spans the page.
  EXPECT_EQ(hg.offsets(205), (std::vector<int>{0, 0, 205}));
}

TEST_F(PagesTest, HeaderGridPrintsFormattedRowsGreyOddRowsAndPagesWithoutHeader) {
  HeaderGrid hg = sample_grid(120);
  FnSource src([&](PageModel& p) {
    // Room for the rules and the header, not for the first row's three lines.
    p.settop(p.getbottom() - 5 * p.getlineheight() - 1);
    hg.print(p);
  });
  ASSERT_FALSE(pm.goprint(src).empty());
  ASSERT_GT(engines.doc().page_count(), 2);
  int headers = 0;
  for (const DrawOp& op : engines.doc().page(0).ops()) {
    // Row 0 needs three lines, so it has to move to the next page as a whole.
    if (op.text.rfind("NODE", 0) == 0) ADD_FAILURE() << "row on the header's page: " << op.text;
    if (op.text == "Node" || op.text == "Bytes" || op.text == "Elapsed") {
      ++headers;
      EXPECT_TRUE(op.font.bold);
      EXPECT_EQ(op.flags & platform::kTextCenter, op.text == "Node" ? 0u : platform::kTextCenter);
    }
  }
  EXPECT_EQ(headers, 3);  // the column of width 0 prints nothing
  EXPECT_NE(file("qorv_trace.txt").find("121 headgrid print 2, getting new page"), std::string::npos);
  EXPECT_NE(file("qorv_trace.txt").find("121 headgrid print 3, tr.top= "), std::string::npos);

  const auto& p1 = engines.doc().page(1);
  int node1_top = -1, first_grey_top = -1, rows = 0;
  for (const DrawOp& op : p1.ops()) {
    // None of these may appear: the header is not repeated, the hidden column is skipped, and the
    // byte counts show up only in their formatted form.
    if (op.text == "Node" || op.text == "Hidden" || op.text == "never shown" || op.text == "1234567")
      ADD_FAILURE() << op.text;
    if (op.text == "NODE1") node1_top = op.rect.top;
    if (op.text == "1.234.567") ++rows;
    // Only the first silver rectangle counts; later grey rows leave the value alone.
    if (op.kind == DrawOp::rectangle && op.brush.color == platform::kSilver && first_grey_top < 0)
      first_grey_top = op.rect.top;
  }
  EXPECT_GT(rows, 10);
  // Row 0 is white, row 1 the first grey one.
  EXPECT_EQ(first_grey_top, node1_top);
  const auto& t = p1.texts();
  EXPECT_NE(std::find(t.begin(), t.end(), "01:02:05"), t.end());
  // The last row on the last page shows that paging carried on to the end of the grid.
  const auto& last = engines.doc().page(engines.doc().page_count() - 1).texts();
  EXPECT_NE(std::find(last.begin(), last.end(), "NODE119"), last.end());
}

}  // namespace
}  // namespace qorv::reporting
