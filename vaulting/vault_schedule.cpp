// Vault job schedules.
#include "vaulting/vault_schedule.h"

#include <charconv>
#include <cmath>

namespace qorv::vaulting {

namespace {

// A client writes holidays.txt; a file that lists every day must not hold the rebuild forever.
constexpr int kHolidaySteps = 3660;

// A carriage return is taken off the end alone, which is where CR LF files leave it after a split
// at the newline. A text of blanks becomes empty.
std::string trim(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r')) t.remove_suffix(1);
  return std::string(t);
}

// The key's whole number, dflt when missing; nullopt when the text is not a number.
std::optional<int> number(const VaultJob& job, std::string_view key, int dflt) {
  const std::string t = trim(job.value(key));
  if (t.empty()) return dflt;
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // The number must use up the whole text: for "1x" the parse stops at the x and the result is
  // nullopt, not 1.
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

// The floor drops the time of day, so a run at 46372.42 is looked up as "46372". The comparison is
// by text, so "046372" would not match.
bool holiday(platform::TDateTime t, const std::set<std::string>& days) {
  return days.count(std::to_string(static_cast<long long>(std::floor(t)))) != 0;
}

// Monday 1 .. Sunday 7.
int iso_weekday(platform::TDateTime t) { return (platform::day_of_week(t) + 5) % 7 + 1; }

// A day beyond the month's end becomes its last day: 31 in February 2027 gives the 28th.
platform::TDateTime month_day(int year, int month, int day, double tod) {
  const int d = day < platform::days_in_month(year, month) ? day : platform::days_in_month(year, month);
  return platform::encode_date(year, month, d) + tod;
}

}  // namespace

std::set<std::string> parse_holidays(const std::string& bytes) {
  std::set<std::string> out;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t nl = bytes.find('\n', start);
    const std::string line = trim(std::string_view(bytes).substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (!line.empty()) out.insert(line);
    // A last line without a newline has been taken in by now.
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

std::optional<platform::TDateTime> next_run(const VaultJob& job, platform::TDateTime now,
                                            const std::set<std::string>& holidays, std::string* why) {
  auto fail = [&](std::string text) -> std::optional<platform::TDateTime> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  // The default 5 lies outside 1 to 4, so a job without SCHTYPE ends here with why untouched.
  const auto type = number(job, "SCHTYPE", 5);
  if (!type || *type < 1 || *type > 4) return std::nullopt;
  const auto h = number(job, "SCHHTIME", 1);
  const auto m = number(job, "SCHMTIME", 1);
  if (!h || *h < 0 || *h > 23) return fail("SCHHTIME is not an hour from 0 to 23");
  if (!m || *m < 0 || *m > 59) return fail("SCHMTIME is not a minute from 0 to 59");
  const double tod = platform::encode_time(*h, *m, 0);
  const platform::TDateTime today = platform::date_of(now);
  platform::TDateTime t = 0;
  int steps = 0;
  switch (*type) {
    case 1: {
      const auto md = number(job, "SCHMDAY", 1);
      if (!md || *md < 1 || *md > 31) return fail("SCHMDAY is not a day from 1 to 31");
      const platform::DateParts p = platform::decode(now);
      int y = p.year, mo = p.month;
      // The day keeps its clipped value as the run moves on.
      const int d = *md < platform::days_in_month(y, mo) ? *md : platform::days_in_month(y, mo);
      auto next_month = [&] {
        if (++mo > 12) {
          mo = 1;
          ++y;
        }
        t = month_day(y, mo, d, tod);
      };
      t = month_day(y, mo, d, tod);
      // A run due exactly now is not moved on; the comparison is strict in all types.
      if (now > t) next_month();
      while (holiday(t, holidays) && ++steps < kHolidaySteps) next_month();
      break;
    }
    case 2: {
      const auto wd = number(job, "SCHWDAY", 1);
      if (!wd || *wd < 0 || *wd > 6) return fail("SCHWDAY is not a weekday from 0 to 6");
      // SCHWDAY counts from Monday 0, iso_weekday from Monday 1. From a Wednesday (3) to Sunday
      // (6) it is (6 + 1 - 3 + 7) % 7 = 4 days; the added 7 keeps the remainder from going
      // negative.
      t = today + (*wd + 1 - iso_weekday(today) + 7) % 7 + tod;
      if (now > t) t += 7;
      while (holiday(t, holidays) && ++steps < kHolidaySteps) t += 7;
      break;
    }
    default: {
      t = today + tod;
      if (now > t) t += 1;
      // Types 3 and 4 share this branch; type 4 also passes over Saturday (6) and Sunday (7).
      auto skip = [&] { return holiday(t, holidays) || (*type == 4 && iso_weekday(t) >= 6); };
      while (skip() && ++steps < kHolidaySteps) t += 1;
      break;
    }
  }
  // The count reaches the limit only when the last day tried was a holiday too, so a t returned
  // below is a free day.
  if (steps >= kHolidaySteps) return fail("holidays.txt leaves no day to run on");
  return t;
}

}  // namespace qorv::vaulting
