// The session timing chart's model and picture: the times of a summary row (past midnight,
// longer than a day, empty times from the clock), the lanes by day with their overlap rule and
// without a limit, the three bars kept within their session and the axis, and the SVG's bars.
#include "portals/session_chart.h"

#include <gtest/gtest.h>

#include "core/text/work_table.h"
#include "platform/tdatetime.h"

namespace qorv::portals {
namespace {

constexpr double kHour = 1.0 / 24;
const double kDec16 = platform::encode_date(2026, 12, 16);

GanttSession sc_at(double day, double start_h, double end_h) {
  GanttSession s;
  s.day = static_cast<int64_t>(day);
  s.start = start_h * kHour;
  s.end = end_h * kHour;
  s.idle_start = s.mw_start = s.end;
  return s;
}

int sc_filled(const std::string& svg, const std::string& rgb) {
  int n = 0;
  for (size_t at = svg.find("<path"); at != std::string::npos; at = svg.find("<path", at + 1)) {
    const std::string el = svg.substr(at, svg.find('>', at) - at);
    if (el.find("fill:" + rgb) != std::string::npos) ++n;
  }
  return n;
}

TEST(SessionChart, TimesOfASummaryRow) {
  const double now = kDec16 + 12 * kHour;
  struct Case {
    const char *start, *end, *idle, *mediaw;
    double want_start_h, want_end_h, want_idle_h, want_mw_h;
    double want_day;
  };
  const Case cases[] = {
      {"2026-12-16 01:00:00.000000", "2026-12-16 03:00:00.000000", "", "", 1, 3, 3, 3, kDec16},
      {"2026-12-16 01:00:00.000000", "2026-12-16 03:00:00.000000", "1800", "3600", 1, 3, 1.5, 2, kDec16},
      // Past midnight: on the day it ended, from 23:00 to 25:00.
      {"2026-12-15 23:00:00.000000", "2026-12-16 01:00:00.000000", "0", "0", 23, 25, 25, 25, kDec16},
      // Longer than a day: only its time of day is kept.
      {"2026-12-14 10:00:00.000000", "2026-12-16 12:00:00.000000", "0", "0", 10, 12, 12, 12, kDec16},
      // Empty start: now minus a day; empty end: now.
      {"", "2026-12-16 13:00:00.000000", "", "", 12, 13, 13, 13, kDec16},
      {"2026-12-16 11:00:00.000000", "", "", "", 11, 12, 12, 12, kDec16},
  };
  for (const auto& c : cases) {
    const GanttSession s = session_times(c.start, c.end, c.idle, c.mediaw, now);
    EXPECT_NEAR(s.start, c.want_start_h * kHour, 1e-9) << c.start << " " << c.end;
    EXPECT_NEAR(s.end, c.want_end_h * kHour, 1e-9) << c.start << " " << c.end;
    EXPECT_NEAR(s.idle_start, c.want_idle_h * kHour, 1e-9) << c.start << " " << c.end;
    EXPECT_NEAR(s.mw_start, c.want_mw_h * kHour, 1e-9) << c.start << " " << c.end;
    EXPECT_EQ(s.day, static_cast<int64_t>(c.want_day)) << c.start << " " << c.end;
  }
}

TEST(SessionChart, LanesByDayAndOverlap) {
  const double d1 = kDec16, d2 = kDec16 + 1;
  struct Case {
    const char* what;
    std::vector<GanttSession> in;
    std::vector<std::vector<int>> lanes;  // per drawn row: the indexes of its sessions
    std::vector<int64_t> days;
  };
  const Case cases[] = {
      {"apart", {sc_at(d1, 1, 2), sc_at(d1, 3, 4)}, {{0, 1}}, {int64_t(d1)}},
      {"overlapping", {sc_at(d1, 1, 3), sc_at(d1, 2, 4)}, {{0}, {1}}, {int64_t(d1), int64_t(d1)}},
      {"third overlaps neither", {sc_at(d1, 1, 3), sc_at(d1, 2, 4), sc_at(d1, 5, 6)}, {{0, 2}, {1}},
       {int64_t(d1), int64_t(d1)}},
      {"touching ends overlap", {sc_at(d1, 1, 2), sc_at(d1, 2, 3)}, {{0}, {1}}, {int64_t(d1), int64_t(d1)}},
      {"a new day starts below", {sc_at(d1, 1, 3), sc_at(d1, 2, 4), sc_at(d2, 1, 3)}, {{0}, {1}, {2}},
       {int64_t(d1), int64_t(d1), int64_t(d2)}},
      {"past midnight meets the evening", {sc_at(d1, 22, 23.5), sc_at(d1, 23, 25)}, {{0}, {1}},
       {int64_t(d1), int64_t(d1)}},
  };
  for (const auto& c : cases) {
    const std::vector<GanttRow> rows = session_lanes(c.in);
    ASSERT_EQ(rows.size(), c.lanes.size()) << c.what;
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r].y, 999 - static_cast<int>(r)) << c.what;
      EXPECT_EQ(rows[r].day, c.days[r]) << c.what;
      ASSERT_EQ(rows[r].entries.size(), c.lanes[r].size()) << c.what;
      for (size_t e = 0; e < rows[r].entries.size(); ++e)
        EXPECT_EQ(rows[r].entries[e].start, c.in[static_cast<size_t>(c.lanes[r][e])].start) << c.what;
    }
  }
  EXPECT_TRUE(session_lanes({}).empty());
}

TEST(SessionChart, LanesGrowBeyondElevenAndFiveHundredOneWithoutDroppingAny) {
  std::vector<GanttSession> many;
  for (int i = 0; i < 40; ++i) many.push_back(sc_at(kDec16, 1, 2));  // all at once
  for (int i = 0; i < 700; ++i) many.push_back(sc_at(kDec16, 3 + i * 0.01, 3 + i * 0.01 + 0.005));
  const std::vector<GanttRow> rows = session_lanes(many);
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[0].entries.size(), 701u);  // the first lane takes every later, separate one
  size_t total = 0;
  for (const auto& r : rows) total += r.entries.size();
  EXPECT_EQ(total, many.size());
  EXPECT_EQ(rows.back().y, 960);
}

TEST(SessionChart, BarsStayWithinTheirSessionAndTheAxis) {
  GanttSession normal = sc_at(kDec16, 1, 3);
  normal.mw_start = 2.5 * kHour;
  normal.idle_start = 2 * kHour;
  GanttSession waits_too_long = sc_at(kDec16, 4, 4.5);  // more waiting than the session lasted
  waits_too_long.mw_start = 4.25 * kHour;
  waits_too_long.idle_start = 3.75 * kHour;
  const GanttSession midnight = sc_at(kDec16, 23, 25);
  const std::vector<GanttRow> rows = session_lanes({normal, waits_too_long, midnight});
  const double end = session_axis_end(rows);
  EXPECT_DOUBLE_EQ(end, 50.0 / 48);  // 25:00
  EXPECT_DOUBLE_EQ(session_axis_end(session_lanes({normal})), 1.0);
  const std::vector<GanttBarShape> bars = session_bars(rows, end);
  ASSERT_EQ(bars.size(), 9u);
  struct Want {
    double from_h, to_h;
    platform::WinColor colour;
  };
  const Want want[] = {{1, 2, kTransferColour},     {2, 2.5, kIdleColour},    {2.5, 3, kMediaColour},
                       {4, 4, kTransferColour},     {4, 4.25, kIdleColour},   {4.25, 4.5, kMediaColour},
                       {23, 25, kTransferColour},   {25, 25, kIdleColour},    {25, 25, kMediaColour}};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_NEAR(bars[i].from, want[i].from_h * kHour, 1e-9) << i;
    EXPECT_NEAR(bars[i].to, want[i].to_h * kHour, 1e-9) << i;
    EXPECT_EQ(bars[i].colour, want[i].colour) << i;
    EXPECT_EQ(bars[i].y, 999);
    EXPECT_EQ(bars[i].label, "2026-12-16");
  }
}

TEST(SessionChart, TheModelOfAnAnswerAndItsSvg) {
  core::WorkTable answer;
  const std::vector<std::vector<std::string>> rows = {
      {"2026-12-15 23:00:00.000000", "2026-12-16 01:00:00.000000", "600", "600", "100"},
      {"2026-12-16 00:30:00.000000", "2026-12-16 02:00:00.000000", "0", "0", "100"},
      {"2026-12-16 24:61:00", "2026-12-16 03:00:00.000000", "0", "0", "1"},  // unreadable: left out
      {"2026-12-17 02:00:00.000000", "2026-12-17 03:00:00.000000", "0", "60", "100"},
  };
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c) answer.set_cell(static_cast<int>(c), static_cast<int>(r), rows[r][c]);
  const SessionChartModel m = session_chart_model("NODE_A", answer, 4, kDec16 + 2, nullptr);
  EXPECT_EQ(m.title, "Session timing summary for NODE_A");
  EXPECT_EQ(m.skipped, 1);
  // By the times of day the one after midnight misses the one from 23:00 to 25:00: one lane on the
  // 16th, one on the 17th.
  ASSERT_EQ(m.rows.size(), 2u);
  EXPECT_EQ(m.rows[0].entries.size(), 2u);
  EXPECT_EQ(m.rows[1].day, static_cast<int64_t>(kDec16 + 1));
  EXPECT_EQ(m.bars.size(), 9u);

  const std::string svg = render_session_chart(m);
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("width=\"930"), std::string::npos);
  EXPECT_NE(svg.find("height=\"600"), std::string::npos);
  // Bars of no length are not drawn: three transfers, one idle, two media waits.
  EXPECT_EQ(sc_filled(svg, "rgb(0%,100%,0%)"), 3);
  EXPECT_EQ(sc_filled(svg, "rgb(100%,100%,0%)"), 1);
  EXPECT_EQ(sc_filled(svg, "rgb(100%,0%,0%)"), 2);
  EXPECT_EQ(session_chart_height(3), 600);
  EXPECT_GT(session_chart_height(100), 600);
}

TEST(SessionChart, TheSelectQuotesTheNode) {
  EXPECT_EQ(session_select("O'NEIL"),
            "select start_time,end_time,idle,mediaw,bytes from summary where (activity='BACKUP' or "
            "activity='ARCHIVE') and entity='O''NEIL' and examined>0 order by start_time");
}

}  // namespace
}  // namespace qorv::portals
