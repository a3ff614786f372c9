#include "reporting/pages/gantt_chart.h"

#include <gtest/gtest.h>

#include "reporting/pages/pages_test_fixture.h"

namespace qorv::reporting {
namespace {

using platform::DrawOp;
using platform::RecordingCanvas;

const platform::TDateTime kDay0 = platform::encode_date(2026, 12, 14);  // a Monday
const platform::TDateTime kHour = 1.0 / 24;

TEST(GanttAdd, OverlapsSpreadOverSubLinesAndClipToThePeriod) {
  GanttChart g;
  g.init(kDay0, kDay0 + 1);
  std::string m = std::string(kSubLineMark);
  EXPECT_EQ(g.add("NODE", kDay0 + 1 * kHour, kDay0 + 5 * kHour, 0xFF, 1), "NODE???0");
  EXPECT_EQ(g.add("NODE", kDay0 + 2 * kHour, kDay0 + 6 * kHour, 0xFF, 2), "NODE" + m + "1???0");
  EXPECT_EQ(g.add("NODE", kDay0 + 3 * kHour, kDay0 + 4 * kHour, 0xFF, 3), "NODE" + m + "2???0");
  // Overlaps only the first bar: the first sub-line is free at its time.
  EXPECT_EQ(g.add("node", kDay0 + 0.5 * kHour, kDay0 + 1.5 * kHour, 0xFF, 4), "NODE" + m + "1???1");
  // Touching the first bar's end is no conflict.
  EXPECT_EQ(g.add("NODE", kDay0 + 5 * kHour, kDay0 + 7 * kHour, 0xFF, 5), "NODE???1");
  // Outside the period: nothing; partly outside: clipped.
  EXPECT_EQ(g.add("NODE", kDay0 - 2, kDay0 - 1, 0xFF, 6), "");
  EXPECT_EQ(g.add("NODE", kDay0 + 1, kDay0 + 2, 0xFF, 7), "");
  EXPECT_EQ(g.add("ALPHA", kDay0 - 1, kDay0 + kHour, 0xFF, 8), "ALPHA???0");
  ASSERT_EQ(g.lines().size(), 4u);
  EXPECT_EQ(g.lines()[0].key, "ALPHA");
  EXPECT_EQ(g.lines()[0].bars.list[0].start, kDay0);
  EXPECT_EQ(g.lines()[1].bars.list.size(), 2u);
  EXPECT_EQ(gantt_name(g.lines()[2].key), "NODE");
  EXPECT_EQ(gantt_name(g.lines()[3].key), "NODE");
}

TEST(GanttAdd, ConflictsOfBarsInAndOutOfTimeOrder) {
  GanttLine l;
  EXPECT_FALSE(l.conflict(1, 2));
  l.add(1, 2, 0xFF, 0);
  l.add(5, 6, 0xFF, 1);
  EXPECT_FALSE(l.conflict(6, 9));   // after the latest: touching is no conflict
  EXPECT_FALSE(l.conflict(3, 4));   // in a gap between earlier bars
  EXPECT_TRUE(l.conflict(1.5, 1.8));
  EXPECT_TRUE(l.conflict(0, 9));
  l.add(3, 4, 0xFF, 2);             // out of time order: the latest stop stays 6
  EXPECT_TRUE(l.conflict(5.5, 7));
  EXPECT_FALSE(l.conflict(6, 7));
  l.list.push_back({7, 8, 0xFF, 3});  // a bar put in by hand counts too
  EXPECT_TRUE(l.conflict(6.5, 7.5));
  l.add(10, 11, 0xFF, 4);
  EXPECT_TRUE(l.conflict(7.5, 9));
}

TEST(GanttAdd, KeysInAnyOrderFindTheirLinesAsLinesAreInsertedBeforeThem) {
  // Rows of one key come together, and lines are inserted before the one found last.
  GanttChart g;
  g.init(kDay0, kDay0 + 1);
  const char* keys[] = {"M", "M", "D", "M", "A", "m", "Z", "D", "B", "M"};
  for (int i = 0; i < 10; ++i) g.add(keys[i], kDay0 + i * kHour, kDay0 + (i + 0.5) * kHour, 0xFF, i);
  ASSERT_EQ(g.lines().size(), 5u);
  const std::vector<std::pair<std::string, std::vector<int>>> want = {
      {"A", {4}}, {"B", {8}}, {"D", {2, 7}}, {"M", {0, 1, 3, 5, 9}}, {"Z", {6}}};
  for (size_t l = 0; l < want.size(); ++l) {
    EXPECT_EQ(g.lines()[l].key, want[l].first);
    std::vector<int> items;
    for (const GanttBar& b : g.lines()[l].bars.list) items.push_back(b.itemdata);
    EXPECT_EQ(items, want[l].second) << want[l].first;
  }
  g.init(kDay0, kDay0 + 1);  // a new chart forgets the old lines
  EXPECT_EQ(g.add("M", kDay0, kDay0 + kHour, 0xFF, 0), "M???0");
}

class GanttPrintTest : public PagesTest {
 protected:
  // Prints the chart from `rows_free` text rows above the page bottom.
  void print_chart(GanttChart& g, int rows_free) {
    FnSource src([&](PageModel& p) {
      q = p.canvas().text_height("H");
      if (rows_free > 0) p.settop(p.getbottom() - rows_free * q);
      g.myprintutil = &p;
      g.print();
      end_top = p.gettop();
      bottom = p.getbottom();
    });
    ASSERT_FALSE(pm.goprint(src).empty());
  }
  static std::vector<std::string> names_on(const RecordingCanvas& c) {
    std::vector<std::string> out;
    for (const DrawOp& op : c.ops())
      if (op.kind == DrawOp::plain_text && op.rect.left == 0) out.push_back(op.text);
    return out;
  }
  static int band_count(const RecordingCanvas& c) {
    int n = 0;
    for (const DrawOp& op : c.ops())
      if (op.kind == DrawOp::fill_rect && (op.brush.color == 0xD0D0D0 || op.brush.color == 0xE0E0E0)) ++n;
    return n;
  }
  int q = 0, end_top = 0, bottom = 0;
};

TEST_F(GanttPrintTest, ThirtyLinesWithRoomForTwentyFourPageAfterTheTwentyFourth) {
  GanttChart g;
  g.init(kDay0, kDay0 + 2);
  for (int i = 0; i < 30; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "L%02d", i);
    g.add(key, kDay0 + i * kHour, kDay0 + (i + 3) * kHour, 0x00FF00, i);
  }
  // 24 lines and the three label rows.
  print_chart(g, 27);
  ASSERT_EQ(engines.doc().page_count(), 2);
  std::vector<std::string> p1 = names_on(engines.doc().page(0)), p2 = names_on(engines.doc().page(1));
  ASSERT_EQ(p1.size(), 24u);
  EXPECT_EQ(p1.front(), "L00");
  EXPECT_EQ(p1.back(), "L23");
  ASSERT_EQ(p2.size(), 6u);
  EXPECT_EQ(p2.front(), "L24");
  for (int page = 0; page < 2; ++page) {
    const RecordingCanvas& c = engines.doc().page(page);
    EXPECT_EQ(band_count(c), 2) << page;  // two days
    int hour_labels = 0, lowest = 0;
    for (const DrawOp& op : c.ops()) {
      if (op.kind == DrawOp::plain_text && op.text.size() == 2 && std::isdigit(static_cast<unsigned char>(op.text[0])))
        ++hour_labels;
      lowest = std::max(lowest, op.rect.bottom);
    }
    EXPECT_GT(hour_labels, 0);
    EXPECT_LE(lowest, bottom) << "drawn below the page bottom on page " << page + 1;
  }
  // Bars: rounded, filled with their colour, from x(start) to x(stop).
  const GanttChart::Line& l0 = g.lines()[0];
  bool found = false;
  for (const DrawOp& op : engines.doc().page(0).ops())
    if (op.kind == DrawOp::round_rect && op.brush.color == 0x00FF00 && op.rect.left == g.x_of(l0.bars.list[0].start)) {
      found = true;
      EXPECT_EQ(op.rect.right, g.x_of(l0.bars.list[0].stop));
      EXPECT_EQ(op.pen.color, platform::kGray);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(end_top, 3 * pm.getlineheight() + (6 + 3) * q);
}

TEST_F(GanttPrintTest, LongPeriodsNearlyFullPagesAndEmptyChartsEnd) {
  struct Case {
    int days, lines, rows_free, pages;
  } cases[] = {
      {60, 30, 0, 1},  // an hour is under a pixel: labels still step
      {400, 3, 0, 1},
      {1, 5, 2, 2},    // no room for one line: a new page first
      {1, 0, 0, 1},    // bands and labels only
  };
  for (const Case& c : cases) {
    RecordingEngines eng;
    PageModel m(&eng);
    m.report_dir = dir.str();
    GanttChart g;
    g.init(kDay0, kDay0 + c.days);
    for (int i = 0; i < c.lines; ++i) g.add("N" + std::to_string(i), kDay0, kDay0 + 0.5, 0xFF, i);
    FnSource src([&](PageModel& p) {
      int h = p.canvas().text_height("H");
      if (c.rows_free) p.settop(p.getbottom() - c.rows_free * h);
      g.myprintutil = &p;
      g.print();
    });
    ASSERT_FALSE(m.goprint(src).empty());
    EXPECT_EQ(eng.doc().page_count(), c.pages) << c.days << " days";
    int marks = 0;
    for (int x : g.pmarks) marks += x != 0;
    EXPECT_GT(marks, 0);
    EXPECT_EQ(band_count(eng.doc().page(c.pages - 1)) > 0, true);
  }
  GanttChart same;
  same.init(kDay0, kDay0);
  EXPECT_EQ(same.x_of(kDay0 + 1), same.pbarstart);
}

}  // namespace
}  // namespace qorv::reporting
