// Date and time formatting in the Delphi manner: FormatDateTime tokens over a FormatSettings
// value, and the matching date and time readers. Never the C global locale.
#pragma once
#include <array>
#include <string>
#include <string_view>

#include "platform/tdatetime.h"

namespace qorv::platform {

struct FormatSettings {
  std::string short_date_format = "yyyy-mm-dd";
  std::string long_time_format = "hh:nn:ss";
  std::string short_time_format = "hh:nn";
  std::string long_date_format = "dddd, d mmmm yyyy";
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

// Delphi FormatDateTime: d dd ddd dddd ddddd dddddd, m mm mmm mmmm ("m"/"mm" after an "h" token
// are minutes), yy yyyy, h hh (12-hour when the format has am/pm, a/p or ampm after it), n nn,
// s ss, z zzz, t tt, am/pm a/p ampm, c, / and : (the separators), '...' and "..." literals.
// Tokens are case-insensitive; any other character is copied. An empty format is "c".
std::string format_datetime(const std::string& fmt, TDateTime dt, const FormatSettings& fs);
// The collector's line stamp: short date, one blank, long time.
std::string format_stamp(TDateTime dt, const FormatSettings& fs);

// Readers in the manner of Delphi StrToDate, StrToTime and StrToDateTime. The order of day,
// month and year comes from the first of d, m, y in the short date format; the parts are
// numbers joined by the date separator, blanks allowed around them. Two numbers are day and
// month of the current year (the injected clock's); a year of one or two digits lies within 50
// years of the current one. A time is h[:n[:s[.z]]] with the time separator and an optional
// am/pm (the settings' texts or "AM"/"PM") before or after it. The whole text must be used.
// False leaves `out` unchanged.
bool parse_date_fs(std::string_view text, const FormatSettings& fs, TDateTime& out);
bool parse_time_fs(std::string_view text, const FormatSettings& fs, TDateTime& out);
// A date, optionally followed by a time; or a time alone.
bool parse_datetime_fs(std::string_view text, const FormatSettings& fs, TDateTime& out);

// The process-wide format settings taken at start (from the platform configuration). Safe
// from any thread; a reference stays valid for the whole run, also after a later set.
const FormatSettings& format_settings();
void set_format_settings(const FormatSettings& fs);

}  // namespace qorv::platform
