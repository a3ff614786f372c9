// Trend report periods, extraction and trend lines; values stay integers throughout.
#include "reporting/trend_values.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qorv::reporting {

namespace {

using platform::TDateTime;

// Year and month packed in one number, as 202612 for December 2026. extract_average builds the
// same code from a slot's date to find its column, and column_date takes it apart again, so the
// packing must agree in all three.
int month_code(TDateTime t) {
  const auto p = platform::decode(t);
  return p.year * 100 + p.month;
}

TDateTime first_of_next_month(TDateTime t) {
  const auto p = platform::decode(t);
  return p.month == 12 ? platform::encode_date(p.year + 1, 1, 1) : platform::encode_date(p.year, p.month + 1, 1);
}

// base + Trunc(step), kept within 0 .. the largest Integer.
int32_t trend_value(int32_t base, double step) {
  // The limit lies below 2^63 (about 9.22e18), so the cast that follows is defined and adding a
  // 32-bit base cannot overflow. The test is negated so that a NaN step also returns here, as
  // INT32_MAX.
  if (!(std::fabs(step) < 9.0e18)) return step < 0 ? 0 : INT32_MAX;
  const int64_t r = base + static_cast<int64_t>(step);  // the cast cuts toward zero as Trunc does
  return r < 0 ? 0 : r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r);
}

// Room for every value column and the day after the period's last (a slot of today in a period
// that ends now); the trend grows a row when it needs more.
size_t row_size(const TrendPeriod& p) {
  // Monthly rows have at least 26 entries, so the 25 mean columns exist even in a short period.
  if (p.monthly) return static_cast<size_t>(std::max(p.datacount, kMeanColumns)) + 1;
  // Entry 0, the value columns and one spare: 30 days up to now give columns 1 to 30, today's slot
  // lands in 31, and the row has 32 entries.
  return static_cast<size_t>(p.datacount) + 2;
}

}  // namespace

TDateTime TrendPeriod::column_date(int c) const {
  if (!monthly) return std::trunc(dtfirst) + c - 1;
  // c must be 1..datacount: entry 0 holds 0, which is no month. 202612 / 100 gives 2026 and 202612
  // % 100 gives 12.
  const int code = avgmonth[static_cast<size_t>(c)];
  return platform::encode_date(code / 100, code % 100, 1);
}

std::optional<TrendPeriod> make_period(char mode, int date1, int date2, bool monthly, int trend, TDateTime now,
                                       std::string* why) {
  TrendPeriod p;
  p.monthly = monthly;
  p.trend = trend < 0 ? 0 : trend;
  switch (mode) {
    case '0':
      p.dtlast = now;
      // The start is cut to midnight so the first day counts whole, while dtlast keeps the time of
      // day of now.
      p.dtfirst = platform::date_of(now - date1);
      break;
    case '1':
      p.dtfirst = date1;
      // date2 is a midnight, so slots stamped later on that day fall outside the period.
      p.dtlast = date2;
      break;
    case '2': {
      const auto n = platform::decode(now);
      const int y = n.month == 1 ? n.year - 1 : n.year, m = n.month == 1 ? 12 : n.month - 1;
      p.dtfirst = platform::encode_date(y, m, 1);
      p.dtlast = platform::encode_date(y, m, platform::days_in_month(y, m)) + platform::encode_time(23, 59, 59, 999);
      // The day count below is a difference of dates and leaves the last day out. One more day
      // makes November 1 to 30 count as 30 columns, not 29.
      if (!monthly) p.dtlast += 1;
      break;
    }
    default:
      // A zero mode adds nothing to the text, which keeps a NUL character out of the message.
      if (why) *why = std::string("DATEMODE ") + (mode ? std::string(1, mode) : std::string()) + " is not 0, 1 or 2";
      return std::nullopt;
  }
  if (monthly) {
    // A filler that makes the month columns count from 1, like the entries of a row.
    p.avgmonth.push_back(0);
    // A trend month is taken as 30 days here: a period ending 2026-11-30 with two trend months
    // runs to 2027-01-29, which adds December and January.
    const TDateTime end = p.dtlast + 30.0 * p.trend;
    // The first column may start in mid-month; the later ones start on the first. A period whose
    // end is not after its start gets no columns.
    for (TDateTime start = p.dtfirst; start < end; start = first_of_next_month(start)) {
      // The size includes the filler, so 52 entries mean 51 columns are already taken and this
      // month would be one too many.
      if (static_cast<int>(p.avgmonth.size()) > kMaxMonthColumns) {
        if (why) *why = "the report has more than 51 month columns";
        return std::nullopt;
      }
      p.avgmonth.push_back(month_code(start));
    }
    p.datacount = static_cast<int>(p.avgmonth.size()) - 1;
  } else {
    const double days = std::trunc(p.dtlast) - std::trunc(p.dtfirst) + 30.0 * p.trend;
    if (days > kMaxDayColumns) {
      if (why) *why = "the report has more than 1500 day columns";
      return std::nullopt;
    }
    // Dates in reverse order give a negative count, which becomes a report without columns.
    p.datacount = days < 0 ? 0 : static_cast<int>(days);
  }
  return p;
}

void extract_average(const core::trec730& rec, const TrendPeriod& p, bool count_zero, RowValues& v) {
  v.assign(row_size(p), -1);
  const int cols = std::min(kMeanColumns, p.datacount);
  auto store = [&](int code, int64_t sum, int64_t count) {
    // Without a counting value the sum is itself 0, since negative values are skipped and positive
    // ones count. This also avoids a division by zero.
    const int64_t mean = count == 0 ? sum : sum / count;  // cut toward zero
    for (int i = 1; i <= cols; ++i)
      if (p.avgmonth[static_cast<size_t>(i)] == code) {
        v[static_cast<size_t>(i)] = static_cast<int32_t>(std::clamp<int64_t>(mean, INT32_MIN, INT32_MAX));
        return;
      }
  };
  int prev_month = -1, prev_year = 0;
  int64_t sum = 0, count = 0;
  // nextfree is the slot to be overwritten next, hence the oldest; starting there visits the
  // months in date order. An index outside the ring falls back to slot 0.
  int slot = rec.nextfree;
  if (slot < 0 || slot >= core::kDaySlots) slot = 0;
  for (int n = 0; n < core::kDaySlots; ++n, slot = core::slot_after(slot)) {
    const TDateTime d = rec.dt[static_cast<size_t>(slot)];
    const int32_t val = rec.dat[static_cast<size_t>(slot)];
    if (d < p.dtfirst || d > p.dtlast || val < 0) continue;
    const auto dp = platform::decode(d);
    // A month is stored when the next one begins, so its slots must follow each other. -1 marks
    // that no slot has been seen yet.
    if (dp.month != prev_month) {
      if (prev_month >= 0) store(prev_year * 100 + prev_month, sum, count);
      sum = 0;
      count = 0;
    }
    prev_month = dp.month;
    prev_year = dp.year;
    sum += val;
    // With September 1 to 30 the mean is 465 / 30 = 15. Values 10, 30 and zeros give 40 / 2 = 20
    // when zeros do not count.
    if (count_zero || val > 0) ++count;
  }
  // Nothing follows the last month to trigger its store. Unlike an earlier month of zeros, which
  // is stored as 0, it stays -1 without a counting value.
  if (prev_month >= 0 && count > 0) store(prev_year * 100 + prev_month, sum, count);
}

void extract_detailed(const core::trec730& rec, const TrendPeriod& p, bool count_zero, RowValues& v, int& lowest,
                      int& highest) {
  v.assign(row_size(p), -1);
  lowest = 770;
  highest = 0;
  // Dates of counting slots are above 0, so a cast cuts them to their day as Trunc does.
  const int64_t first = static_cast<int64_t>(std::trunc(p.dtfirst));
  const int64_t size = static_cast<int64_t>(v.size());
  int32_t* out = v.data();
  // Local copies, because out points to the same integer type as the two references and each write
  // through it could otherwise force them to be read again.
  int lo = lowest, hi = highest;
  auto walk = [&](int from, int to) {
    for (int slot = from; slot < to; ++slot) {
      const TDateTime d = rec.dt[static_cast<size_t>(slot)];
      if (d <= 0 || d < p.dtfirst || d > p.dtlast) continue;
      const int64_t c = static_cast<int64_t>(d) - first + 1;
      if (c < 1 || c >= size) continue;
      const int32_t val = rec.dat[static_cast<size_t>(slot)];
      // A slot without a value leaves the column alone, so an older slot's value for that day
      // survives. The bounds below move regardless of the value, which lets DayColumns::make find
      // the same ones from dates alone.
      if (count_zero ? val >= 0 : val > 0) out[c] = val;
      lo = std::min(lo, static_cast<int>(c));
      hi = std::max(hi, static_cast<int>(c));
    }
  };
  // From the oldest slot: of two slots of one day the newer wins.
  int start = rec.nextfree;
  if (start < 0 || start >= core::kDaySlots) start = 0;
  // Two straight passes replace a wrap test per slot: from 725 the walk goes to the ring's end,
  // then from 0 to 724.
  walk(start, core::kDaySlots);
  walk(0, start);
  lowest = lo;
  highest = hi;
}

void trend_monthly(const TrendPeriod& p, RowValues& v) {
  // The last measured month; the trend columns follow it. A line needs two months, so with fewer
  // the trend columns stay -1.
  const int l = p.datacount - p.trend;
  if (l <= 1) return;
  // Means of 15 in column 1 and 20 in column 3 give 2.5 a month: column 4 gets 20 + 2 = 22, column
  // 5 gets 25.
  const double slope = static_cast<double>(v[static_cast<size_t>(l)] - v[1]) / (l - 1);
  for (int j = 1; j <= p.trend; ++j) v[static_cast<size_t>(l + j)] = trend_value(v[static_cast<size_t>(l)], j * slope);
}

void trend_daily(const TrendPeriod& p, int lowest, int highest, RowValues& v) {
  // Covers a single column as well as no slot at all, where lowest keeps its high starting value.
  if (highest <= lowest) return;
  const double slope =
      static_cast<double>(v[static_cast<size_t>(highest)] - v[static_cast<size_t>(lowest)]) / (highest - lowest);
  const int days = 30 * p.trend;
  if (v.size() < static_cast<size_t>(highest + days + 1)) v.resize(static_cast<size_t>(highest + days + 1), -1);
  // Taken after the resize, which may move the row's storage.
  int32_t* line = v.data() + highest;
  const int32_t base = line[0];
  // 10 then 25 gives 15 * 30 + 25 = 475 and takes the quick loop. 0 then 2,000,000,000 would reach
  // far past the range, so trend_value caps each point.
  if (std::fabs(slope) * days + std::abs(static_cast<double>(base)) < 2147483000.0) {
    // No point of the line leaves the Integer range: the cut and the floor at 0 alone, in a loop
    // the compiler makes vector steps of.
    for (int d = 1; d <= days; ++d) {
      const int32_t r = base + static_cast<int32_t>(d * slope);
      line[d] = r < 0 ? 0 : r;
    }
    return;
  }
  for (int d = 1; d <= days; ++d) line[d] = trend_value(base, d * slope);
}

RowValues row_values(const core::trec730& rec, const TrendPeriod& p, bool count_zero) {
  RowValues v;
  // No cache is passed, so daily rows come from the walk over the slots.
  row_values(rec, p, count_zero, v);
  return v;
}

bool DayColumns::fits(const core::trec730& rec, const TrendPeriod& p, size_t row_columns, bool same_dates) const {
  // Period and row size are compared even when the dates are known to match, since the columns
  // depend on them. count_zero is not compared because the runs hold no values.
  return columns == row_columns && dtfirst == p.dtfirst && dtlast == p.dtlast &&
         (same_dates || (nextfree == rec.nextfree && std::memcmp(dates.data(), rec.dt.data(), sizeof dates) == 0));
}

void DayColumns::make(const core::trec730& rec, const TrendPeriod& p, size_t row_columns) {
  dates = rec.dt;
  columns = row_columns;
  nextfree = rec.nextfree;
  dtfirst = p.dtfirst;
  dtlast = p.dtlast;
  runs.clear();
  lowest = 770;
  highest = 0;
  const int64_t first = static_cast<int64_t>(std::trunc(p.dtfirst));
  int start = rec.nextfree;
  if (start < 0 || start >= core::kDaySlots) start = 0;
  for (int n = 0, slot = start; n < core::kDaySlots; ++n, slot = core::slot_after(slot)) {
    const TDateTime d = rec.dt[static_cast<size_t>(slot)];
    if (d <= 0 || d < p.dtfirst || d > p.dtlast) continue;
    const int64_t c = static_cast<int64_t>(d) - first + 1;
    if (c < 1 || c >= static_cast<int64_t>(columns)) continue;
    // Both slot and column must continue the last run. Ten days from slot 725 make two runs, (725,
    // column 1, length 5) and (0, column 6, length 5), as slot 0 does not follow 729 by number.
    if (!runs.empty() && runs.back().slot + runs.back().length == slot && runs.back().column + runs.back().length == c)
      ++runs.back().length;
    else
      runs.push_back({static_cast<int16_t>(slot), static_cast<int16_t>(c), 1});
    lowest = std::min(lowest, static_cast<int>(c));
    highest = std::max(highest, static_cast<int>(c));
  }
  ordered = true;
  // Comparing neighbours is enough: if each run starts at or after the end of the one before, no
  // column occurs twice.
  for (size_t k = 1; k < runs.size(); ++k)
    if (runs[k].column < runs[k - 1].column + runs[k - 1].length) ordered = false;
}

namespace {

// A row from ordered runs: each column written once, -1 between the runs and a run's values in
// its columns, -1 where a slot has no value.
void fill_row(const int32_t* dat, const std::vector<DayColumns::Run>& runs, int32_t* out, size_t size,
              bool count_zero) {
  // The next column not yet written. It starts at 0, so the unused entry gets -1 too.
  size_t at = 0;
  for (const DayColumns::Run& run : runs) {
    for (; at < static_cast<size_t>(run.column); ++at) out[at] = -1;
    for (int i = 0; i < run.length; ++i) {
      const int32_t v = dat[run.slot + i];
      out[run.column + i] = (count_zero ? v >= 0 : v > 0) ? v : -1;
    }
    at = static_cast<size_t>(run.column + run.length);
  }
  for (; at < size; ++at) out[at] = -1;
}

// A run over columns that may hold a value already (two slots of one day): the newer slot wins
// where it has a value, as in the walk.
void merge_run(const int32_t* __restrict in, int32_t* __restrict out, int n, bool count_zero) {
  if (count_zero) {
    // Stores on each step, the old value if the new one does not count, so the loop has no branch
    // around the write.
    for (int i = 0; i < n; ++i) out[i] = in[i] >= 0 ? in[i] : out[i];
  } else {
    for (int i = 0; i < n; ++i) out[i] = in[i] > 0 ? in[i] : out[i];
  }
}

}  // namespace

void row_values(const core::trec730& rec, const TrendPeriod& p, bool count_zero, RowValues& v, DayColumns* cache,
                bool same_dates) {
  if (p.monthly) {
    extract_average(rec, p, count_zero, v);
    trend_monthly(p, v);
  } else if (cache) {
    const size_t size = row_size(p);
    if (!cache->fits(rec, p, size, same_dates)) cache->make(rec, p, size);
    if (cache->ordered) {
      // resize keeps what an earlier row left in v; fill_row then writes each entry, so none of it
      // remains.
      v.resize(size);
      fill_row(rec.dat.data(), cache->runs, v.data(), size, count_zero);
    } else {
      // merge_run leaves columns without a value untouched, so they must start at -1. The runs go
      // oldest first: with 103 and then 7 for one day, 7 stays.
      v.assign(size, -1);
      for (const DayColumns::Run& run : cache->runs)
        merge_run(rec.dat.data() + run.slot, v.data() + run.column, run.length, count_zero);
    }
    trend_daily(p, cache->lowest, cache->highest, v);
  } else {
    int lo = 0, hi = 0;
    extract_detailed(rec, p, count_zero, v, lo, hi);
    trend_daily(p, lo, hi, v);
  }
}

}  // namespace qorv::reporting
