// Date and time formatting in the Delphi manner: FormatDateTime tokens over a FormatSettings
// value. Never the C global locale.
#pragma once
#include <array>
#include <string>

#include "platform/tdatetime.h"

namespace qorv::platform {

struct FormatSettings {
  std::string short_date_format = "yyyy-mm-dd";
  std::string long_time_format = "hh:nn:ss";
  std::string short_time_format = "hh:nn";
  char date_separator = '-';
  char time_separator = ':';
  char decimal_separator = '.';
  char thousand_separator = ',';
  std::string time_am = "AM";
  std::string time_pm = "PM";
  std::array<std::string, 12> short_month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> long_month_names{"January", "February", "March",     "April",
                                               "May",     "June",     "July",      "August",
                                               "September", "October", "November", "December"};
  std::array<std::string, 7> short_day_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 7> long_day_names{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};
};

// Delphi FormatDateTime: d dd ddd dddd ddddd dddddd, m mm mmm mmmm, yy yyyy, h hh, n nn, s ss,
// z zzz, t tt, am/pm a/p ampm, c, / and : (the separators), '...' and "..." literals.
std::string format_datetime(const std::string& fmt, TDateTime dt, const FormatSettings& fs);
// The collector's line stamp: short date, one blank, long time.
std::string format_stamp(TDateTime dt, const FormatSettings& fs);

// The process-wide format settings taken at start (from the platform configuration).
const FormatSettings& format_settings();
void set_format_settings(const FormatSettings& fs);

}  // namespace qorv::platform
