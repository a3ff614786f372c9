// The node history's model and picture: the portal's item table, the reply check of X/D, the
// walk back from the next free slot with its wrap, the drawing rule by counting flag, the scales,
// the axis maximum and the SVG's line and markers.
#include "portals/node_charts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/daydb/day_records.h"
#include "platform/canvas/svg_image.h"
#include "platform/text/format_settings.h"
#include "portals/portal_client.h"
#include "reporting/pages/chart_kit.h"
#include "testsupport/font_cache_leaks.h"
#include "testsupport/svg_fills.h"

namespace qorv::portals {
namespace {

// The SVG's filled paths of a colour given as cairo writes it.
// Dates 1000 + slot and values slot + 1, unless changed.
DaySeries nc_series(int nextfree) {
  // The next free slot is the only thing a caller picks; every slot of the ring is filled, so a
  // walk of any length meets dated values.
  DaySeries s;
  s.nextfree = nextfree;
  for (int i = 0; i < kSeriesSlots; ++i) {
    // The date carries the slot number, so a test can read back from a point's x which slot it
    // came from: x 1729 is slot 729.
    s.dt[static_cast<size_t>(i)] = 1000 + i;
    // The added 1 keeps slot 0 above zero, because a row with counting flag "0" would otherwise
    // leave that day out.
    s.dat[static_cast<size_t>(i)] = i + 1;
  }
  return s;
}

TEST(NodeCharts, TheItemTableHoldsThePortalsTitlesAndTheSixChartRows) {
  const auto& t = portal_reptab();
  // Row 46 is the end mark of the table: it has type, number and flag but no title, key or scale
  // to draw with.
  EXPECT_EQ(t[46].type, "X");
  EXPECT_EQ(t[46].typenum, "99");
  EXPECT_EQ(t[46].counting, "1");
  EXPECT_TRUE(t[46].title1.empty() && t[46].key.empty() && t[46].scale.empty());
  EXPECT_EQ(t[0].title1, "Total TSM space used (GB)");
  EXPECT_EQ(t[0].title2, "Total TSM space used (GB)");
  EXPECT_EQ(t[36].title1, "Occupancy per domain (GB)");
  EXPECT_EQ(t[36].title2, "Occupancy (GB)");
  struct Row {
    int row;
    const char *title, *key, *scale, *counting;
  };
  // The rows stand in drawing order, so index i checks both the order in kNodeChartRows and the
  // table row it points to. Only row 10 is scaled, and only row 13 draws zeros.
  const Row rows[] = {{8, "Total TSM space used (GB)", "n_", "2", "0"},
                      {42, "Number of stored files", "nf_", "2", "0"},
                      {11, "Daily number of files backed up", "n4954_", "2", "0"},
                      {10, "Daily backup amount (GB)", "n4961_", "1", "0"},
                      {12, "Network transfer rate (KB/sec)", "n4966_", "2", "0"},
                      {13, "Daily backup elapse time (minutes)", "n4964_", "2", "1"}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(kNodeChartRows[i], rows[i].row);
    const ChartItem& it = t[static_cast<size_t>(rows[i].row)];
    EXPECT_EQ(it.title1, rows[i].title) << rows[i].row;
    EXPECT_EQ(it.key, rows[i].key) << rows[i].row;
    EXPECT_EQ(it.scale, rows[i].scale) << rows[i].row;
    EXPECT_EQ(it.counting, rows[i].counting) << rows[i].row;
    EXPECT_EQ(it.type, "N");
  }
}

TEST(NodeCharts, PeriodsAreIndexesZeroToSix) {
  const int days[] = {730, 365, 182, 91, 31, 14, 7};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(period_days(i), days[i]);
  EXPECT_EQ(period_days(9), 730);
  EXPECT_EQ(period_days(-1), 730);
  EXPECT_EQ(parse_period("6"), 6);
  // "01" and "1 " would pass a plain number conversion; they fail here because the text must be
  // exactly one digit from 0 to 6.
  for (const char* bad : {"7", "9", "", "01", "-1", "a", "1 "}) EXPECT_FALSE(parse_period(bad)) << bad;
  EXPECT_EQ(node_history_title(5, "NODE_A"), "14 days history for NODE_A");
}

TEST(NodeCharts, OnlyAFullSeriesWithRetcodeZeroCounts) {
  core::trec730 t;
  t.nextfree = 3;
  t.dt[2] = 46000.0;
  t.dat[2] = 2048;
  // A negative value in the last slot shows that the sign and the far end of the value array
  // survive the decoding.
  t.dat[729] = -5;
  // The bytes come from the core encoder of the same record, so the portal's decoder is held to
  // that layout and not to a copy of its own.
  const std::string good = core::encode_trec730(t).str();
  ASSERT_EQ(good.size(), kSeriesBytes);
  const std::optional<DaySeries> s = decode_day_series({8768, 0, good});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->nextfree, 3);
  EXPECT_EQ(s->dt[2], 46000.0);
  EXPECT_EQ(s->dat[2], 2048);
  EXPECT_EQ(s->dat[729], -5);

  // Each variant is a copy of the good record with one field changed, so a refusal can only come
  // from that field.
  auto with_nextfree = [&](int32_t nf) {
    core::trec730 c = t;
    c.nextfree = nf;
    return core::encode_trec730(c).str();
  };
  core::trec730 nan = t;
  // Slot 400 is far from next free slot 3, so the case passes only if every date is checked and
  // not just the recent ones.
  nan.dt[400] = std::numeric_limits<double>::quiet_NaN();
  core::trec730 inf = t;
  inf.dt[0] = std::numeric_limits<double>::infinity();
  struct Bad {
    const char* what;
    Docmd1Result r;
  };
  // Each reply gives its length, its retcode and its bytes. The explicit 3 in the first case keeps
  // the zero byte that ends the text. In 19279 the letters O (79) and K (75) are read as the low
  // bytes of the integer: 79 + 75 * 256.
  const Bad bad[] = {
      {"OK reply", {3, 0, std::string("OK\0", 3)}},
      {"error code", {8768, 9999, good}},
      {"short", {8767, 0, good.substr(0, 8767)}},
      {"long", {8769, 0, good + "x"}},
      {"next free 730", {8768, 0, with_nextfree(730)}},
      {"next free -1", {8768, 0, with_nextfree(-1)}},
      {"next free of OK", {8768, 0, with_nextfree(19279)}},
      {"NaN date", {8768, 0, core::encode_trec730(nan).str()}},
      {"infinite date", {8768, 0, core::encode_trec730(inf).str()}},
  };
  for (const auto& b : bad) EXPECT_FALSE(decode_day_series(b.r)) << b.what;
  // 0 and 729 are the two ends of the allowed range, next to the refused -1 and 730.
  EXPECT_TRUE(decode_day_series({8768, 0, with_nextfree(0)}));
  EXPECT_TRUE(decode_day_series({8768, 0, with_nextfree(729)}));
}

TEST(NodeCharts, TheWalkGoesBackFromTheNextFreeSlotAndWraps) {
  // Flag "1" and scale "2" draw each dated value that is not negative, as stored, so no slot of
  // the series drops out and the points show the bare walk.
  const ChartItem counting1{"t", "t", "k_", "2", "1", "N", "2"};
  struct Case {
    int nextfree, days;
    std::vector<int> slots;
  };
  // With next free 3 the steps give 2, 1 and 0, and the fourth, at -1, wraps to 729. With next
  // free 0 the very first step wraps.
  const Case cases[] = {
      {3, 7, {2, 1, 0, 729, 728, 727, 726}},
      {0, 3, {729, 728, 727}},
      {729, 2, {728, 727}},
      {100, 1, {99}},
  };
  for (const auto& c : cases) {
    const DaySeries s = nc_series(c.nextfree);
    const NodeChartModel m = node_chart_model(counting1, &s, c.days);
    std::vector<int> got;
    for (const auto& p : m.points) got.push_back(static_cast<int>(p.x) - 1000);
    EXPECT_EQ(got, c.slots) << "nextfree " << c.nextfree;
  }
  // Every slot once for two years, whatever the dates say.
  DaySeries s = nc_series(365);
  // A walk of 730 days from slot 365 starts at slot 364, dated 1364, and passes slot 729, whose
  // value 730 is the largest and sets the axis.
  const NodeChartModel all = node_chart_model(counting1, &s, 730);
  EXPECT_EQ(all.points.size(), 730u);
  EXPECT_EQ(all.ymax, 1.1 * 730);
  EXPECT_EQ(all.points.front().label, day_label(1364));
}

TEST(NodeCharts, TheCountingFlagDecidesWhichDaysAreDrawn) {
  // Next free 10 and five days visit slots 9 down to 5. Slot 5 keeps its date and its value 6 as
  // the ordinary day.
  DaySeries s = nc_series(10);
  s.dat[9] = 0;   // a zero day
  s.dat[8] = -1;  // never drawn
  s.dt[7] = 0;    // a slot never used, value 0
  s.dat[7] = 0;
  s.dt[6] = 0;    // a slot without a date but with a value
  s.dat[6] = 5;
  const ChartItem flag0{"t", "t", "k_", "2", "0", "N", "2"};
  const ChartItem flag1{"t", "t", "k_", "2", "1", "N", "2"};
  auto slots = [&](const ChartItem& it) {
    std::vector<int> out;
    // The lambda returns the drawn values, not slot numbers; with scale "2" they equal the stored
    // ones.
    for (const auto& p : node_chart_model(it, &s, 5).points) out.push_back(static_cast<int>(std::lround(p.y)));
    return out;
  };
  // Flag "0": values above zero only, even without a date; flag "1": a dated zero too.
  EXPECT_EQ(slots(flag0), (std::vector<int>{5, 6}));
  // Under flag "1" a slot without a date is left out even when it holds a value, so the 5 of slot
  // 6 is gone while the dated zero of slot 9 is drawn.
  EXPECT_EQ(slots(flag1), (std::vector<int>{0, 6}));
}

TEST(NodeCharts, ScalesAndTheAxisMaximum) {
  DaySeries s = nc_series(1);
  s.dat[0] = 2048;
  struct Case {
    const char* scale;
    size_t points;
    double y, ymax;
  };
  // Scale "1" divides by 1024, so 2048 becomes 2 and the axis ends at 1.1 * 2 = 2.2. A scale other
  // than "1" or "2" draws nothing and leaves the axis at 0.1.
  const Case cases[] = {{"1", 1, 2.0, 2.2}, {"2", 1, 2048, 1.1 * 2048}, {"3", 0, 0, 0.1}, {"", 0, 0, 0.1}};
  for (const auto& c : cases) {
    const ChartItem it{"t", "t", "k_", c.scale, "0", "N", "2"};
    const NodeChartModel m = node_chart_model(it, &s, 1);
    ASSERT_EQ(m.points.size(), c.points) << c.scale;
    if (c.points) {
      EXPECT_DOUBLE_EQ(m.points[0].y, c.y);
    }
    EXPECT_DOUBLE_EQ(m.ymax, c.ymax) << c.scale;
  }
  // An axis from 0 to 0 would have no height to scale by, so a largest value of 0 still gives 0.1.
  EXPECT_DOUBLE_EQ(axis_maximum(0), 0.1);
  EXPECT_DOUBLE_EQ(axis_maximum(10), 11);
  // No reply that counts: an empty chart to 0.1, marked.
  const NodeChartModel none = node_chart_model(portal_reptab()[8], nullptr, 7);
  EXPECT_TRUE(none.no_data);
  EXPECT_TRUE(none.points.empty());
  EXPECT_DOUBLE_EQ(none.ymax, 0.1);
  EXPECT_EQ(none.title, "Total TSM space used (GB)");
}

TEST(NodeCharts, LabelsAreThreeBlanksAndDayMonth) {
  EXPECT_EQ(day_label(45356.0), "   5 Mar");   // 2024-03-05
  EXPECT_EQ(day_label(46372.75), "   16 Dec");  // 2026-12-16 18:00
}

// The walk's labels are the date formatting's, however its dates step: a day back or forth,
// over month, year and leap-day ends, jumps, times near midnight, days before 1899-12-30.
TEST(NodeCharts, WalkLabelsAreTheDateFormattingsWhereverTheDatesStep) {
  std::vector<double> walk;
  // This run goes backwards over 29 February of a leap year; the next goes forwards over it, and
  // the runs of 2026 cross month ends of 31, 28 and 30 days.
  for (double d = platform::encode_date(2024, 3, 3); d > platform::encode_date(2024, 2, 26); --d) walk.push_back(d);
  for (double d = platform::encode_date(2024, 2, 25); d < platform::encode_date(2024, 3, 2); ++d) walk.push_back(d);
  for (double d = platform::encode_date(2025, 1, 2); d > platform::encode_date(2024, 12, 29); --d) walk.push_back(d);
  for (double d = platform::encode_date(2026, 1, 27); d < platform::encode_date(2026, 2, 2); ++d) walk.push_back(d);
  for (double d = platform::encode_date(2026, 2, 25); d < platform::encode_date(2026, 3, 3); ++d) walk.push_back(d);
  for (double d = platform::encode_date(2026, 4, 28); d < platform::encode_date(2026, 5, 2); ++d) walk.push_back(d);
  for (double d : {46372.999999, 46372.9999999999, 46373.0, 46372.0, 46371.5, 46373.5, 0.0, 1e-9, -0.5, -1.25,
                   -1.0, -2.0, 59.5, 60.0, 61.0, 2958465.0, 2958464.0, 1.0, 40000.25, 40000.0, 39999.75})
    walk.push_back(d);
  DaySeries s;
  s.nextfree = 0;
  for (size_t k = 0; k < walk.size(); ++k) {
    // With next free slot 0 the walk starts at slot 729 and goes down, so point k is walk[k].
    s.dt[kSeriesSlots - 1 - k] = walk[k];
    s.dat[kSeriesSlots - 1 - k] = 1;
  }
  // Flag "0" is needed because the list holds the date 0.0, which flag "1" would take for a slot
  // never used.
  const ChartItem flag0{"t", "t", "k_", "2", "0", "N", "2"};
  const NodeChartModel m = node_chart_model(flag0, &s, static_cast<int>(walk.size()));
  // The loop below indexes the points by k, so a missing point must stop the test here.
  ASSERT_EQ(m.points.size(), walk.size());
  const platform::FormatSettings english;
  for (size_t k = 0; k < walk.size(); ++k) {
    EXPECT_EQ(m.points[k].label, platform::format_datetime("'   'd mmm", walk[k], english)) << walk[k];
    EXPECT_EQ(day_label(walk[k]), m.points[k].label) << walk[k];
  }
  EXPECT_EQ(day_label(1e300), platform::format_datetime("'   'd mmm", 1e300, english));
}

// The line runs in date order whatever order the ring holds its dates in.
TEST(NodeCharts, TheLineRunsAlongTheDates) {
  DaySeries s = nc_series(5);
  const double dates[] = {1100, 1103, 1101, 1104, 1102};  // slots 4 down to 0
  for (int i = 0; i < 5; ++i) s.dt[static_cast<size_t>(4 - i)] = dates[i];
  const std::string svg = render_node_chart(node_chart_model(portal_reptab()[8], &s, 5));
  // The series line is found by its stroke width of 2, and its path data follows in the d
  // attribute of the same element.
  const size_t at = svg.find("stroke-width:2;");
  ASSERT_NE(at, std::string::npos) << svg;
  const size_t d = svg.find("d=\"", at) + 3;
  std::vector<int> xs;
  // p stands on the M or L of a path step, and p + 2 is the start of its x. stoi keeps the whole
  // part only, so neighbours may come out equal.
  for (size_t p = d; p < svg.find('"', d);) {
    xs.push_back(std::stoi(svg.substr(p + 2)));
    p = svg.find(" L ", p + 1);
    if (p == std::string::npos) break;
    p += 1;
  }
  ASSERT_EQ(xs.size(), 5u) << svg;
  // Sorted alone would also hold if all points fell on one x, so the ends must differ too.
  EXPECT_TRUE(std::is_sorted(xs.begin(), xs.end()) && xs.front() < xs.back()) << svg;
}

// The node chart drawn by the line chart from each point's own label, each measured.
std::string nc_each_label_measured(const NodeChartModel& m) {
  // This is the reference picture: title, looks, axis, font size and frame must match those of
  // render_node_chart, because the two SVG texts are compared whole.
  reporting::XYLineChart chart;
  chart.title = m.title;
  chart.looks.linewidth = 2;
  chart.looks.linecol = 0xFF0000;
  chart.ymin = 0;
  chart.ymax = m.ymax;
  chart.fontsize = 7;
  // The model is newest first, so the points go in reversed; the stable sort then keeps days of
  // equal date in that order.
  for (auto it = m.points.rbegin(); it != m.points.rend(); ++it)
    chart.points.push_back({it->x, it->y, std::string(it->label), std::nullopt});
  std::stable_sort(chart.points.begin(), chart.points.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  platform::SvgImage img(kNodeChartWidth, kNodeChartHeight);
  chart.draw(img.canvas(), {0, 0, kNodeChartWidth, kNodeChartHeight});
  return img.finish();
}

// The labels' widths kept per thread by their place give the picture of each label measured:
// charts of wide and of narrow days in turn, days out of order, a label of a date too far off
// for the table, and a label that is not its place's text.
TEST(NodeCharts, KeptLabelWidthsDrawAsEachLabelMeasured) {
  const ChartItem flag0{"t", "t", "k_", "2", "0", "N", "2"};
  // The n dates fill the last slots of the ring in rising order. Older slots keep their dates from
  // nc_series, so 20 days over the nine of January also draw eleven days dated 1710 to 1720.
  auto days_from = [](double first, int n) {
    DaySeries s = nc_series(0);
    for (int k = 0; k < n; ++k) s.dt[static_cast<size_t>(kSeriesSlots - n + k)] = first + k;
    return s;
  };
  const DaySeries may = days_from(platform::encode_date(2026, 5, 1), 31);
  const DaySeries january = days_from(platform::encode_date(2026, 1, 1), 9);
  DaySeries shuffled = days_from(platform::encode_date(2025, 12, 20), 20);
  // Slots 727 and 715 trade 6 January and 25 December, which puts days out of order within the 20
  // drawn.
  std::swap(shuffled.dt[kSeriesSlots - 3], shuffled.dt[kSeriesSlots - 15]);
  DaySeries far_off = january;
  far_off.dt[kSeriesSlots - 4] = 1e300;
  std::vector<NodeChartModel> models;
  // May comes again after January, so its second picture is drawn after widths for other days were
  // kept.
  for (const DaySeries* s : std::vector<const DaySeries*>{&may, &january, &may, &shuffled, &far_off})
    models.push_back(node_chart_model(flag0, s, s == &may ? 31 : 20));
  NodeChartModel renamed = node_chart_model(flag0, &january, 9);
  const std::string wide = "   31 December 2026";
  // Point 4 is 5 January and keeps that day's place, so a width looked up by place alone would be
  // wrong for this longer text. The label only views the string, which must outlive the models.
  renamed.points[4].label = wide;
  models.push_back(renamed);
  // Slot 726 is the fourth step back from 0; this makes sure the far-off date really has a label
  // outside the table.
  ASSERT_EQ(models[4].points[3].day_label, -1);
  for (size_t i = 0; i < models.size(); ++i) EXPECT_EQ(render_node_chart(models[i]), nc_each_label_measured(models[i])) << i;
}

TEST(NodeCharts, TheSvgHasAMarkerPerPointAndSaysWhenThereIsNoData) {
  DaySeries s = nc_series(20);
  s.dat[17] = 0;
  const NodeChartModel m = node_chart_model(portal_reptab()[8], &s, 7);
  // Seven days visit slots 19 to 13, and the zero in slot 17 is not drawn by a row with flag "0",
  // which leaves six.
  ASSERT_EQ(m.points.size(), 6u);
  const std::string svg = render_node_chart(m);
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("width=\"300"), std::string::npos);
  EXPECT_NE(svg.find("height=\"200"), std::string::npos);
  EXPECT_EQ(qorv::testing::svg_filled_squares(svg, "rgb(0%,0%,100%)"), 6);
  const std::string empty = render_node_chart(node_chart_model(portal_reptab()[8], nullptr, 7));
  EXPECT_EQ(qorv::testing::svg_filled_squares(empty, "rgb(0%,0%,100%)"), 0);
  EXPECT_GT(empty.size(), 200u);
}

}  // namespace
}  // namespace qorv::portals
