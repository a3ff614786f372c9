/*
 * Computes the figures behind the activity charts and tables: how a time span falls into equal
 * slots, and what transfer, sessions or mounted time each slot receives. Spans are walked slot by
 * slot, slot_case gives the overlap, and the results are added up in one vector per chart. Times
 * and durations are fractions of a day, so factors such as 1440 and 86400 turn them into minutes
 * and seconds. Rates are whole megabytes per minute.
 */
#include "reporting/analysis/activity_slots.h"

#include <cfenv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace qorv::reporting {

namespace {
// Trunc of a duration in seconds, read to the millisecond the times carry (a day fraction is
// never exact in binary).
int64_t whole_seconds(double days) { return std::llround(days * 86400000.0) / 1000; }
}  // namespace

// Halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int64_t round_even(double x) {
  // nearbyint follows the rounding mode; the default mode is to nearest, ties to even.
  return static_cast<int64_t>(std::nearbyint(x));
}

// Expects s not after e. For a slot from 10:00 to 11:00, a span from 09:30 to 10:20 ends inside
// with a part of 20 minutes, and one from 09:30 to 11:00 covers it. A span that ends exactly at a
// does not count.
SlotCase slot_case(double s, double e, double a, double b, double& part) {
  if (s < a && a < e && e < b) {
    part = e - a;
    return SlotCase::EndsInside;
  }
  // A span without length lies inside with part 0, so it is still a hit for its slot.
  if (a <= s && e < b) {
    part = e - s;
    return SlotCase::LiesInside;
  }
  if (a <= s && s < b && b <= e) {
    part = b - s;
    return SlotCase::StartsInside;
  }
  if (s < a && b <= e) {
    part = b - a;
    return SlotCase::Covers;
  }
  part = 0;
  return SlotCase::None;
}

int slot_count(platform::TDateTime first, platform::TDateTime last, double size) {
  const double n = std::trunc((last - first) / size);
  // Written as a negation so that a negative span and a result that is not a number also give one
  // slot.
  if (!(n > 0)) return 1;
  return static_cast<int>(n) + 1;
}

ProcessFigures process_figures(platform::TDateTime s, platform::TDateTime e, int64_t bytes, int64_t wait_s) {
  ProcessFigures f;
  f.minutes = round_even((e - s) / kMinute);
  // A run that rounds to 0 minutes is treated as one minute, which keeps the division below
  // defined.
  if (f.minutes == 0) f.minutes = 1;
  f.rate = round_even(static_cast<double>(bytes) / static_cast<double>(f.minutes) / 1048576.0);
  // The wait is placed at the end of the process, whenever it really occurred.
  f.wait_start = e - static_cast<double>(wait_s) / 86400.0;
  f.total_s = whole_seconds(e - s);
  f.wait_s = wait_s;
  f.active_s = f.total_s - wait_s;
  f.mb = bytes / 1048576;
  if (e == s) {
    f.gb_per_hour = "?";
  } else {
    f.gb_per_hour = fmt::format("{:.1f} GB/hour", static_cast<double>(bytes) / 1073741824.0 / ((e - s) * 24.0));
  }
  return f;
}

// The rate is per minute, so 20 minutes at 60 MB give 1200. A covered slot is taken as exactly 60
// minutes, which makes this function fit for hour slots only.
int64_t slot_megabytes(SlotCase c, double part, int64_t rate) {
  if (c == SlotCase::None) return 0;
  if (c == SlotCase::Covers) return round_even(static_cast<double>(rate) * 60.0);
  return round_even(part * 1440.0 * static_cast<double>(rate));
}

// Processes that overlap add up in a slot; a negative count gives an empty result.
std::vector<int64_t> hour_megabytes(platform::TDateTime first, int count, const std::vector<RateSpan>& rows) {
  std::vector<int64_t> mb(static_cast<size_t>(count < 0 ? 0 : count), 0);
  for (const RateSpan& r : rows)
    for_each_slot(first, kHourSlot, count, r.s, r.e,
                  [&](int i, SlotCase c, double part) { mb[static_cast<size_t>(i)] += slot_megabytes(c, part, r.rate); });
  return mb;
}

SessionFigures session_figures(platform::TDateTime s, platform::TDateTime e, int64_t bytes, int64_t idle,
                               int64_t mediaw, int64_t processes) {
  SessionFigures f;
  const int64_t p = processes == 0 ? 1 : processes;
  f.wait_s = mediaw / p;
  f.idle_s = idle / p;
  f.wait_start = e - static_cast<double>(f.wait_s) / 86400.0;
  // A wait longer than the session would start before it. Both marks are held at s, which leaves
  // the earlier bars without length.
  if (f.wait_start < s) f.wait_start = s;
  f.idle_start = f.wait_start - static_cast<double>(f.idle_s) / 86400.0;
  if (f.idle_start < s) f.idle_start = s;
  f.minutes = round_even((e - s) / kMinute);
  if (f.minutes == 0) f.minutes = 1;
  f.rate = round_even(static_cast<double>(bytes) / static_cast<double>(f.minutes) / 1048576.0);
  return f;
}

// The cells follow the header order in sesanal_buildandprint. The rate is KB per second: 1,024 MB
// in 3,661 seconds give 1024 x 1024 / 3661 = 286. Active time is what wait and idle leave of the
// total.
std::vector<std::string> NodeSums::cells() const {
  const int64_t total = whole_seconds(total_days);
  const int64_t rate = total > 0 ? mb * 1024 / total : 0;
  return {node,
          std::to_string(sessions),
          std::to_string(total),
          std::to_string(idle_s),
          std::to_string(wait_s),
          std::to_string(total - wait_s - idle_s),
          std::to_string(mb),
          std::to_string(rate)};
}

// A session counts once in every quarter it touches: with slots from 01:00, one from 01:05 to
// 01:40 adds to three.
std::vector<int64_t> quarter_sessions(platform::TDateTime first, int count,
                                      const std::vector<std::pair<platform::TDateTime, platform::TDateTime>>& rows) {
  std::vector<int64_t> n(static_cast<size_t>(count < 0 ? 0 : count), 0);
  for (const auto& [s, e] : rows)
    for_each_slot(first, kQuarterSlot, count, s, e, [&](int i, SlotCase, double) { ++n[static_cast<size_t>(i)]; });
  return n;
}

// Drives mounted at the same time add up, so a slot can hold more than one hour.
std::vector<double> mounted_time(platform::TDateTime first, int count,
                                 const std::vector<std::pair<platform::TDateTime, platform::TDateTime>>& mounts) {
  std::vector<double> t(static_cast<size_t>(count < 0 ? 0 : count), 0.0);
  for (const auto& [s, e] : mounts)
    for_each_slot(first, kHourSlot, count, s, e, [&](int i, SlotCase, double part) { t[static_cast<size_t>(i)] += part; });
  return t;
}

int64_t drive_percent(double slot_time, int numdrives) {
  if (numdrives <= 0) return 0;
  // The full capacity of a slot is one hour per drive, and fractions are cut: 50 minutes on one
  // drive give 83.
  return static_cast<int64_t>(std::trunc(slot_time / (numdrives * kHourSlot / 100.0)));
}

platform::WinColor drive_bar_colour(int64_t percent, platform::WinColor series) {
  // The bands are up to 80, 81 to 94 and 95 to 100; above 100 the chart's own colour is used.
  if (percent < 81) return 0x80FF80;
  if (percent <= 94) return 0x80FFFF;
  if (percent <= 100) return 0x8080FF;
  return series;
}

namespace {
int64_t whole_ms(double days) {
  // Also turns a negative duration or one that is not a number into 0.
  if (!(days > 0)) return 0;
  return static_cast<int64_t>(std::llround(days * 86400000.0));
}
}  // namespace

std::string mounted_hhmm(double days) {
  const int64_t ms = whole_ms(days);
  char buf[48];
  // Hours are not split into days, so 30 hours print as 30:00.
  std::snprintf(buf, sizeof buf, "%.2lld:%.2lld", static_cast<long long>(ms / 3600000),
                static_cast<long long>(ms / 60000 % 60));
  return buf;
}

int64_t mounted_minutes(double days) { return whole_ms(days) / 60000; }

int parse_days(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && text[b] == ' ') ++b;
  while (e > b && text[e - 1] == ' ') --e;
  // Four characters are enough for 3650 and keep v far from overflow. " 30 " gives 30; "", "0",
  // "-5" and "3651" give -1.
  if (b == e || e - b > 4) return -1;
  int v = 0;
  for (size_t i = b; i < e; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    v = v * 10 + (text[i] - '0');
  }
  return v >= 1 && v <= 3650 ? v : -1;
}

}  // namespace qorv::reporting
