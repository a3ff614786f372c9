// The numbers of a trend report: its period and value columns, the values of one row taken from
// a key's 730-day series (monthly means or daily values) and the straight-line trend after them.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/daydb/day_records.h"
#include "platform/tdatetime.h"

namespace qorv::reporting {

inline constexpr int kMaxMonthColumns = 51;
inline constexpr int kMaxDayColumns = 1500;
inline constexpr int kMeanColumns = 25;  // monthly means go into the first 25 columns only

struct TrendPeriod {
  platform::TDateTime dtfirst = 0, dtlast = 0;
  bool monthly = false;
  int trend = 0;      // months of trend
  int datacount = 0;  // value columns, trend included
  std::vector<int> avgmonth;  // [1..datacount] year * 100 + month of a monthly column; [0] unused
  // The start of value column c: the month's first day (the period's first moment for column 1
  // of a monthly report, as the columns are counted), or the day.
  platform::TDateTime column_date(int c) const;
};

// The period of DATEMODE mode ('0' the last date1 days up to now, '1' day date1 to day date2,
// '2' the previous calendar month) and its columns. nullopt with the reason in *why for another
// mode, and for more columns than the tables hold (51 months, 1,500 days).
std::optional<TrendPeriod> make_period(char mode, int date1, int date2, bool monthly, int trend, platform::TDateTime now,
                                       std::string* why);

// One row's values: [c] for value column c, -1 where there is none; [0] unused.
using RowValues = std::vector<int32_t>;

// Monthly means of the slots within the period into the columns of their months (1..25); the
// last month only when it had a counting value. count_zero: a stored 0 counts towards the mean.
void extract_average(const core::trec730& rec, const TrendPeriod& p, bool count_zero, RowValues& v);
// Daily values of the slots within the period; lowest and highest are the first and last
// column of any slot in it (770 and 0 when none).
void extract_detailed(const core::trec730& rec, const TrendPeriod& p, bool count_zero, RowValues& v, int& lowest,
                      int& highest);
// The trend: a straight line through the first and the last point, continued after the last.
void trend_monthly(const TrendPeriod& p, RowValues& v);
void trend_daily(const TrendPeriod& p, int lowest, int highest, RowValues& v);

// The day column of each counting ring slot of a series, from the oldest slot, for a period.
// Every key of a server shares the ring's dates, so one of these serves all rows of a server.
// The slots are kept as runs of consecutive slots on consecutive columns (the usual ring of
// one slot a day), each of which a row copies in one pass.
struct DayColumns {
  struct Run {
    int16_t slot = 0, column = 0, length = 0;
    bool operator==(const Run&) const = default;
  };
  core::tdates730 dates{};
  int nextfree = -1;
  platform::TDateTime dtfirst = 0, dtlast = 0;
  size_t columns = 0;     // the row's size they were made for
  std::vector<Run> runs;  // from the oldest slot on
  bool ordered = true;    // every run's columns after the previous run's
  int lowest = 770, highest = 0;
  // same_dates: rec's nextfree and dates are known to be those these were last checked against.
  bool fits(const core::trec730& rec, const TrendPeriod& p, size_t row_columns, bool same_dates = false) const;
  void make(const core::trec730& rec, const TrendPeriod& p, size_t row_columns);
};

// The whole row: extraction, then the trend.
RowValues row_values(const core::trec730& rec, const TrendPeriod& p, bool count_zero);
// The same into v, keeping its room.
// With cache, daily rows reuse the day columns of the previous row when its dates are the same;
// same_dates: rec's nextfree and dates are known to be those of the previous call's rec.
void row_values(const core::trec730& rec, const TrendPeriod& p, bool count_zero, RowValues& v,
                DayColumns* cache = nullptr, bool same_dates = false);

}  // namespace qorv::reporting
