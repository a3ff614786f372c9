// Report jobs: key lookup, comma lists, job files and their schedules.
#include "reporting/report_job.h"

#include <cstdint>

#include "core/nodes/comma_text.h"
#include "core/records/record_lists.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::reporting {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

// UTF-16 (either byte order) to UTF-8; unpaired surrogates become "?".
std::string utf16_to_utf8(std::string_view b, bool little) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    const auto lo = static_cast<unsigned char>(b[i + (little ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(b[i + (little ? 1 : 0)]);
    return static_cast<uint32_t>(hi) << 8 | lo;
  };
  auto put = [&out](uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  };
  // The bound i + 1 drops an odd last byte instead of reading past the end.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    const uint32_t u = unit(i);
    // A high surrogate is joined with the next unit only when both bytes of that unit are there:
    // D83D DE00 gives 10000 + F400 + 200 = 1F600, all in hex. A next unit that is no low surrogate
    // is left for the following turn.
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
      const uint32_t l = unit(i + 2);
      if (l >= 0xDC00 && l < 0xE000) {
        put(0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00));
        i += 2;
        continue;
      }
    }
    put(u >= 0xD800 && u < 0xE000 ? '?' : u);
  }
  return out;
}

}  // namespace

std::string ReportJob::value(std::string_view key) const {
  for (const auto& line : lines_) {
    const size_t eq = line.find('=');
    // A line without "=" has no key and is passed over, even when its whole text equals the key.
    if (eq == std::string::npos) continue;
    if (platform::same_text(std::string_view(line).substr(0, eq), key)) return line.substr(eq + 1);
  }
  return {};
}

std::vector<std::string> ReportJob::list(std::string_view key) const { return core::parse_comma_text(value(key)); }

std::optional<int> ReportJob::number(std::string_view key) const { return job_number(value(key)); }

int ReportJob::number_or(std::string_view key, int fallback) const { return number(key).value_or(fallback); }

std::optional<int> job_number(std::string_view t) {
  while (!t.empty() && blank(t.front())) t.remove_prefix(1);
  while (!t.empty() && blank(t.back())) t.remove_suffix(1);
  // The sign is read before the base prefix, so "-$10" is -16 and "$-10" is no number.
  bool neg = false;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
    neg = t[0] == '-';
    t.remove_prefix(1);
  }
  int base = 10;
  if (!t.empty() && t[0] == '$') {
    base = 16;
    t.remove_prefix(1);
  } else if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) {
    base = 16;
    t.remove_prefix(2);
  }
  if (t.empty()) return std::nullopt;
  int64_t v = 0;
  for (char c : t) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return std::nullopt;
    v = v * base + d;
    // Checking after each digit keeps v far below the 64-bit limit, however long the text is. The
    // decimal limit is one above INT32_MAX so that "-2147483648" can still get its sign; without a
    // sign the last range check refuses it.
    if (v > (base == 16 ? int64_t{0xFFFFFFFF} : int64_t{0x80000000})) return std::nullopt;
  }
  if (base == 16 && v > 0x7FFFFFFF) v -= int64_t{1} << 32;  // $FFFFFFFF is -1
  // The sign comes after the wrap: "-$FFFFFFFF" is 1, while "-$80000000" becomes 2147483648 and is
  // refused below.
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
  return static_cast<int>(v);
}

ReportJob job_from_text(std::string_view text) { return ReportJob(core::split_text_lines(text)); }

std::optional<ReportJob> load_job_file(const std::string& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  std::string_view b = *bytes;
  // The mark is cut off before the conversion; left in, it would become part of the first line's
  // key.
  if (b.size() >= 3 && b.substr(0, 3) == "\xEF\xBB\xBF") return job_from_text(platform::utf8_to_cp1252(b.substr(3)));
  if (b.size() >= 2 && b.substr(0, 2) == "\xFF\xFE")
    return job_from_text(platform::utf8_to_cp1252(utf16_to_utf8(b.substr(2), true)));
  if (b.size() >= 2 && b.substr(0, 2) == "\xFE\xFF")
    return job_from_text(platform::utf8_to_cp1252(utf16_to_utf8(b.substr(2), false)));
  return job_from_text(b);
}

JobKind job_kind_of(std::string_view name) {
  if (name.size() < 4) return JobKind::None;
  const std::string_view ext = name.substr(name.size() - 4);
  if (platform::same_text(ext, ".re1")) return JobKind::Trend;
  if (platform::same_text(ext, ".rea") || platform::same_text(ext, ".reb")) return JobKind::Analysis;
  return JobKind::None;
}

bool is_job_file_name(std::string_view name) {
  if (name.size() < 5 || name[0] == '.') return false;
  // The cast to unsigned char lets bytes above 0x7F pass: where char is signed they are negative
  // and would count as control characters.
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < ' ' || c == '\x7f') return false;
  return job_kind_of(name) != JobKind::None;
}

std::optional<Schedule> parse_schedule(std::string_view sched, std::string* why) {
  Schedule s;
  bool has_day = false, has_weekday = false, has_hour = false;
  auto fail = [why](std::string text) -> std::optional<Schedule> {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  // Parts may come in any order, and a later part with the same letter replaces an earlier one:
  // "A3,D7,D9" runs at 9.
  for (const auto& part : core::parse_comma_text(sched)) {
    // A letter alone is skipped, so "A3,D" is reported as having no hour, not as a bad number.
    if (part.size() < 2) continue;
    const char letter = static_cast<char>(part[0] >= 'a' && part[0] <= 'z' ? part[0] - 32 : part[0]);
    if (letter < 'A' || letter > 'D') continue;
    const auto n = job_number(std::string_view(part).substr(1, 10));
    if (!n) return fail("the SCHED part " + part + " is no number");
    switch (letter) {
      case 'A': s.type = *n; break;
      case 'B': s.day = *n; has_day = true; break;
      case 'C': s.weekday = *n; has_weekday = true; break;
      default: s.hour = *n; has_hour = true; break;
    }
  }
  // A fresh Schedule drops whatever was read, so "A9,D5" comes back with type 0 and not 9.
  if (!s.scheduled()) return Schedule{};
  if (!has_hour) return fail("SCHED has no hour (D)");
  if (s.hour < 0 || s.hour > 23) return fail("the SCHED hour " + std::to_string(s.hour) + " is not 0 to 23");
  // Only the parts that the type uses are checked from here on; a daily job needs no more than the
  // hour.
  if (s.type == 1) {
    if (!has_day) return fail("SCHED has no day of the month (B)");
    if (s.day < 1 || s.day > 31) return fail("the SCHED day " + std::to_string(s.day) + " is not 1 to 31");
  }
  if (s.type == 2) {
    if (!has_weekday) return fail("SCHED has no weekday (C)");
    if (s.weekday < 0 || s.weekday > 6)
      return fail("the SCHED weekday " + std::to_string(s.weekday) + " is not 0 to 6");
  }
  return s;
}

// Takes the run of the current month, week or day and moves it one period on when now is past it.
// Types other than 1 and 2 are handled as daily, so callers check scheduled() first.
platform::TDateTime next_run(const Schedule& s, platform::TDateTime now) {
  using namespace platform;
  const TDateTime hour = encode_time(s.hour, 0, 0);
  const DateParts p = decode(now);
  const TDateTime today = date_of(now);
  if (s.type == 1) {
    // The day is cut to the month's length anew for each month, from the unchanged s.day: 31 gives
    // February 28 in 2027 and March 31 after it.
    auto at = [&](int y, int m) { return encode_date(y, m, std::min(s.day, days_in_month(y, m))) + hour; };
    const TDateTime t = at(p.year, p.month);
    if (now <= t) return t;
    return p.month == 12 ? at(p.year + 1, 1) : at(p.year, p.month + 1);
  }
  if (s.type == 2) {
    const int w = (day_of_week(now) + 5) % 7 + 1;  // Monday 1 .. Sunday 7
    // offset counts the days from the run's weekday up to today; taking off 7 turns a weekday
    // already past into the coming one. From Wednesday (w 3) to Monday (weekday 0) it is 3 - 1 =
    // 2, then -5, so t lies five days ahead. On the weekday itself it is 0, and the hour decides.
    int offset = w - (s.weekday + 1);
    if (w > s.weekday + 1) offset -= 7;
    const TDateTime t = today - offset + hour;
    return now > t ? t + 7 : t;
  }
  const TDateTime t = today + hour;
  return now > t ? t + 1 : t;
}

}  // namespace qorv::reporting
