// The session timing chart's model and picture: the times of a summary row (past midnight,
// longer than a day, empty times from the clock), the lanes by day with their overlap rule and
// without a limit, the three bars kept within their session and the axis, and the SVG's bars.
#include "portals/session_chart.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/text/work_table.h"
#include "platform/tdatetime.h"
#include "portals/portal_format.h"
#include "testsupport/svg_fills.h"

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

// The times are read as decode1 and mystrtoint read them, whatever the text's form: the
// summary's own form is read in place, with the date of the row before kept.
TEST(SessionChart, TimesReadAsTheDateReaderReadsThem) {
  const double now = kDec16 + 12 * kHour;
  const char* times[] = {
      "2026-12-16 01:00:00.000000", "2026-12-16 01:00:00", "2026-12-16 24:00:00.000000", "2026-12-16 23:59:59.999999",
      "2026-12-16 01:00:00.", "2026-12-16 01:00:00.12a", "2026-12-16 01:00:00 PM", "2026-12-16 12:30:00 AM",
      "2026-12-17 01:00:00.000000", "2026-12-16 01:00:00.000000",  // the day changes and comes back
      "16-12-2026 01:00:00", "12/16/2026 01:00:00", "16.12.2026 01:00:00",
      "2026-12-16 1:00:00", "1900-01-01 00:00:00", "1899-12-30 06:00:00", "0001-01-01 00:00:00", "9999-12-31 23:59:59",
      "2024-02-29 10:00:00", "2026-12-16 01:00:00.000000 ", "2026-12-16 01:00:00.0000000000000",
  };
  const char* seconds[] = {"", "0", "7", "600", "0600", "1.5", "1,25", "+30", "-30", " 30", "123456789012345678",
                           "1234567890123456789", "30x"};
  for (const char* start : times)
    for (const char* end : times) {
      const double s0 = decode1(start), e0 = decode1(end);
      const GanttSession s = session_times(start, end, "60", "120", now);
      const auto day = static_cast<int64_t>(std::floor(e0));
      double want_end = e0 - static_cast<double>(day);
      const double want_start = s0 - std::floor(s0);
      if (want_start > want_end) want_end += 1;
      EXPECT_EQ(s.day, day) << start << " / " << end;
      EXPECT_EQ(s.start, want_start) << start << " / " << end;
      EXPECT_EQ(s.end, want_end) << start << " / " << end;
    }
  // The summary's length with one byte wrong: read as decode1 reads it, or refused as it refuses it.
  for (const char* odd : {"2026-12-16 01:00:00.00000a", "2026-12-16 01:00:00,000000", "2026-12-16 01:00:0a.000000",
                          "2026-12-16 01:00:00.0/0000", "2026-12-16 01:00:00.000:00", "2026-12-16 01:00:00:000000",
                          // each field of the clock at its last value and one past it
                          "2026-12-16 24:59:59", "2026-12-16 25:00:00.000000", "2026-12-16 30:00:00",
                          "2026-12-16 23:60:00", "2026-12-16 23:59:60.000000", "2026-12-16 09:09:09.000000"}) {
    double want = 0;
    try {
      want = decode1(odd);
    } catch (const DecodeError&) {
      EXPECT_THROW(session_times(odd, "2026-12-16 03:00:00", "", "", now), DecodeError) << odd;
      EXPECT_THROW(session_times("2026-12-16 00:00:00", odd, "", "", now), DecodeError) << odd;
      continue;
    }
    EXPECT_EQ(session_times(odd, "2026-12-16 23:00:00", "", "", now).start, want - std::floor(want)) << odd;
    EXPECT_EQ(session_times("2026-12-16 00:00:00", odd, "", "", now).end, want - std::floor(want)) << odd;
  }
  for (const char* idle : seconds)
    for (const char* mw : seconds) {
      const GanttSession s = session_times("2026-12-16 01:00:00", "2026-12-16 03:00:00", idle, mw, now);
      const double want_mw = s.end - static_cast<double>(mystrtoint(mw)) / 86400.0;
      EXPECT_EQ(s.mw_start, want_mw) << idle << " / " << mw;
      EXPECT_EQ(s.idle_start, want_mw - static_cast<double>(mystrtoint(idle)) / 86400.0) << idle << " / " << mw;
    }
  // What decode1 refuses is refused, the kept date of an earlier row notwithstanding.
  for (const char* bad : {"2026-13-16 01:00:00", "2026-02-29 01:00:00", "2026-12-16 25:00:00", "2026-12-16 01:60:00",
                          "2026-12-32 01:00:00", "2026-12-16 01:00:61.000000", " 2026-12-16 01:00:00"}) {
    EXPECT_THROW(session_times(bad, "2026-12-16 03:00:00", "", "", now), DecodeError) << bad;
    EXPECT_THROW(session_times("2026-12-16 01:00:00", bad, "", "", now), DecodeError) << bad;
  }
  // A whole answer, rows of changing days and unreadable ones among them, gives the sessions
  // that each row gives alone.
  core::WorkTable answer;
  std::vector<GanttSession> alone;
  int row = 0;
  for (const char* start : times)
    for (const char* end : {"2026-12-16 02:00:00", "2026-12-18 02:00:00.5", "2026-12-16 25:00:00", "2026-12-17 01:00:00"}) {
      answer.set_cell(0, row, start);
      answer.set_cell(1, row, end);
      answer.set_cell(2, row, "10");
      answer.set_cell(3, row, "20");
      try {
        alone.push_back(session_times(start, end, "10", "20", now));
      } catch (const DecodeError&) {
      }
      ++row;
    }
  const SessionChartModel m = session_chart_model("N", answer, row, now, nullptr);
  EXPECT_EQ(m.skipped, row - static_cast<int>(alone.size()));
  const GanttLanes want = session_lanes(alone);
  ASSERT_EQ(m.lanes.rows.size(), want.rows.size());
  for (size_t r = 0; r < want.rows.size(); ++r) {
    EXPECT_EQ(m.lanes.rows[r].day, want.rows[r].day);
    const auto got = m.lanes.entries_of(m.lanes.rows[r]), wanted = want.entries_of(want.rows[r]);
    ASSERT_EQ(got.size(), wanted.size());
    for (size_t e = 0; e < wanted.size(); ++e) {
      EXPECT_EQ(got[e].start, wanted[e].start);
      EXPECT_EQ(got[e].end, wanted[e].end);
      EXPECT_EQ(got[e].idle_start, wanted[e].idle_start);
      EXPECT_EQ(got[e].mw_start, wanted[e].mw_start);
    }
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
    const GanttLanes lanes = session_lanes(c.in);
    const std::vector<GanttRow>& rows = lanes.rows;
    ASSERT_EQ(rows.size(), c.lanes.size()) << c.what;
    for (size_t r = 0; r < rows.size(); ++r) {
      EXPECT_EQ(rows[r].y, 999 - static_cast<int>(r)) << c.what;
      EXPECT_EQ(rows[r].day, c.days[r]) << c.what;
      const auto entries = lanes.entries_of(rows[r]);
      ASSERT_EQ(entries.size(), c.lanes[r].size()) << c.what;
      for (size_t e = 0; e < entries.size(); ++e)
        EXPECT_EQ(entries[e].start, c.in[static_cast<size_t>(c.lanes[r][e])].start) << c.what;
    }
  }
  const GanttLanes none = session_lanes({});
  EXPECT_TRUE(none.rows.empty());
  EXPECT_TRUE(none.entries.empty());
}

// Each session goes into the first lane of its day none of whose entries it overlaps: checked
// entry by entry here against answers of many shapes (in start order, out of order, past
// midnight, touching, nested, days coming back).
TEST(SessionChart, LanesMatchTheRuleEntryByEntry) {
  auto reference = [](const std::vector<GanttSession>& in) {
    std::vector<std::vector<size_t>> out, lanes;
    int64_t day = 0;
    bool have = false;
    for (size_t i = 0; i < in.size(); ++i) {
      if (!have || in[i].day != day) {
        out.insert(out.end(), lanes.begin(), lanes.end());
        lanes.clear();
        day = in[i].day;
        have = true;
      }
      size_t l = 0;
      for (; l < lanes.size(); ++l) {
        bool free = true;
        for (size_t e : lanes[l])
          if (!(in[i].start > in[e].end) && !(in[i].end < in[e].start)) free = false;
        if (free) break;
      }
      if (l == lanes.size()) lanes.emplace_back();
      lanes[l].push_back(i);
    }
    out.insert(out.end(), lanes.begin(), lanes.end());
    return out;
  };
  uint32_t seed = 12345;
  auto next = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  for (int shape = 0; shape < 6; ++shape)
    for (int run = 0; run < 20; ++run) {
      std::vector<GanttSession> in;
      const int n = 1 + static_cast<int>(next(300));
      double t = 0;
      for (int i = 0; i < n; ++i) {
        const double day = kDec16 + (shape == 5 ? next(3) : i / 40);
        double start = 0, len = 0;
        switch (shape) {
          case 0: start = t += next(60) / 10.0; len = next(400) / 10.0; break;  // in start order
          case 1: start = next(240) / 10.0; len = next(100) / 10.0; break;    // any order
          case 2: start = next(24); len = next(4); break;                   // whole hours: touching
          case 3: start = 20 + next(40) / 10.0; len = next(100) / 10.0; break;  // past midnight
          default: start = next(24); len = next(30); break;
        }
        if (t > 24) t = 0;
        in.push_back(sc_at(day, start, start + len));
      }
      const GanttLanes lanes = session_lanes(in);
      const std::vector<GanttRow>& rows = lanes.rows;
      const std::vector<std::vector<size_t>> want = reference(in);
      ASSERT_EQ(rows.size(), want.size()) << shape << " " << run;
      // The rows' entries lie back to back, row after row, and are all there is.
      size_t next = 0;
      for (size_t r = 0; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].first, next) << shape << " " << run << " row " << r;
        next += rows[r].count;
        const auto entries = lanes.entries_of(rows[r]);
        ASSERT_EQ(entries.size(), want[r].size()) << shape << " " << run << " row " << r;
        for (size_t e = 0; e < want[r].size(); ++e) {
          EXPECT_EQ(entries[e].start, in[want[r][e]].start);
          EXPECT_EQ(entries[e].end, in[want[r][e]].end);
        }
      }
      EXPECT_EQ(next, lanes.entries.size()) << shape << " " << run;
    }
}

TEST(SessionChart, LanesGrowBeyondElevenAndFiveHundredOneWithoutDroppingAny) {
  std::vector<GanttSession> many;
  for (int i = 0; i < 40; ++i) many.push_back(sc_at(kDec16, 1, 2));  // all at once
  for (int i = 0; i < 700; ++i) many.push_back(sc_at(kDec16, 3 + i * 0.01, 3 + i * 0.01 + 0.005));
  const GanttLanes lanes = session_lanes(many);
  const std::vector<GanttRow>& rows = lanes.rows;
  ASSERT_EQ(rows.size(), 40u);
  EXPECT_EQ(rows[0].count, 701u);  // the first lane takes every later, separate one
  size_t total = 0;
  for (const auto& r : rows) total += lanes.entries_of(r).size();
  EXPECT_EQ(total, many.size());
  EXPECT_EQ(lanes.entries.size(), many.size());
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
  const GanttLanes lanes = session_lanes({normal, waits_too_long, midnight});
  const double end = session_axis_end(lanes);
  EXPECT_DOUBLE_EQ(end, 50.0 / 48);  // 25:00
  EXPECT_DOUBLE_EQ(session_axis_end(session_lanes({normal})), 1.0);
  ASSERT_EQ(lanes.rows.size(), 1u);
  EXPECT_EQ(lanes.rows[0].y, 999);
  EXPECT_EQ(lanes.rows[0].day, static_cast<int64_t>(kDec16));
  const auto entries = lanes.entries_of(lanes.rows[0]);
  ASSERT_EQ(entries.size(), 3u);
  std::vector<GanttBar> bars;
  for (const GanttSession& e : entries)
    for (const GanttBar& b : session_entry_bars(e, end)) bars.push_back(b);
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
  ASSERT_EQ(m.lanes.rows.size(), 2u);
  EXPECT_EQ(m.lanes.entries_of(m.lanes.rows[0]).size(), 2u);
  EXPECT_EQ(m.lanes.rows[1].day, static_cast<int64_t>(kDec16 + 1));
  EXPECT_EQ(m.lanes.entries.size(), 3u);

  const std::string svg = render_session_chart(m);
  ASSERT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_NE(svg.find("width=\"930"), std::string::npos);
  EXPECT_NE(svg.find("height=\"600"), std::string::npos);
  // Bars of no length are not drawn: three transfers, one idle, two media waits.
  EXPECT_EQ(qorv::testing::svg_filled_squares(svg, "rgb(0%,100%,0%)"), 3);
  EXPECT_EQ(qorv::testing::svg_filled_squares(svg, "rgb(100%,100%,0%)"), 1);
  EXPECT_EQ(qorv::testing::svg_filled_squares(svg, "rgb(100%,0%,0%)"), 2);
  // Each row is labelled with its day.
  EXPECT_NE(svg.find(">2026-12-16</text>"), std::string::npos);
  EXPECT_NE(svg.find(">2026-12-17</text>"), std::string::npos);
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
