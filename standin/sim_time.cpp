// Time on a simulated server: naive local seconds and the server's date and time formats.
#include "standin/sim_time.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/tdatetime.h"

namespace qorv::standin {

namespace {
// Converts between local seconds since 1970, civil fields, TDateTime, SQL text and the server's
// own date and time formats. Everything passes through civil_to_seconds and seconds_to_civil,
// which know no zone and treat each day as 86400 seconds. The parsers check digits and ranges
// before converting and return nullopt for text they refuse. Command parameters are upper-cased
// first, and relative dates are counted from the start of the day that holds the caller's now.
bool all_digits(const std::string& s, size_t from, size_t n) {
  if (from + n > s.size()) return false;
  for (size_t i = from; i < from + n; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  // A count of zero also ends here as true, so callers that take the rest of a string check
  // separately that it holds a digit.
  return true;
}

// The caller must have checked the range with all_digits; std::stoi throws on text without digits.
int num(const std::string& s, size_t from, size_t n) { return std::stoi(s.substr(from, n)); }

bool valid_civil(int y, int mo, int d) {
  // The month is tested before days_in_month is called with it.
  return y >= 1 && y <= 9999 && mo >= 1 && mo <= 12 && d >= 1 && d <= platform::days_in_month(y, mo);
}

// Reads a date laid out as the format says ("MM/DD/YYYY" and so on).
std::optional<SimSeconds> parse_formatted_date(const std::string& t, const std::string& f) {
  // Each field is as wide in the text as in the format, so one index serves both. This also means
  // that "1/2/2024" is refused: fields need their leading zeros.
  if (t.size() != 10 || f.size() != 10) return std::nullopt;
  int y = 0, mo = 0, d = 0;
  for (size_t i = 0; i < 10;) {
    char c = f[i];
    if (c == 'Y') {
      if (!all_digits(t, i, 4)) return std::nullopt;
      y = num(t, i, 4);
      i += 4;
    } else if (c == 'M' || c == 'D') {
      if (!all_digits(t, i, 2)) return std::nullopt;
      (c == 'M' ? mo : d) = num(t, i, 2);
      i += 2;
    } else {
      if (t[i] != c) return std::nullopt;
      ++i;
    }
  }
  if (!valid_civil(y, mo, d)) return std::nullopt;
  return civil_to_seconds(y, mo, d);
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// "HH:MM[:SS]" as seconds; nullopt when unreadable.
std::optional<SimSeconds> parse_clock(const std::string& t) {
  int h = 0, m = 0, s = 0;
  char tail = 0;
  int n = std::sscanf(t.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail);
  if (n < 2 || n > 3) return std::nullopt;
  // Hour 24 passes, so the result can reach 89999 seconds. parse_sql_timestamp refuses a day or
  // more, and parse_time_param wraps absolute times.
  if (h < 0 || h > 24 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
  return h * 3600 + m * 60 + s;
}
}  // namespace

SimSeconds civil_to_seconds(int y, int mo, int d, int h, int mi, int s) {
  return platform::days_from_civil(y, mo, d) * kDay + h * 3600 + mi * 60 + s;
}

void seconds_to_civil(SimSeconds t, int& y, int& mo, int& d, int& h, int& mi, int& s) {
  // Rounds down instead of toward zero, so times before 1970 fall on the right day: -1 gives day
  // -1 with 86399 seconds left, which is 23:59:59.
  int64_t days = t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
  int64_t rest = t - days * kDay;
  platform::civil_from_days(days, y, mo, d);
  h = static_cast<int>(rest / 3600);
  mi = static_cast<int>(rest / 60 % 60);
  s = static_cast<int>(rest % 60);
}

SimSeconds from_tdatetime(platform::TDateTime dt) {
  auto p = platform::decode(dt);
  return civil_to_seconds(p.year, p.month, p.day, p.hour, p.minute, p.second);
}

platform::TDateTime to_tdatetime(SimSeconds t) {
  int y, mo, d, h, mi, s;
  seconds_to_civil(t, y, mo, d, h, mi, s);
  return platform::encode_date(y, mo, d) + platform::encode_time(h, mi, s);
}

// Goes through the platform clock so that a test clock governs simulated time too.
SimSeconds sim_now() { return from_tdatetime(platform::now()); }

SimSeconds day_start(SimSeconds t) {
  int64_t days = t >= 0 ? t / kDay : -((-t + kDay - 1) / kDay);
  return days * kDay;
}

// The fields have fixed widths, so for four-digit years text order is time order. sql_date takes
// the first 10 characters and the select rewriter takes the time from position 11.
std::string sql_timestamp(SimSeconds t) {
  int y, mo, d, h, mi, s;
  seconds_to_civil(t, y, mo, d, h, mi, s);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", y, mo, d, h, mi, s);
}

std::string sql_date(SimSeconds t) { return sql_timestamp(t).substr(0, 10); }

std::optional<SimSeconds> parse_sql_timestamp(const std::string& t) {
  if (t.size() < 10 || !all_digits(t, 0, 4) || t[4] != '-' || !all_digits(t, 5, 2) || t[7] != '-' ||
      !all_digits(t, 8, 2))
    return std::nullopt;
  int y = num(t, 0, 4), mo = num(t, 5, 2), d = num(t, 8, 2);
  if (!valid_civil(y, mo, d)) return std::nullopt;
  SimSeconds day = civil_to_seconds(y, mo, d);
  // A bare date means midnight.
  if (t.size() == 10) return day;
  if (t[10] != ' ' && t[10] != 'T' && t[10] != '-') return std::nullopt;
  std::string clock = t.substr(11);
  if (auto dot = clock.find('.'); dot != std::string::npos) clock.resize(dot);
  for (char& c : clock)
    if (c == '.') c = ':';
  auto secs = parse_clock(clock);
  // "24:00:00" is refused here, since adding it would move the result into the next day.
  if (!secs || *secs >= kDay) return std::nullopt;
  return day + *secs;
}

// Each entry is ten characters long; parse_formatted_date refuses any other length, so a new
// format has to keep to it.
bool valid_date_format(const std::string& f) {
  return f == "MM/DD/YYYY" || f == "DD-MM-YYYY" || f == "YYYY-MM-DD" || f == "DD.MM.YYYY" ||
         f == "YYYY.MM.DD" || f == "YYYY/MM/DD";
}

std::string format_server_date(SimSeconds t, const ServerDateFormat& f) {
  int y, mo, d, h, mi, s;
  seconds_to_civil(t, y, mo, d, h, mi, s);
  std::string out;
  // The conditional yields a temporary string, which the reference keeps alive to the end of the
  // function. An unknown format falls back to MM/DD/YYYY.
  const std::string& fmt = valid_date_format(f.date) ? f.date : std::string("MM/DD/YYYY");
  for (size_t i = 0; i < fmt.size();) {
    if (fmt.compare(i, 4, "YYYY") == 0) {
      out += fmt::format("{:04}", y);
      i += 4;
    } else if (fmt.compare(i, 2, "MM") == 0) {
      out += fmt::format("{:02}", mo);
      i += 2;
    } else if (fmt.compare(i, 2, "DD") == 0) {
      out += fmt::format("{:02}", d);
      i += 2;
    } else {
      out += fmt[i++];
    }
  }
  return out;
}

std::string format_server_time(SimSeconds t, const ServerDateFormat& f) {
  int y, mo, d, h, mi, s;
  seconds_to_civil(t, y, mo, d, h, mi, s);
  if (!f.ampm) return fmt::format("{:02}:{:02}:{:02}", h, mi, s);
  // Hours 0 and 12 both show as 12: 00:05:00 becomes "12:05:00 AM" and 13:05:00 becomes "01:05:00
  // PM".
  int h12 = h % 12 == 0 ? 12 : h % 12;
  return fmt::format("{:02}:{:02}:{:02} {}", h12, mi, s, h < 12 ? "AM" : "PM");
}

std::string format_server_datetime(SimSeconds t, const ServerDateFormat& f) {
  return format_server_date(t, f) + " " + format_server_time(t, f);
}

std::optional<SimSeconds> parse_date_param(const std::string& text, SimSeconds now,
                                           const ServerDateFormat& f) {
  std::string t = upper(text);
  SimSeconds today = day_start(now);
  auto offset = [&](const std::string& rest) -> std::optional<SimSeconds> {
    if (rest.empty()) return today;
    // A sign must be followed by digits alone, so "TODAY-" and "TODAY-1D" are refused.
    if ((rest[0] != '-' && rest[0] != '+') || rest.size() < 2 || !all_digits(rest, 1, rest.size() - 1))
      return std::nullopt;
    long n = std::stol(rest.substr(1));
    if (n > 100000) return std::nullopt;
    // Works in whole days from midnight: "-7" gives the start of the day one week before today,
    // whatever the time in now.
    return today + (rest[0] == '-' ? -n : n) * kDay;
  };
  if (t.rfind("TODAY", 0) == 0) return offset(t.substr(5));
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) return offset(t);
  // The server's own format is tried first and ISO second, so ISO dates work under each setting.
  if (auto d = parse_formatted_date(t, valid_date_format(f.date) ? f.date : "MM/DD/YYYY")) return d;
  if (auto d = parse_formatted_date(t, "YYYY-MM-DD")) return d;
  return std::nullopt;
}

std::optional<TimeParam> parse_time_param(const std::string& text) {
  std::string t = upper(text);
  TimeParam p;
  if (t.rfind("NOW", 0) == 0) {
    p.relative = true;
    t = t.substr(3);
    if (t.empty()) return p;
  }
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    auto secs = parse_clock(t.substr(1));
    // A plain number after the sign counts hours: "-2" gives -7200, while "-2:30" gives -9000.
    if (!secs && all_digits(t, 1, t.size() - 1) && t.size() > 1) secs = std::stol(t.substr(1)) * 3600;
    if (!secs) return std::nullopt;
    p.relative = true;
    p.value = t[0] == '-' ? -*secs : *secs;
    return p;
  }
  // NOW followed by anything but a signed offset is refused, as in "NOW10:00".
  if (p.relative) return std::nullopt;
  auto secs = parse_clock(t);
  if (!secs) return std::nullopt;
  // Turns "24:00" into 0, the start of the day.
  p.value = *secs % kDay;
  return p;
}

}  // namespace qorv::standin
