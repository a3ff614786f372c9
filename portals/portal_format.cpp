/*
 * Turns the text of result cells into dates, numbers and display strings. formatcell is the way in
 * for cells: kept codes return at once, date codes go through decode1 and the platform's date
 * formatting, and the other codes go to the core text helpers. Failures are reported in two ways:
 * decode1 throws, which formatcell catches and traces, while mystrtoint and mystrtofloat give 0.
 * No state is kept between calls here.
 */
#include "portals/portal_format.h"

#include <charconv>
#include <cmath>

#include "core/text/formatting.h"
#include "core/text/trim.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "portals/portal_trace.h"

namespace qorv::portals {

namespace {

// Blanks around the piece are ignored, but the rest must be digits to its end: " 05" gives 5,
// while "5x", "+5" and an empty piece throw.
int number(std::string_view piece) {
  const std::string_view t = core::trim_view(piece);
  int v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size())
    throw DecodeError("'" + std::string(piece) + "' is not a valid integer value");
  return v;
}

// Text between a and b (exclusive); b npos runs to the end.
std::string_view between(std::string_view s, size_t a, size_t b) {
  // substr would throw out_of_range for a start past the end; an empty piece makes number throw
  // DecodeError instead.
  if (a > s.size()) return {};
  return s.substr(a, b == std::string::npos ? std::string_view::npos : b - a);
}

// The n characters before position p.
std::string_view before(std::string_view s, size_t p, size_t n) {
  // With no position the piece is taken from the end of the text, so the year of "05.03.2024" is
  // found without a blank after it.
  if (p == std::string::npos || p > s.size()) p = s.size();
  const size_t a = p >= n ? p - n : 0;
  return s.substr(a, p - a);
}

// Marks the first separator as used, so the next search finds the following one. The length does
// not change, so positions found earlier stay valid.
size_t use(std::string& s, char sep) {
  const size_t p = s.find(sep);
  if (p != std::string::npos) s[p] = '=';
  return p;
}

struct Pieces {
  int year = 1, month = 1, day = 1, hour = 1, minute = 1, second = 1;
};

// Hour as the text between the first blank and the first ":", minute and second around the
// next ":".
void time_after_blank(std::string& s, Pieces& p) {
  const size_t blank = s.find(' ');
  const size_t c1 = use(s, ':');
  if (c1 == std::string::npos) return;
  // The hour may have one digit: in "03/05/2024 1:02:03 PM" it is the "1" between the blank and
  // the colon.
  p.hour = number(between(s, blank == std::string::npos ? 0 : blank + 1, c1));
  const size_t c2 = use(s, ':');
  // With a single colon only the hour is set; minute and second keep their 1.
  if (c2 == std::string::npos) return;
  p.minute = number(before(s, c2, 2));
  // Two characters are enough, so a following " PM" or fraction is left out.
  p.second = number(s.substr(c2 + 1, 2));
}

}  // namespace

platform::TDateTime decode1(std::string_view text) {
  std::string s(text);
  Pieces p;
  if (s.find('-') != std::string::npos) {
    const size_t d1 = use(s, '-');
    // A first "-" at position 2 means the day leads. In "05-03-24" the day is 05, the second "-"
    // at 5 gives month 03, and the rest up to the blank gives 24, hence 2024.
    if (d1 == 2) {
      p.day = number(s.substr(0, 2));
      const size_t d2 = use(s, '-');
      p.month = number(before(s, d2, 2));
      // Without a second "-" the piece is empty, and number throws.
      p.year = number(between(s, d2 == std::string::npos ? s.size() : d2 + 1, s.find(' ')));
      if (p.year < 2000) p.year += 2000;
    } else {
      p.year = number(before(s, d1, 4));
      const size_t d2 = use(s, '-');
      p.month = number(between(s, d1 + 1, d2));
      p.day = number(between(s, d2 == std::string::npos ? s.size() : d2 + 1, s.find(' ')));
    }
    const size_t c1 = use(s, ':');
    if (c1 != std::string::npos) {
      p.hour = number(before(s, c1, 2));
      const size_t c2 = use(s, ':');
      if (c2 != std::string::npos) {
        p.minute = number(before(s, c2, 2));
        p.second = number(s.substr(c2 + 1, 2));
      }
      if (p.hour == 24) p.hour = 0;
    }
  }
  if (s.find('/') != std::string::npos) {
    const size_t s1 = use(s, '/');
    // The month comes first in this form: "03/05/2024" is 5 March.
    p.month = number(s.substr(0, s1));
    const size_t s2 = use(s, '/');
    p.day = number(between(s, s1 + 1, s2));
    p.year = number(before(s, s.find(' '), 4));
    time_after_blank(s, p);
  }
  // Only a dot at position 2 marks a date, so the fraction in "2024-03-05 13:02:03.000000" does
  // not lead here.
  if (s.find('.') == 2) {
    const size_t t1 = use(s, '.');
    p.day = number(s.substr(0, t1));
    const size_t t2 = use(s, '.');
    p.month = number(between(s, t1 + 1, t2));
    p.year = number(before(s, s.find(' '), 4));
    time_after_blank(s, p);
  }
  if (text.find("PM") != std::string_view::npos) {
    if (p.hour != 12) p.hour += 12;
  } else if (text.find("AM") != std::string_view::npos && p.hour == 12) {
    p.hour = 0;
  }
  platform::TDateTime d = 0, t = 0;
  if (!platform::try_encode_date(p.year, p.month, p.day, d) || !platform::try_encode_time(p.hour, p.minute, p.second, 0, t))
    throw DecodeError("'" + std::string(text) + "' is not a valid date and time");
  // A date before day 0 is negative, but its time still counts as a positive fraction, so it is
  // subtracted: day -1 at 06:00 is -1.25.
  return d >= 0 ? d + t : d - t;
}

int64_t mystrtoint(std::string_view text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' || c == ',') {
      const size_t rest = text.size() - i - 1;
      // In "1,234.56" six characters follow the comma, so it is dropped; two follow the dot, so
      // reading stops with "1234".
      if (rest == 1 || rest == 2) break;
      continue;
    }
    plain += c;
  }
  const std::string_view t = core::trim_view(plain);
  if (t.empty()) return 0;
  const char* first = t.data();
  const char* last = first + t.size();
  // from_chars accepts a minus but no plus, so the plus is skipped here.
  if (*first == '+') ++first;
  int64_t v = 0;
  const auto r = std::from_chars(first, last, v);
  // Trailing characters and values beyond 64 bits give 0 as well.
  return r.ec == std::errc() && r.ptr == last ? v : 0;
}

std::string adjustelapsetime(std::string_view minutes, std::string_view hours) {
  int64_t m = mystrtoint(minutes);
  int64_t h = mystrtoint(hours);
  // 125 minutes become 65 and then 5, adding two hours. Negative minutes are not carried.
  while (m >= 60) {
    m -= 60;
    ++h;
  }
  // Pads the magnitude and puts the sign in front, so -5 becomes "-05"; values of three or more
  // digits are left whole.
  auto two = [](int64_t v) {
    std::string s = std::to_string(v < 0 ? -v : v);
    if (s.size() < 2) s.insert(0, 1, '0');
    return v < 0 ? "-" + s : s;
  };
  return two(h) + ":" + two(m);
}

double mystrtofloat(std::string_view text, PortalTrace* trace) {
  std::string error;
  if (auto v = core::read_tsm_float(text, &error)) return *v;
  if (trace) trace->dotrace("Exception in mystrtofloat (" + std::string(text) + ") : " + error);
  return 0;
}

// These cases must match the switch in formatcell. A code handled only there would never reach it,
// because formatcell returns early for kept codes.
bool formatcell_keeps(int typ) {
  switch (typ) {
    case kCellDaysSince:
    case kCellDateOnly:
    case core::kCellDayMonth:
    case core::kCellDayMonthTime:
    case core::kCellFullDateTime:
    case core::kCellTime:
    case core::kCellDayMonthLongTime:
    case core::kCellGB:
    case core::kCellSeconds:
    case core::kCellTimestamp:
    case core::kCellThousands:
    case core::kCellKBPerSec:
    case core::kCellMB:
    case core::kCellBytes: return false;
    default: return true;
  }
}

std::string formatcell(int typ, std::string_view data, PortalTrace* trace) {
  if (formatcell_keeps(typ)) return std::string(data);
  auto date = [&](const char* fmt) -> std::string {
    // Blank data must stop here, since decode1 would turn it into 0001-01-01 01:01:01.
    if (core::trim_view(data).empty()) return "";
    return platform::format_datetime(fmt, decode1(data), platform::format_settings());
  };
  try {
    switch (typ) {
      case kCellDaysSince: {
        if (core::trim_view(data).empty()) return "";
        // Both sides lose their time of day, so calendar days are counted: from 23:59 yesterday to
        // noon today is 1. A later date gives a negative number.
        const auto today = static_cast<int64_t>(std::floor(platform::now()));
        const auto then = static_cast<int64_t>(std::floor(decode1(data)));
        return std::to_string(today - then);
      }
      case kCellDateOnly:
        if (core::trim_view(data).empty()) return "";
        // The added time sets hour, minute and second to 0 where a bare date would leave them at
        // 1.
        return platform::format_datetime("d mmm yyyy", decode1(std::string(data) + " 00:00:00"),
                                         platform::format_settings());
      case core::kCellDayMonth: return date("d mmm");
      case core::kCellDayMonthTime: return date("d mmm hh:nn");
      case core::kCellFullDateTime: return date("d mmm yyyy  hh:nn:ss");
      case core::kCellTime: return date("hh:nn");
      case core::kCellDayMonthLongTime: return date("d mmm   hh:nn:ss");
      case core::kCellGB: return core::encodeGBbytesstr(data, true);
      case core::kCellSeconds: return core::formatsecs(data);
      case core::kCellTimestamp: return core::adjusttime(data);
      case core::kCellThousands: return core::insertsep(data);
      case core::kCellKBPerSec: return core::insertsep(data) + " KB/sec";
      case core::kCellMB: return core::encodeMBbytesstr(data, true);
      case core::kCellBytes: return core::encodebytesstr(data, true);
      default: return std::string(data);
    }
  } catch (const std::exception& e) {
    if (trace)
      trace->dotrace("formatcell exception : " + std::string(e.what()) + " data=" + std::string(data) +
                     " typ=" + std::to_string(typ));
    return std::string(data);
  }
}

}  // namespace qorv::portals
