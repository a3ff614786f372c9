// TDateTime: days since 1899-12-30 as a double, the fraction the time of day, in local time.
#pragma once
#include <cstdint>
#include <ctime>

namespace qorv::platform {

using TDateTime = double;

constexpr double kMsPerDay = 86400000.0;
constexpr double kOneMinute = 1.0 / 1440.0;
constexpr double kOneSecond = 1.0 / 86400.0;

struct DateParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, msec = 0;
};

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t days_from_civil(int year, int month, int day);
void civil_from_days(int64_t days, int& year, int& month, int& day);

bool is_leap_year(int year);
int days_in_month(int year, int month);
// False when the parts are out of range.
bool try_encode_date(int year, int month, int day, TDateTime& out);
bool try_encode_time(int hour, int minute, int second, int msec, TDateTime& out);
TDateTime encode_date(int year, int month, int day);           // 0 when invalid
TDateTime encode_time(int hour, int minute, int second, int msec = 0);
TDateTime encode(const DateParts& p);
DateParts decode(TDateTime dt);  // rounded to the millisecond
int day_of_week(TDateTime dt);   // 1 = Sunday ... 7 = Saturday (Delphi DayOfWeek)
TDateTime date_of(TDateTime dt);  // midnight of the day
TDateTime time_of(TDateTime dt);  // fraction only

// Conversions between local wall time and Unix seconds (through the TZ rules of the system).
TDateTime from_unix_local(std::time_t t, int msec = 0);
std::time_t to_unix_local(TDateTime dt);

// Difference a - b in whole milliseconds (Delphi MilliSecondsBetween keeps the sign out; this keeps it).
int64_t ms_between(TDateTime a, TDateTime b);
TDateTime inc_ms(TDateTime dt, int64_t ms);

}  // namespace qorv::platform
