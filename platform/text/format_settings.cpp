// Delphi FormatDateTime and StrToDate/StrToTime over FormatSettings, and the process-wide
// settings the collector stamps its lines with.
#include "platform/text/format_settings.h"

#include <atomic>
#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace qorv::platform {

namespace {

char upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

// Case-insensitive "does fmt at i start with word".
bool starts_with_ci(const std::string& fmt, size_t i, std::string_view word) {
  // Needs i <= fmt.size(), or the unsigned subtraction would wrap round.
  if (fmt.size() - i < word.size()) return false;
  for (size_t k = 0; k < word.size(); ++k)
    if (upper_ascii(fmt[i + k]) != upper_ascii(word[k])) return false;
  return true;
}

// Pads with zeros to at least the given digits and never cuts: 5 with 3 digits gives "005", 2026
// with 2 gives "2026".
void append_number(std::string& out, int number, int digits) {
  std::string s = std::to_string(number < 0 ? -number : number);
  if (number < 0) out += '-';
  if (static_cast<int>(s.size()) < digits) out.append(digits - s.size(), '0');
  out += s;
}

// Walks a format text token by token and appends to the caller's string. The value is decoded
// once, so nested formats share the same parts. The settings are held by reference and must
// outlive the formatter.
class Formatter {
 public:
  Formatter(TDateTime dt, const FormatSettings& fs) : dt_(dt), fs_(fs), parts_(decode(dt)) {}

  // One level of nesting only (ddddd, dddddd, t, tt and c pull in other formats), as Delphi.
  void append_format(const std::string& fmt, std::string& out) {
    // A format nested deeper than this adds nothing, which also ends the recursion when a settings
    // format refers to itself. last_token and use_12_hour are local, so a nested format starts
    // without the outer one's context.
    if (level_ >= 2) return;
    ++level_;
    char last_token = ' ';
    bool use_12_hour = false;
    size_t i = 0;
    const size_t n = fmt.size();
    while (i < n) {
      const char starter = fmt[i++];
      char token = upper_ascii(starter);
      if (token >= 'A' && token <= 'Z') {
        // Separators don't change last_token, so in "hh:mm" the M still follows H and means
        // minutes. It is then recorded as N, so a later "mm" is the month again.
        if (token == 'M' && last_token == 'H') token = 'N';
        last_token = token;
      }
      // Length of the run of the same character (case-sensitive, as Delphi counts).
      auto get_count = [&]() {
        size_t start = i;
        while (i < n && fmt[i] == starter) ++i;
        // The starter was consumed before the count, hence the 1. "Dd" counts as two tokens of one
        // letter each.
        return static_cast<int>(i - start + 1);
      };
      switch (token) {
        case 'Y': {
          int count = get_count();
          if (count <= 2)
            append_number(out, parts_.year % 100, 2);
          else
            append_number(out, parts_.year, 4);
          break;
        }
        case 'M': {
          int count = get_count();
          if (count <= 2)
            append_number(out, parts_.month, count);
          else if (count == 3)
            out += fs_.short_month_names[parts_.month - 1];
          else
            out += fs_.long_month_names[parts_.month - 1];
          break;
        }
        case 'D': {
          int count = get_count();
          if (count <= 2)
            append_number(out, parts_.day, count);
          else if (count == 3)
            out += fs_.short_day_names[day_of_week(dt_) - 1];
          else if (count == 4)
            out += fs_.long_day_names[day_of_week(dt_) - 1];
          else if (count == 5)
            append_format(fs_.short_date_format, out);
          else
            append_format(fs_.long_date_format, out);
          break;
        }
        case 'H': {
          int count = get_count();
          // 12-hour clock when an am/pm token follows before the next h (outside quotes).
          bool quoted = false;
          // The search ends at the first unquoted "a", whether or not it begins an am/pm token, or
          // at the next "h". Once set, use_12_hour also holds for later hour tokens of this
          // format.
          for (size_t p = i; p < n; ++p) {
            char c = fmt[p];
            if ((c == 'A' || c == 'a') && !quoted) {
              if (starts_with_ci(fmt, p, "AM/PM") || starts_with_ci(fmt, p, "A/P") ||
                  starts_with_ci(fmt, p, "AMPM"))
                use_12_hour = true;
              break;
            }
            if (c == 'H' || c == 'h') break;
            if (c == '\'' || c == '"') quoted = !quoted;
          }
          int h = parts_.hour;
          // Hour 0 is shown as 12 and 13 as 1, while 12 stays 12.
          if (use_12_hour) {
            if (h == 0)
              h = 12;
            else if (h > 12)
              h -= 12;
          }
          append_number(out, h, count > 2 ? 2 : count);
          break;
        }
        case 'N': {
          int count = get_count();
          append_number(out, parts_.minute, count > 2 ? 2 : count);
          break;
        }
        case 'S': {
          int count = get_count();
          append_number(out, parts_.second, count > 2 ? 2 : count);
          break;
        }
        case 'T': {
          int count = get_count();
          append_format(count == 1 ? fs_.short_time_format : fs_.long_time_format, out);
          break;
        }
        case 'Z': {
          int count = get_count();
          append_number(out, parts_.msec, count > 3 ? 3 : count);
          break;
        }
        case 'A': {
          // The index i is already past the starter, so the token begins one back. The steps added
          // to i below are therefore one less than the token's length.
          const size_t p = i - 1;
          const bool pm = parts_.hour >= 12;
          if (starts_with_ci(fmt, p, "AM/PM")) {
            out.append(fmt, pm ? p + 3 : p, 2);  // the format's own letters and case
            i += 4;
            use_12_hour = true;
          } else if (starts_with_ci(fmt, p, "A/P")) {
            out += fmt[pm ? p + 2 : p];
            i += 2;
            use_12_hour = true;
          } else if (starts_with_ci(fmt, p, "AMPM")) {
            out += pm ? fs_.time_pm : fs_.time_am;
            i += 3;
            use_12_hour = true;
          } else {
            out += starter;
          }
          break;
        }
        case 'C': {
          // The count is ignored, but the call consumes the run, so "ccc" writes the value just
          // once.
          get_count();
          append_format(fs_.short_date_format, out);
          // At exactly midnight only the date is written.
          if (parts_.hour || parts_.minute || parts_.second || parts_.msec) {
            out += ' ';
            append_format(fs_.long_time_format, out);
          }
          break;
        }
        case '/':
          if (fs_.date_separator != '\0') out += fs_.date_separator;
          break;
        case ':':
          if (fs_.time_separator != '\0') out += fs_.time_separator;
          break;
        case '\'':
        // A literal ends at the same kind of quote that opened it, so the other kind can stand
        // inside it. Without a closing quote the rest of the format is literal.
        case '"': {
          size_t start = i;
          while (i < n && fmt[i] != starter) ++i;
          out.append(fmt, start, i - start);
          if (i < n) ++i;
          break;
        }
        default:
          out += starter;
      }
    }
    --level_;
  }

 private:
  TDateTime dt_;
  const FormatSettings& fs_;
  DateParts parts_;
  int level_ = 0;
};

// The scanner of Delphi's StrToDate/StrToTime: blanks are skipped before every part.
class Scanner {
 public:
  // Holds a view, so the text must outlive the scanner. When number, ch or word fails, the blanks
  // before the part have still been skipped.
  explicit Scanner(std::string_view s) : s_(s) {}
  size_t pos() const { return pos_; }
  void set_pos(size_t p) { pos_ = p; }
  bool at_end() const { return pos_ >= s_.size(); }

  void blanks() {
    while (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
  }
  // Up to four digits, as Delphi stops once the number reaches 1000.
  bool number(int& value, int& digits) {
    blanks();
    size_t i = pos_;
    int v = 0;
    // The limit also keeps v at 9999 or less, so it can't overflow: "20261216" yields 2026 and
    // leaves "1216". Leading zeros don't raise v, but they do count in digits.
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9' && v < 1000) {
      v = v * 10 + (s_[i] - '0');
      ++i;
    }
    if (i == pos_) return false;
    digits = static_cast<int>(i - pos_);
    value = v;
    pos_ = i;
    return true;
  }
  bool ch(char c) {
    blanks();
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool word(std::string_view w) {
    blanks();
    // An empty am/pm text in the settings must not match, or it would be found before any hour.
    if (w.empty() || s_.size() - pos_ < w.size()) return false;
    for (size_t k = 0; k < w.size(); ++k)
      if (upper_ascii(s_[pos_ + k]) != upper_ascii(w[k])) return false;
    pos_ += w.size();
    return true;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
};

enum class DateOrder { kMDY, kDMY, kYMD };

// The first y, m or d decides: "yyyy-mm-dd" gives year, month, day. A format with none of them
// falls back to month first.
DateOrder date_order(const std::string& fmt) {
  for (char c : fmt) {
    switch (upper_ascii(c)) {
      case 'Y':
        return DateOrder::kYMD;
      case 'M':
        return DateOrder::kMDY;
      case 'D':
        return DateOrder::kDMY;
      default:
        break;
    }
  }
  return DateOrder::kMDY;
}

constexpr int kTwoDigitYearWindow = 50;

bool scan_date(Scanner& sc, const FormatSettings& fs, TDateTime& out) {
  const DateOrder order = date_order(fs.short_date_format);
  int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
  if (!(sc.number(n1, l1) && sc.ch(fs.date_separator) && sc.number(n2, l2))) return false;
  // The current year comes from the clock behind now(), so a fake clock also governs short years
  // and dates without a year.
  const int current_year = decode(now()).year;
  int y, m, d;
  if (sc.ch(fs.date_separator)) {
    if (!sc.number(n3, l3)) return false;
    int year_len;
    switch (order) {
      case DateOrder::kMDY:
        y = n3, year_len = l3, m = n1, d = n2;
        break;
      case DateOrder::kDMY:
        y = n3, year_len = l3, m = n2, d = n1;
        break;
      default:
        y = n1, year_len = l1, m = n2, d = n3;
        break;
    }
    // The digits typed decide, not the value, so "0026" stays year 26. With the current year 2026
    // the base is 1976: 76 becomes 1976, while 75 first becomes 1975 and then 2075.
    if (year_len <= 2) {
      const int century_base = current_year - kTwoDigitYearWindow;
      y += century_base / 100 * 100;
      if (y < century_base) y += 100;
    }
  } else {
    y = current_year;
    // Year-first order shares the month-first reading here, as month precedes day in both.
    if (order == DateOrder::kDMY)
      d = n1, m = n2;
    else
      m = n1, d = n2;
  }
  sc.ch(fs.date_separator);  // a trailing separator is allowed
  // Trailing blanks are taken here so the caller's at_end check passes.
  sc.blanks();
  return try_encode_date(y, m, d, out);
}

// Leaves base_hour alone when no marker is found; scan_time relies on this, using -1 for "none
// yet".
bool scan_am_pm(Scanner& sc, const FormatSettings& fs, int& base_hour) {
  if (sc.word(fs.time_am) || sc.word("AM")) {
    base_hour = 0;
    return true;
  }
  if (sc.word(fs.time_pm) || sc.word("PM")) {
    base_hour = 12;
    return true;
  }
  return false;
}

bool scan_time(Scanner& sc, const FormatSettings& fs, TDateTime& out) {
  int base_hour = -1;
  if (scan_am_pm(sc, fs, base_hour)) sc.blanks();
  int hour = 0, minute = 0, second = 0, msec = 0, junk = 0;
  if (!sc.number(hour, junk)) return false;
  if (sc.ch(fs.time_separator)) {
    if (!sc.number(minute, junk)) return false;
    if (sc.ch(fs.time_separator)) {
      if (!sc.number(second, junk)) return false;
      // The digits are a count of milliseconds, not a decimal fraction: ".5" means 5 ms. A
      // separator without digits fails the whole time.
      if (sc.ch(fs.decimal_separator) && !sc.number(msec, junk)) return false;
    }
  }
  // A marker after the time is looked for only when none came before it, so a text with both is
  // left with unread characters and the callers refuse it.
  if (base_hour < 0) scan_am_pm(sc, fs, base_hour);
  if (base_hour >= 0) {
    // With a marker only hours 1 to 12 are valid. 12 becomes 0 before the base is added, so 12 AM
    // is 0, 12 PM is 12 and 1 PM is 13.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += base_hour;
  }
  sc.blanks();
  return try_encode_time(hour, minute, second, msec, out);
}

// Guards the list of versions and each change of g_current.
std::mutex g_fs_mu;
// Every settings value ever set stays alive so references handed out stay valid; the settings
// are set once at start (and by tests), so this holds a handful at most.
std::vector<std::unique_ptr<const FormatSettings>>& fs_versions() {
  static std::vector<std::unique_ptr<const FormatSettings>> v;
  return v;
}
// Read without the lock: every cell a page formats asks for the settings.
std::atomic<const FormatSettings*> g_current{nullptr};

}  // namespace

std::string format_datetime(const std::string& fmt, TDateTime dt, const FormatSettings& fs) {
  std::string out;
  Formatter f(dt, fs);
  f.append_format(fmt.empty() ? std::string("C") : fmt, out);
  return out;
}

std::string format_stamp(TDateTime dt, const FormatSettings& fs) {
  // Unlike "c", this writes the time at midnight too, so a stamp has both parts.
  return format_datetime("ddddd tt", dt, fs);
}

bool parse_date_fs(std::string_view text, const FormatSettings& fs, TDateTime& out) {
  Scanner sc(text);
  TDateTime d;
  // Scanning into a local keeps out unchanged when text is left over after a valid date.
  if (!scan_date(sc, fs, d) || !sc.at_end()) return false;
  out = d;
  return true;
}

bool parse_time_fs(std::string_view text, const FormatSettings& fs, TDateTime& out) {
  Scanner sc(text);
  TDateTime t;
  if (!scan_time(sc, fs, t) || !sc.at_end()) return false;
  out = t;
  return true;
}

bool parse_datetime_fs(std::string_view text, const FormatSettings& fs, TDateTime& out) {
  Scanner sc(text);
  TDateTime d = 0, t = 0;
  // If the text can't be read as a date with an optional time, it is read again from its start as
  // a time alone. Where both readings fit, the date wins.
  if (scan_date(sc, fs, d) && (sc.at_end() || (scan_time(sc, fs, t) && sc.at_end()))) {
    // Before day 0 the time is subtracted, matching decode: 1899-12-29 06:00 is -1.25. Adding
    // would give -0.75, which decodes as 18:00 on 1899-12-30.
    out = d >= 0 ? d + t : d - t;
    return true;
  }
  return parse_time_fs(text, fs, out);
}

const FormatSettings& format_settings() {
  // The acquire load pairs with the release stores below, so a reader that sees the pointer also
  // sees the finished settings.
  if (const FormatSettings* fs = g_current.load(std::memory_order_acquire)) return *fs;
  std::lock_guard l(g_fs_mu);
  // Checked again under the lock, since another thread may have stored settings after the first
  // load; the defaults must not replace them.
  if (!g_current.load(std::memory_order_relaxed)) {
    fs_versions().push_back(std::make_unique<const FormatSettings>());
    g_current.store(fs_versions().back().get(), std::memory_order_release);
  }
  return *g_current.load(std::memory_order_relaxed);
}

void set_format_settings(const FormatSettings& fs) {
  std::lock_guard l(g_fs_mu);
  // The new copy is complete and owned before its pointer is published. Growing the vector moves
  // only the owning pointers, not the settings, so older references stay valid and keep their old
  // values.
  fs_versions().push_back(std::make_unique<const FormatSettings>(fs));
  g_current.store(fs_versions().back().get(), std::memory_order_release);
}

}  // namespace qorv::platform
