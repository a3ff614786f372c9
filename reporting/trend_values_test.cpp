#include "reporting/trend_values.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>

namespace qorv::reporting {
namespace {

using platform::encode_date;

// A ring whose oldest slot is `oldest`, holding values for consecutive days from `first` (each
// stamped at 08:00, as the history stores them); -2 in values leaves that slot without a date.
core::trec730 series(platform::TDateTime first, const std::vector<int32_t>& values, int oldest = 100) {
  core::trec730 t;
  t.nextfree = oldest;
  int slot = oldest;
  for (size_t i = 0; i < values.size(); ++i, slot = core::slot_after(slot)) {
    if (values[i] == -2) continue;
    t.dt[static_cast<size_t>(slot)] = first + static_cast<double>(i) + 8.0 / 24;
    t.dat[static_cast<size_t>(slot)] = values[i];
  }
  return t;
}

TrendPeriod period(char mode, int d1, int d2, bool monthly, int trend, platform::TDateTime now) {
  std::string why;
  auto p = make_period(mode, d1, d2, monthly, trend, now, &why);
  EXPECT_TRUE(p) << why;
  return p.value_or(TrendPeriod{});
}

const platform::TDateTime kNow = encode_date(2026, 12, 16) + 7.0 / 24;  // 07:00

TEST(TrendValues, PeriodsAndColumns) {
  struct Case {
    char mode;
    int d1, d2;
    bool monthly;
    int trend;
    int columns;
    platform::TDateTime first_column, last_column;
  };
  const Case cases[] = {
      {'0', 30, 0, false, 0, 30, encode_date(2026, 11, 16), encode_date(2026, 12, 15)},  // ends yesterday
      {'0', 30, 0, false, 2, 90, encode_date(2026, 11, 16), encode_date(2027, 2, 13)},   // 60 trend days
      {'2', 0, 0, false, 0, 30, encode_date(2026, 11, 1), encode_date(2026, 11, 30)},    // November's days
      {'1', static_cast<int>(encode_date(2026, 1, 1)), static_cast<int>(encode_date(2026, 3, 1)), false, 0, 59,
       encode_date(2026, 1, 1), encode_date(2026, 2, 28)},  // ends the day before DATE2
      {'2', 0, 0, true, 0, 1, encode_date(2026, 11, 1), encode_date(2026, 11, 1)},
      {'0', 365, 0, true, 3, 16, encode_date(2025, 12, 1), encode_date(2027, 3, 1)},
  };
  for (const auto& c : cases) {
    const TrendPeriod p = period(c.mode, c.d1, c.d2, c.monthly, c.trend, kNow);
    EXPECT_EQ(p.datacount, c.columns) << c.mode << c.d1;
    if (p.datacount == 0) continue;
    EXPECT_EQ(p.column_date(1), c.first_column) << c.mode << c.d1;
    EXPECT_EQ(p.column_date(p.datacount), c.last_column) << c.mode << c.d1;
  }
  // January's previous month is December of the year before.
  const TrendPeriod jan = period('2', 0, 0, true, 0, encode_date(2027, 1, 10));
  EXPECT_EQ(jan.avgmonth[1], 202612);
}

TEST(TrendValues, PeriodsBeyondTheTablesAndUnknownModesAreRefused) {
  std::string why;
  EXPECT_FALSE(make_period('3', 30, 0, false, 0, kNow, &why));
  EXPECT_NE(why.find("DATEMODE"), std::string::npos);
  EXPECT_TRUE(make_period('0', 1500, 0, false, 0, kNow, &why));
  EXPECT_FALSE(make_period('0', 1471, 0, false, 1, kNow, &why));  // 1,501 columns with the trend
  EXPECT_TRUE(make_period('0', 1500, 0, true, 0, kNow, &why));    // 50 months
  EXPECT_FALSE(make_period('0', 1600, 0, true, 0, kNow, &why));
  EXPECT_NE(why.find("51"), std::string::npos);
}

TEST(TrendValues, DailyValuesUnderBothCountingRulesAndTheTrend) {
  // Ten days from 2026-12-06, the ring wrapping inside them; 0 on day 3, no date on day 5.
  const auto rec = series(encode_date(2026, 12, 6), {10, 20, 0, 40, -2, 60, 70, 80, 90, 100}, 725);
  const TrendPeriod p = period('0', 10, 0, false, 1, kNow);  // columns 1..10 the period, then 30
  RowValues v;
  int lo = 0, hi = 0;
  extract_detailed(rec, p, true, v, lo, hi);
  EXPECT_EQ(v[1], 10);
  EXPECT_EQ(v[3], 0);
  EXPECT_EQ(v[5], -1);
  EXPECT_EQ(v[10], 100);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 10);
  extract_detailed(rec, p, false, v, lo, hi);
  EXPECT_EQ(v[3], -1);  // a stored 0 is no value
  // The line through column 1 (10) and column 10 (100): 10 a day.
  const RowValues t = row_values(rec, p, true);
  EXPECT_EQ(t[11], 110);
  EXPECT_EQ(t[40], 400);
  EXPECT_EQ(p.datacount, 40);
  // A falling line stops at 0.
  const auto down = series(encode_date(2026, 12, 6), {100, 0, 0, 0, 0, 0, 0, 0, 0, 10});
  const RowValues d = row_values(down, p, true);
  EXPECT_EQ(d[11], 0);
  EXPECT_EQ(d[40], 0);
  // Rows of one server share the ring's dates: the cached day columns give the same rows, and a
  // series with other dates makes them anew.
  DayColumns cache;
  for (const auto* r : {&rec, &down, &rec}) {
    RowValues cached;
    row_values(*r, p, true, cached, &cache);
    EXPECT_EQ(cached, row_values(*r, p, true));
  }
  const auto other = series(encode_date(2026, 12, 10), {1, 2, 3}, 5);
  RowValues cached;
  row_values(other, p, false, cached, &cache);
  EXPECT_EQ(cached, row_values(other, p, false));
  // No slot in the period: no values, no trend.
  const RowValues none = row_values(core::trec730{}, p, true);
  EXPECT_TRUE(std::all_of(none.begin() + 1, none.end(), [](int32_t x) { return x == -1; }));
}

TEST(TrendValues, CachedDayColumnsGiveTheWalksRows) {
  // The day columns kept as runs of slots must give what the walk over every slot gives, for
  // rings that wrap, leave slots without dates, hold one day twice, or lie partly outside the
  // period, with values at the ends of the Integer range.
  const platform::TDateTime d0 = encode_date(2026, 11, 1);
  auto ring = [&](int oldest, int n, const std::function<int32_t(int)>& value, platform::TDateTime first = 0) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(value(i));
    return series(first ? first : d0, v, oldest);
  };
  std::vector<std::pair<std::string, core::trec730>> cases = {
      {"one run", ring(100, 40, [](int i) { return 10 * i; })},
      {"wraps at the ring's end", ring(700, 60, [](int i) { return i % 7 == 0 ? 0 : i; })},
      {"slots without dates", ring(5, 40, [](int i) { return i % 5 == 2 ? -2 : i; })},
      {"values at the ends", ring(0, 30, [](int i) { return i % 3 == 0 ? INT32_MIN : i % 3 == 1 ? INT32_MAX : -1; })},
      {"before and after the period", ring(300, 400, [](int i) { return i; }, d0 - 50)},
      {"no slot in the period", series(d0 - 200, {1, 2, 3})},
  };
  // The ring's newer slot stamped with an older day: that day twice, the newer slot winning.
  core::trec730 twice = ring(10, 20, [](int i) { return 100 + i; });
  twice.dt[25] = d0 + 3 + 20.0 / 24;
  twice.dat[25] = 7;
  twice.dt[26] = d0 + 4 + 20.0 / 24;
  twice.dat[26] = -1;  // no value: the older slot's stays
  cases.emplace_back("one day twice", twice);
  const TrendPeriod p = period('1', static_cast<int>(d0), static_cast<int>(encode_date(2026, 12, 16)), false, 1, kNow);
  for (const bool count_zero : {true, false}) {
    DayColumns cache;
    for (const auto& [name, rec] : cases) {
      RowValues cached(3, 99);  // room of an earlier row
      row_values(rec, p, count_zero, cached, &cache);
      EXPECT_EQ(cached, row_values(rec, p, count_zero)) << name << " count_zero=" << count_zero;
    }
  }
  // A next row known to share the dates (only its values differ) keeps the columns; one of
  // another period or size never does, known dates or not.
  const TrendPeriod shorter =
      period('1', static_cast<int>(d0 + 3), static_cast<int>(encode_date(2026, 12, 1)), false, 0, kNow);
  for (const auto& [name, rec] : cases) {
    core::trec730 next = rec;
    for (auto& x : next.dat) x = x < 0 ? 5 : x / 2;
    DayColumns cache;
    RowValues v;
    row_values(rec, p, false, v, &cache);
    row_values(next, p, false, v, &cache, true);
    EXPECT_EQ(v, row_values(next, p, false)) << name;
    row_values(next, shorter, true, v, &cache, true);
    EXPECT_EQ(v, row_values(next, shorter, true)) << name;
  }
  RowValues v;
  DayColumns cache;
  row_values(twice, p, true, v, &cache);
  EXPECT_FALSE(cache.ordered);
  EXPECT_EQ(v[4], 7);    // the newer slot of day 4
  EXPECT_EQ(v[5], 104);  // day 5's newer slot has no value
}

TEST(TrendValues, TrendLinesStayWithinTheIntegerRange) {
  const TrendPeriod p = period('1', static_cast<int>(encode_date(2026, 12, 1)), static_cast<int>(encode_date(2026, 12, 3)),
                               false, 1, kNow);
  ASSERT_EQ(p.datacount, 32);
  struct Case {
    int32_t first, second;
    int32_t day_after, last;  // the trend's first and 30th day
  };
  const Case cases[] = {
      {10, 25, 40, 475},                                     // 15 a day
      {100, 60, 20, 0},                                      // falls to 0 and stays
      {0, 5, 10, 155},
      {0, 2000000000, INT32_MAX, INT32_MAX},                 // beyond the largest Integer
      {2147483000, 2147483647, INT32_MAX, INT32_MAX},
      {2147483647, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto rec = series(encode_date(2026, 12, 1), {c.first, c.second});
    const RowValues v = row_values(rec, p, true);
    EXPECT_EQ(v[3], c.day_after) << c.first << " " << c.second;
    EXPECT_EQ(v[32], c.last) << c.first << " " << c.second;
  }
}

TEST(TrendValues, MonthlyMeans) {
  // 2026-09-01 .. 2026-11-30: September 1..30, October all 0, November 10 and 30 then zeros.
  std::vector<int32_t> vals;
  for (int d = 1; d <= 30; ++d) vals.push_back(d);
  for (int d = 1; d <= 31; ++d) vals.push_back(0);
  for (int d = 1; d <= 30; ++d) vals.push_back(d == 1 ? 10 : d == 2 ? 30 : 0);
  const auto rec = series(encode_date(2026, 9, 1), vals);
  const TrendPeriod p = period('1', static_cast<int>(encode_date(2026, 9, 1)), static_cast<int>(encode_date(2026, 11, 30)),
                               true, 2, kNow);
  ASSERT_EQ(p.datacount, 5);  // Sep, Oct, Nov, then two trend months
  RowValues v;
  extract_average(rec, p, true, v);
  EXPECT_EQ(v[1], 15);  // 465 / 30, cut
  EXPECT_EQ(v[2], 0);
  EXPECT_EQ(v[3], 1);   // 40 / 29 days up to the period's end at midnight
  extract_average(rec, p, false, v);
  EXPECT_EQ(v[1], 15);
  EXPECT_EQ(v[2], 0);   // all zeros: the sum itself
  EXPECT_EQ(v[3], 20);  // 40 / 2
  // The last month without a counting value stays empty, and the trend after it shows 0.
  const auto zeros_last = series(encode_date(2026, 10, 1), std::vector<int32_t>(61, 0));
  const TrendPeriod q = period('1', static_cast<int>(encode_date(2026, 10, 1)), static_cast<int>(encode_date(2026, 11, 30)),
                               true, 2, kNow);
  const RowValues z = row_values(zeros_last, q, false);
  EXPECT_EQ(z[1], 0);
  EXPECT_EQ(z[2], -1);
  EXPECT_EQ(z[3], 0);
  EXPECT_EQ(z[4], 0);
  // The trend continues the line through the first and last month.
  const RowValues t = row_values(rec, p, false);
  EXPECT_EQ(t[4], 22);  // 20 + (20 - 15) / 2, cut
  EXPECT_EQ(t[5], 25);
}

TEST(TrendValues, MonthlyMeansFillTheFirst25ColumnsOnly) {
  // Slots need not be consecutive days: one in the first month, one in the 24th, one in the 27th.
  core::trec730 rec;
  rec.nextfree = 0;
  rec.dt[0] = encode_date(2024, 11, 10);
  rec.dat[0] = 5;
  rec.dt[1] = encode_date(2026, 10, 10);
  rec.dat[1] = 7;
  rec.dt[2] = encode_date(2027, 1, 10);
  rec.dat[2] = 9;
  const TrendPeriod p = period('1', static_cast<int>(encode_date(2024, 11, 1)), static_cast<int>(encode_date(2027, 1, 31)),
                               true, 0, kNow);
  ASSERT_EQ(p.datacount, 27);
  const RowValues v = row_values(rec, p, true);
  EXPECT_EQ(v[1], 5);
  EXPECT_EQ(v[24], 7);
  EXPECT_EQ(v[27], -1);
}

}  // namespace
}  // namespace qorv::reporting
