// decode1: fields are taken at fixed positions decided by the first separator of each kind,
// the time around the first two ":".
#include "core/text/tsm_dates.h"

#include "core/log/trace.h"

namespace qorv::core {

namespace {

// 1-based position of the first c, 0 when absent (positions as the layouts are written).
size_t pos1(std::string_view s, char c) {
  const size_t p = s.find(c);
  return p == std::string_view::npos ? 0 : p + 1;
}

// Copy(s, index, count) with a 1-based index, clipped to the text.
std::string_view copy1(std::string_view s, size_t index, size_t count) {
  if (index < 1) index = 1;
  if (index > s.size()) return {};
  return s.substr(index - 1, count);
}

bool not_integer(std::string_view f, std::string* error) {
  if (error) {
    error->assign(1, '\'');
    error->append(f);
    error->append("' is not a valid integer value");
  }
  return false;
}

// A field of digits, blanks allowed in front (" 1" of a one-digit hour).
bool field(std::string_view f, int& out, std::string* error) {
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  if (i == f.size()) return not_integer(f, error);
  int v = 0;
  for (; i < f.size(); ++i) {
    if (f[i] < '0' || f[i] > '9') return not_integer(f, error);
    v = v * 10 + (f[i] - '0');
  }
  out = v;
  return true;
}

struct Layout {
  char sep;
  size_t at;  // 1-based position of the first separator
  size_t day, month, year;
};

// Tested in this order; a later match replaces an earlier one.
constexpr Layout kLayouts[] = {
    {'/', 3, 4, 1, 7},  // MM/DD/YYYY
    {'-', 3, 1, 4, 7},  // DD-MM-YYYY
    {'-', 5, 9, 6, 1},  // YYYY-MM-DD
    {'.', 3, 1, 4, 7},  // DD.MM.YYYY
    {'.', 5, 9, 6, 1},  // YYYY.MM.DD
    {'/', 5, 9, 6, 1},  // YYYY/MM/DD
};

}  // namespace

bool try_decode1(std::string_view text, platform::TDateTime& out, std::string* error) {
  int year = 1, month = 1, day = 1;
  for (const Layout& l : kLayouts) {
    if (pos1(text, l.sep) != l.at) continue;
    if (!field(copy1(text, l.day, 2), day, error) || !field(copy1(text, l.month, 2), month, error) ||
        !field(copy1(text, l.year, 4), year, error))
      return false;
  }

  const size_t c1 = pos1(text, ':');
  const size_t c2 = c1 == 0 ? 0 : pos1(text.substr(c1), ':');
  if (c2 == 0) {
    if (error) *error = "no time of day";
    return false;
  }
  const size_t second_colon = c1 + c2;  // 1-based
  int hour = 0, minute = 0, sec = 0;
  const size_t hour_from = c1 >= 3 ? c1 - 2 : 1;
  if (!field(text.substr(hour_from - 1, c1 - hour_from), hour, error) ||
      !field(copy1(text, second_colon - 2, 2), minute, error) ||
      !field(copy1(text, second_colon + 1, 2), sec, error))
    return false;
  if (text.find("PM") != std::string_view::npos) {
    if (hour != 12) hour += 12;
  } else if (text.find("AM") != std::string_view::npos && hour == 12) {
    hour = 0;  // 12:xx AM is just after midnight
  }
  if (hour == 24) hour = 0;

  platform::TDateTime date = 0, time = 0;
  if (!platform::try_encode_date(year, month, day, date)) {
    if (error) *error = "Invalid argument to date encode";
    return false;
  }
  if (!platform::try_encode_time(hour, minute, sec, 0, time)) {
    if (error) *error = "Invalid argument to time encode";
    return false;
  }
  // Before 1899-12-30 the fraction counts backwards, so the time of day stays right.
  out = date < 0 ? date - time : date + time;
  return true;
}

bool decode1(std::string_view text, platform::TDateTime& out) {
  std::string error;
  if (try_decode1(text, out, &error)) return true;
  trace("decode1 exception processing : " + std::string(text) + " " + error, true);
  return false;
}

platform::TDateTime decode1(std::string_view text) {
  platform::TDateTime dt = 0;
  return decode1(text, dt) ? dt : 0;
}

}  // namespace qorv::core
