/*
 * Holds the slot arithmetic to figures worked out by hand: how an activity meets a slot, how a
 * process or session row is split into its parts, and what rows add up to over a period. The
 * functions are plain, so the tests call them directly and share no state. Clock times come from
 * `at`, which puts them on one fixed day. Most time results are compared within 1e-9 of a day,
 * because sums of day fractions are not exact; counts, megabytes and texts must match exactly.
 */
#include "reporting/analysis/activity_slots.h"

#include <gtest/gtest.h>

namespace qorv::reporting {
namespace {

using platform::encode_date;
using platform::encode_time;

platform::TDateTime at(int h, int m, int s = 0) { return encode_date(2026, 12, 10) + encode_time(h, m, s); }

TEST(ActivitySlots, FourCasesAndNone) {
  // The slot is [10, 11). Touching is not meeting: 9 to 10 and 11 to 12 give None. A shared edge
  // still counts as inside, so 10 to 10.5 is LiesInside and 10.25 to 11 is StartsInside.
  const double a = 10, b = 11;
  struct Case {
    double s, e;
    SlotCase want;
    double part;
  } cases[] = {
      {9.5, 10.25, SlotCase::EndsInside, 0.25},   {10, 10.5, SlotCase::LiesInside, 0.5},
      {10.25, 11, SlotCase::StartsInside, 0.75},  {10.5, 12, SlotCase::StartsInside, 0.5},
      {9, 11, SlotCase::Covers, 1},               {9, 10, SlotCase::None, 0},
      {11, 12, SlotCase::None, 0},                {8, 9, SlotCase::None, 0},
  };
  for (const Case& c : cases) {
    // Preset to a value no case expects, so None must write its 0 itself.
    double part = -1;
    EXPECT_EQ(slot_case(c.s, c.e, a, b, part), c.want) << c.s << ".." << c.e;
    EXPECT_DOUBLE_EQ(part, c.part) << c.s << ".." << c.e;
  }
}

TEST(ActivitySlots, RoundsHalvesToEven) {
  EXPECT_EQ(round_even(0.5), 0);
  EXPECT_EQ(round_even(1.5), 2);
  EXPECT_EQ(round_even(2.5), 2);
  EXPECT_EQ(round_even(-2.5), -2);
  EXPECT_EQ(round_even(2.51), 3);
}

TEST(ActivitySlots, ProcessSpreadsItsRateOverTheHoursItSpans) {
  // 105 minutes at 60 MB per minute, slots from 10:00.
  const int64_t bytes = 105LL * 60 * 1048576;
  // 6300 MB over 105 minutes give the rate of 60.
  const ProcessFigures f = process_figures(at(10, 30), at(12, 15), bytes, 0);
  EXPECT_EQ(f.minutes, 105);
  EXPECT_EQ(f.rate, 60);
  EXPECT_EQ(f.total_s, 105 * 60);
  EXPECT_EQ(f.mb, 6300);
  // 30 minutes x 60 = 1800, the full hour 3600, the last 15 minutes 900: together the 6300 MB of
  // the row.
  const auto mb = hour_megabytes(at(10, 0), 4, {{at(10, 30), at(12, 15), f.rate}});
  EXPECT_EQ(mb, (std::vector<int64_t>{1800, 3600, 900, 0}));
}

TEST(ActivitySlots, ProcessRowFigures) {
  const ProcessFigures f = process_figures(at(1, 0), at(2, 0), 3LL * 1073741824, 600);
  EXPECT_EQ(f.wait_s, 600);
  EXPECT_EQ(f.active_s, 3000);
  EXPECT_EQ(f.gb_per_hour, "3.0 GB/hour");
  EXPECT_NEAR(f.wait_start, at(1, 50), 1e-9);
  // A row of no length is counted as one minute, but its hourly figure stays unknown.
  const ProcessFigures z = process_figures(at(1, 0), at(1, 0), 1048576, 0);
  EXPECT_EQ(z.minutes, 1);
  EXPECT_EQ(z.gb_per_hour, "?");
}

TEST(ActivitySlots, SessionSharesWaitAndIdleAmongItsProcesses) {
  // Four processes share 400 s of wait and 200 s of idle, so 100 s and 50 s each. The wait is laid
  // at the end, from 1:58:20, and the idle time just before it, from 1:57:30.
  const SessionFigures f = session_figures(at(1, 0), at(2, 0), 0, 200, 400, 4);
  EXPECT_EQ(f.wait_s, 100);
  EXPECT_EQ(f.idle_s, 50);
  EXPECT_NEAR(f.wait_start, at(1, 58, 20), 1e-9);
  EXPECT_NEAR(f.idle_start, at(1, 57, 30), 1e-9);
  // Wait and idle longer than the session stop at its start.
  const SessionFigures g = session_figures(at(1, 0), at(1, 1), 0, 600, 600, 1);
  EXPECT_EQ(g.wait_start, at(1, 0));
  EXPECT_EQ(g.idle_start, at(1, 0));
  // processes 0 counts as one
  EXPECT_EQ(session_figures(at(1, 0), at(2, 0), 0, 10, 10, 0).wait_s, 10);
}

TEST(ActivitySlots, SessionAtSlotBoundaries) {
  // Starts exactly at the full hour: the first quarter of that hour; ends exactly at a slot's
  // end: the next slot gets nothing.
  // Slot ends are sums of the slot constant: a quarter is a few milliseconds short of 15 minutes.
  const platform::TDateTime first = at(10, 0);
  const auto q = quarter_sessions(first, 8, {{first, first + 2 * kQuarterSlot}});
  EXPECT_EQ(q, (std::vector<int64_t>{1, 1, 0, 0, 0, 0, 0, 0}));
  // Two quarter slots end at 0.0208332 days while 10:30 is 0.0208333 days after the start, so the
  // row just reaches the third slot.
  EXPECT_EQ(quarter_sessions(first, 4, {{first, at(10, 30)}}), (std::vector<int64_t>{1, 1, 1, 0}));
  const auto mb = hour_megabytes(at(10, 0), 3, {{at(10, 0), at(11, 0), 2}});
  EXPECT_EQ(mb, (std::vector<int64_t>{120, 0, 0}));
}

TEST(ActivitySlots, RowsEndingBeforeTheyStartStayOut) {
  EXPECT_EQ(hour_megabytes(at(10, 0), 3, {{at(11, 0), at(10, 30), 5}}), (std::vector<int64_t>{0, 0, 0}));
  EXPECT_EQ(quarter_sessions(at(10, 0), 4, {{at(10, 30), at(10, 10)}}), (std::vector<int64_t>(4, 0)));
}

TEST(ActivitySlots, SlotsFollowThePeriod) {
  // 20 days of hour slots are all there, and an activity on the last day fills its slot.
  const platform::TDateTime first = at(0, 0), last = first + 20;
  // 20 / 0.041666667 is a little under 480 and truncates to 479, which makes slots 0 to 479.
  const int n = slot_count(first, last, kHourSlot);
  EXPECT_EQ(n, 480);
  // Half an hour at 1 MB per minute. The last two slots are summed, so the check does not depend
  // on which one holds it.
  const auto mb = hour_megabytes(first, n, {{last - 0.5 / 24, last, 1}});
  EXPECT_EQ(mb[static_cast<size_t>(n - 2)] + mb[static_cast<size_t>(n - 1)], 30);
  EXPECT_EQ(slot_count(first, first, kHourSlot), 1);
}

TEST(ActivitySlots, DrivePercentagesAndColours) {
  EXPECT_EQ(drive_percent(kHourSlot, 2), 50);
  EXPECT_EQ(drive_percent(kHourSlot, 0), 0);
  // The values sit on both sides of each colour change: 80 and 81, 94 and 95, 100 and 101.
  struct {
    int64_t pct;
    platform::WinColor want;
  } cases[] = {{0, 0x80FF80}, {80, 0x80FF80}, {81, 0x80FFFF}, {94, 0x80FFFF},
               {95, 0x8080FF}, {100, 0x8080FF}, {101, 0x123456}};
  for (const auto& c : cases) EXPECT_EQ(drive_bar_colour(c.pct, 0x123456), c.want) << c.pct;
  // Mounts that overlap add up: the first hour gets 30 + 15 minutes, the second 30.
  const auto t = mounted_time(at(10, 0), 3, {{at(10, 30), at(11, 30)}, {at(10, 0), at(10, 15)}});
  EXPECT_NEAR(t[0], 0.75 / 24, 1e-9);
  EXPECT_NEAR(t[1], 0.5 / 24, 1e-9);
}

TEST(ActivitySlots, MountedTimeText) {
  // One day and 2.5 hours: 24 + 2 hours and 30 minutes, or 26 x 60 + 30 = 1590 minutes.
  EXPECT_EQ(mounted_hhmm(1 + 2.5 / 24), "26:30");
  EXPECT_EQ(mounted_hhmm(0), "00:00");
  EXPECT_EQ(mounted_minutes(1 + 2.5 / 24), 1590);
}

TEST(ActivitySlots, DaysAreWholeNumbersInRange) {
  // Blanks around the number are accepted; a text with anything else in it is refused whole, not
  // read up to the first odd character.
  struct {
    const char* text;
    int want;
  } cases[] = {{"7", 7}, {" 14 ", 14}, {"3650", 3650}, {"0", -1}, {"3651", -1}, {"", -1},
               {"1 day) or (1=1", -1}, {"-3", -1}, {"2.5", -1}, {"99999", -1}};
  for (const auto& c : cases) EXPECT_EQ(parse_days(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace qorv::reporting
