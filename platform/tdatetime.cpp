/*
 * Converts day-count doubles to calendar and clock fields and back. The calendar arithmetic counts
 * from 1970-01-01, and kEpochOffset shifts between that count and the 1899-12-30 one. Encoding
 * checks ranges before computing, while decoding rounds to whole milliseconds before splitting.
 * The Unix conversions use the system's local time functions around the same encode and decode
 * steps.
 */
#include "platform/tdatetime.h"

#include <cmath>

namespace qorv::platform {

namespace {
// 1899-12-30 in days since 1970-01-01.
constexpr int64_t kEpochOffset = -25569;
}  // namespace

int64_t days_from_civil(int y, int m, int d) {
  // The year is taken to start in March, so a leap day falls at its end and needs no special case.
  // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;  // days since 1970-01-01
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The three corrections take out leap days, so yoe stays within 0 to 399 even on the last day of
  // a 400-year era.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = yoe + era * 400;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

bool is_leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in_month(int y, int m) {
  static const int dm[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m < 1 || m > 12) return 0;
  return dm[m - 1] + (m == 2 && is_leap_year(y) ? 1 : 0);
}

bool try_encode_date(int y, int m, int d, TDateTime& out) {
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return false;
  out = static_cast<double>(days_from_civil(y, m, d) - kEpochOffset);
  return true;
}

bool try_encode_time(int h, int n, int s, int ms, TDateTime& out) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  out = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / kMsPerDay;
  return true;
}

TDateTime encode_date(int y, int m, int d) {
  TDateTime r = 0;
  // 0 is also the valid value of 1899-12-30; use try_encode_date to tell the two apart.
  return try_encode_date(y, m, d, r) ? r : 0;
}

TDateTime encode_time(int h, int n, int s, int ms) {
  TDateTime r = 0;
  return try_encode_time(h, n, s, ms, r) ? r : 0;
}

TDateTime encode(const DateParts& p) {
  return encode_date(p.year, p.month, p.day) + encode_time(p.hour, p.minute, p.second, p.msec);
}

DateParts decode(TDateTime dt) {
  // Work in whole milliseconds, as Delphi does, so 23:59:59.9996 does not roll over twice.
  int64_t total = static_cast<int64_t>(std::llround(dt * kMsPerDay));
  int64_t days = total / 86400000;
  int64_t ms = total % 86400000;
  // The remainder takes the sign of total: -1.25 gives day -1 and minus six hours, read as
  // 1899-12-29 06:00.
  if (ms < 0) {
    // Delphi keeps the time part positive for dates before the epoch.
    ms = -ms;
  }
  DateParts p;
  civil_from_days(days + kEpochOffset, p.year, p.month, p.day);
  p.hour = static_cast<int>(ms / 3600000);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.msec = static_cast<int>(ms % 1000);
  return p;
}

int day_of_week(TDateTime dt) {
  int64_t days = static_cast<int64_t>(std::floor(dt));
  // The second modulo keeps negative day counts in range. Day 2, 1900-01-01, gives 8 % 7 + 1 = 2,
  // a Monday.
  return static_cast<int>(((days + 6) % 7 + 7) % 7) + 1;  // 1899-12-30 was a Saturday
}

TDateTime date_of(TDateTime dt) { return std::trunc(dt); }
TDateTime time_of(TDateTime dt) { return std::fabs(dt - std::trunc(dt)); }

TDateTime from_unix_local(std::time_t t, int msec) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return encode_date(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
         encode_time(tm.tm_hour, tm.tm_min, tm.tm_sec, msec);
}

std::time_t to_unix_local(TDateTime dt) {
  DateParts p = decode(dt);
  std::tm tm{};
  tm.tm_year = p.year - 1900;
  tm.tm_mon = p.month - 1;
  tm.tm_mday = p.day;
  tm.tm_hour = p.hour;
  tm.tm_min = p.minute;
  tm.tm_sec = p.second;
  // -1 lets mktime work out whether daylight saving time applies; milliseconds are dropped here.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

int64_t ms_between(TDateTime a, TDateTime b) {
  return static_cast<int64_t>(std::llround((a - b) * kMsPerDay));
}

TDateTime inc_ms(TDateTime dt, int64_t ms) { return dt + static_cast<double>(ms) / kMsPerDay; }

}  // namespace qorv::platform
