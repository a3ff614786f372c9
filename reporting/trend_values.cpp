// Trend report periods, extraction and trend lines; values stay integers throughout.
#include "reporting/trend_values.h"

#include <algorithm>
#include <cmath>

namespace qorv::reporting {

namespace {

using platform::TDateTime;

int month_code(TDateTime t) {
  const auto p = platform::decode(t);
  return p.year * 100 + p.month;
}

TDateTime first_of_next_month(TDateTime t) {
  const auto p = platform::decode(t);
  return p.month == 12 ? platform::encode_date(p.year + 1, 1, 1) : platform::encode_date(p.year, p.month + 1, 1);
}

int32_t trend_value(int32_t base, double step) {
  const double r = static_cast<double>(base) + std::trunc(step);
  if (r < 0) return 0;
  return r > 2147483647.0 ? 2147483647 : static_cast<int32_t>(r);
}

size_t row_size(const TrendPeriod& p) {
  if (p.monthly) return 741;
  return static_cast<size_t>(std::max(p.datacount, kMaxDayColumns)) + 2;
}

}  // namespace

TDateTime TrendPeriod::column_date(int c) const {
  if (!monthly) return std::trunc(dtfirst) + c - 1;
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
      p.dtfirst = platform::date_of(now - date1);
      break;
    case '1':
      p.dtfirst = date1;
      p.dtlast = date2;
      break;
    case '2': {
      const auto n = platform::decode(now);
      const int y = n.month == 1 ? n.year - 1 : n.year, m = n.month == 1 ? 12 : n.month - 1;
      p.dtfirst = platform::encode_date(y, m, 1);
      p.dtlast = platform::encode_date(y, m, platform::days_in_month(y, m)) + platform::encode_time(23, 59, 59, 999);
      if (!monthly) p.dtlast += 1;
      break;
    }
    default:
      if (why) *why = std::string("DATEMODE ") + (mode ? std::string(1, mode) : std::string()) + " is not 0, 1 or 2";
      return std::nullopt;
  }
  if (monthly) {
    p.avgmonth.push_back(0);
    const TDateTime end = p.dtlast + 30.0 * p.trend;
    for (TDateTime start = p.dtfirst; start < end; start = first_of_next_month(start)) {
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
    p.datacount = days < 0 ? 0 : static_cast<int>(days);
  }
  return p;
}

void extract_average(const core::trec730& rec, const TrendPeriod& p, bool count_zero, RowValues& v) {
  v.assign(row_size(p), -1);
  const int cols = std::min(kMeanColumns, p.datacount);
  auto store = [&](int code, int64_t sum, int64_t count) {
    const int64_t mean = count == 0 ? sum : sum / count;  // cut toward zero
    for (int i = 1; i <= cols; ++i)
      if (p.avgmonth[static_cast<size_t>(i)] == code) {
        v[static_cast<size_t>(i)] = static_cast<int32_t>(std::clamp<int64_t>(mean, INT32_MIN, INT32_MAX));
        return;
      }
  };
  int prev_month = -1, prev_year = 0;
  int64_t sum = 0, count = 0;
  int slot = rec.nextfree;
  if (slot < 0 || slot >= core::kDaySlots) slot = 0;
  for (int n = 0; n < core::kDaySlots; ++n, slot = core::slot_after(slot)) {
    const TDateTime d = rec.dt[static_cast<size_t>(slot)];
    const int32_t val = rec.dat[static_cast<size_t>(slot)];
    if (d < p.dtfirst || d > p.dtlast || val < 0) continue;
    const auto dp = platform::decode(d);
    if (dp.month != prev_month) {
      if (prev_month >= 0) store(prev_year * 100 + prev_month, sum, count);
      sum = 0;
      count = 0;
    }
    prev_month = dp.month;
    prev_year = dp.year;
    sum += val;
    if (count_zero || val > 0) ++count;
  }
  if (prev_month >= 0 && count > 0) store(prev_year * 100 + prev_month, sum, count);
}

void extract_detailed(const core::trec730& rec, const TrendPeriod& p, bool count_zero, RowValues& v, int& lowest,
                      int& highest) {
  v.assign(row_size(p), -1);
  lowest = 770;
  highest = 0;
  const double first = std::trunc(p.dtfirst);
  int slot = rec.nextfree;
  if (slot < 0 || slot >= core::kDaySlots) slot = 0;
  // From the oldest slot: of two slots of one day the newer wins.
  for (int n = 0; n < core::kDaySlots; ++n, slot = core::slot_after(slot)) {
    const TDateTime d = rec.dt[static_cast<size_t>(slot)];
    if (d <= 0 || d < p.dtfirst || d > p.dtlast) continue;
    const int c = static_cast<int>(std::trunc(d) - first) + 1;
    if (c < 1 || static_cast<size_t>(c) >= v.size()) continue;
    const int32_t val = rec.dat[static_cast<size_t>(slot)];
    if (count_zero ? val >= 0 : val > 0) v[static_cast<size_t>(c)] = val;
    lowest = std::min(lowest, c);
    highest = std::max(highest, c);
  }
}

void trend_monthly(const TrendPeriod& p, RowValues& v) {
  const int l = p.datacount - p.trend;
  if (l <= 1) return;
  const double slope = static_cast<double>(v[static_cast<size_t>(l)] - v[1]) / (l - 1);
  for (int j = 1; j <= p.trend; ++j) v[static_cast<size_t>(l + j)] = trend_value(v[static_cast<size_t>(l)], j * slope);
}

void trend_daily(const TrendPeriod& p, int lowest, int highest, RowValues& v) {
  if (highest <= lowest) return;
  const double slope =
      static_cast<double>(v[static_cast<size_t>(highest)] - v[static_cast<size_t>(lowest)]) / (highest - lowest);
  const int days = 30 * p.trend;
  if (v.size() < static_cast<size_t>(highest + days + 1)) v.resize(static_cast<size_t>(highest + days + 1), -1);
  for (int d = 1; d <= days; ++d) v[static_cast<size_t>(highest + d)] = trend_value(v[static_cast<size_t>(highest)], d * slope);
}

RowValues row_values(const core::trec730& rec, const TrendPeriod& p, bool count_zero) {
  RowValues v;
  if (p.monthly) {
    extract_average(rec, p, count_zero, v);
    trend_monthly(p, v);
  } else {
    int lo = 0, hi = 0;
    extract_detailed(rec, p, count_zero, v, lo, hi);
    trend_daily(p, lo, hi, v);
  }
  return v;
}

}  // namespace qorv::reporting
