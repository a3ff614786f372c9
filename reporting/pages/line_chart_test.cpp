/*
 * Prints charts to recording canvases and reads the results back from the draw operations: scale
 * labels, legend, colours, point order and position on the page. The charts are filled beforehand,
 * but get their page model inside the source callback, where goprint() hands it over.
 */
#include "reporting/pages/line_chart.h"

#include <gtest/gtest.h>

#include "reporting/pages/pages_test_fixture.h"

namespace qorv::reporting {
namespace {

using platform::DrawOp;

const platform::TDateTime kStart = platform::encode_date(2026, 12, 1);

// Finds the value scale by the two blanks print() appends to each number, and returns the labels
// in drawing order, from 0 upwards.
std::vector<std::string> scale_labels(const platform::RecordingCanvas& c) {
  std::vector<std::string> out;
  for (const DrawOp& op : c.ops())
    if (op.kind == DrawOp::plain_text && op.text.size() > 2 && op.text.substr(op.text.size() - 2) == "  ")
      out.push_back(op.text.substr(0, op.text.size() - 2));
  return out;
}

TEST_F(PagesTest, LineChartScaleStepsFromTheTable) {
  struct Case {
    // A fixed value of 0 leaves the scale to the data. The top of 100 is reached in five steps of
    // 20 with the large font, which leaves room for too few text lines, and in ten steps of 10
    // with the small one.
    int fixed, largest, fontsize;
    std::vector<std::string> labels;
  } cases[] = {
      {100, 0, 48, {"0", "20", "40", "60", "80", "100"}},
      {100, 0, 8, {"0", "10", "20", "30", "40", "50", "60", "70", "80", "90", "100"}},
      {0, 730, 8, {"0", "100", "200", "300", "400", "500", "600", "700", "800", "900", "1000"}},
  };
  for (const Case& c : cases) {
    RecordingEngines eng;
    PageModel m(&eng);
    m.report_dir = dir.str();
    m.setoption(1, c.fontsize);
    LineChart lc;
    if (c.fixed) lc.setyscale(c.fixed);
    // Where the top is fixed, the data stay at 50 and below, so the expected 100 can only come
    // from setyscale().
    lc.add("POOL", kStart, c.largest ? c.largest : 50);
    lc.add("POOL", kStart + 3, 10);
    FnSource src([&](PageModel& p) {
      lc.myprintutil = &p;
      lc.print();
    });
    ASSERT_FALSE(m.goprint(src).empty());
    EXPECT_EQ(scale_labels(eng.doc().page(0)), c.labels) << c.fixed << " " << c.largest;
  }
}

TEST_F(PagesTest, LineChartLegendColoursAndPlaceOnThePage) {
  LineChart lc;
  // Ten lines are one more than the colours, so LINE9 gets the first colour again. The names are
  // added in sorted order, which makes the colour order match lines().
  for (int i = 0; i < 10; ++i) lc.add("LINE" + std::to_string(i), kStart + i, i * 10);
  LineChart one;
  one.add("ONLY", kStart, 5);
  one.add("ONLY", kStart + 2, 7);
  one.add("ONLY", kStart + 1, 9);  // out of order: drawn in time order
  int after_first = 0, top_second = 0;
  FnSource src([&](PageModel& p) {
    lc.myprintutil = &p;
    one.myprintutil = &p;
    int top = p.gettop();
    lc.print();
    after_first = p.gettop();
    EXPECT_EQ(after_first, top + p.printrect().bottom / 2);
    // The second chart no longer fits below the first: it starts a page of its own.
    one.print();
    top_second = p.gettop();
  });
  ASSERT_FALSE(pm.goprint(src).empty());
  ASSERT_EQ(engines.doc().page_count(), 2);
  std::vector<platform::WinColor> colours;
  for (const auto& l : lc.lines()) colours.push_back(l.lcolor);
  EXPECT_EQ(colours, (std::vector<platform::WinColor>{0x0000FF, 0xFF0000, 0x008000, 0xFF00FF, 0x808000, 0x000000,
                                                      0x00FF00, 0x800000, 0x808080, 0x0000FF}));
  int legend = 0;
  for (const DrawOp& op : engines.doc().page(0).ops())
    if (op.kind == DrawOp::plain_text && op.text.rfind("LINE", 0) == 0) {
      ++legend;
      // The digit in the name is also the line's index, as lines() is sorted by name.
      EXPECT_EQ(op.font.color, lc.lines()[op.text[4] - '0'].lcolor);
    }
  EXPECT_EQ(legend, 10);
  // One line: no legend; its colour is the first of the cycle, the chart's own.
  EXPECT_EQ(one.lines()[0].lcolor, 0x0000FFu);
  // Without a legend the scale area starts right at the left margin.
  EXPECT_EQ(one.pscalestart, pm.printrect().left);
  const auto& p2 = engines.doc().page(1);
  for (const DrawOp& op : p2.ops()) EXPECT_NE(op.text, "ONLY");
  std::vector<platform::PxPoint> pts;
  // The frame and the scale lines are black, so this colour picks out the data line.
  for (const DrawOp& op : p2.ops())
    if (op.kind == DrawOp::polyline && op.pen.color == 0x0000FF) pts = op.points;
  ASSERT_EQ(pts.size(), 3u);
  EXPECT_LT(pts[0].x, pts[1].x);
  EXPECT_LT(pts[1].x, pts[2].x);
  // The value 9 was added last but belongs to the middle time; a smaller y is higher on the page.
  EXPECT_LT(pts[1].y, pts[0].y);  // 9 is the highest value, drawn in the middle
  // The new page's chart begins three text lines down and moves the current line by half a page.
  EXPECT_EQ(top_second, 3 * pm.getlineheight() + pm.printrect().bottom / 2);
}

}  // namespace
}  // namespace qorv::reporting
