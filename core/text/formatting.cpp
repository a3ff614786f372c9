// Cell display formats. Sizes share one unit walk; every number is read with the TSM
// number reader, so thousands separators in a cell do not cut its value short.
#include "core/text/formatting.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "core/log/trace.h"
#include "core/text/trim.h"
#include "core/text/tsm_dates.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace {

constexpr const char* kByteUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};

// units: the table from its first unit on (0 bytes, 2 MB, 3 GB).
std::string format_size(double v, int first_unit, bool onedecimal, bool sign_in_front) {
  const bool negative = sign_in_front && v < 0;
  if (negative) v = -v;
  int unit = first_unit;
  constexpr int kLast = 5;
  while (v > 1024.0 && unit < kLast) {  // beyond PB the count stays in PB
    v /= 1024.0;
    ++unit;
  }
  std::string num = onedecimal ? fmt::format("{:4.1f}", v) : fmt::format("{:4.0f}", v);
  const char dec = platform::format_settings().decimal_separator;
  if (dec != '.') {
    for (char& c : num) {
      if (c == '.') c = dec;
    }
  }
  std::string out = negative ? "-" : "";
  out += num;
  out += ' ';
  out += kByteUnits[unit];
  return out;
}

std::string encode_sized(std::string_view text, int first_unit, bool onedecimal, bool sign_in_front) {
  if (text.empty()) return "0";
  const auto v = read_tsm_float(text);
  if (!v) return "0";
  return format_size(std::trunc(*v), first_unit, onedecimal, sign_in_front);
}

// "%.2d": at least two digits, the sign in front.
std::string two_digits(int64_t v) {
  const uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  std::string s = std::to_string(mag);
  if (s.size() < 2) s.insert(0, 2 - s.size(), '0');
  return v < 0 ? "-" + s : s;
}

std::string date_cell(std::string_view text, const char* fmt_text) {
  if (trim_view(text).empty()) return "";
  platform::TDateTime dt = 0;
  if (!decode1(text, dt)) return "";
  return platform::format_datetime(fmt_text, dt, platform::format_settings());
}

}  // namespace

std::string insertsep(std::string_view text) {
  if (text.empty()) return "";
  const bool negative = text[0] == '-';
  if (negative) text.remove_prefix(1);
  size_t z = 0;
  while (z < text.size() && text[z] == '0') ++z;
  std::string s(text.substr(z));
  if (s.empty()) return "0";
  for (size_t width : {3u, 7u, 11u, 15u}) {
    if (s.size() > width) s.insert(s.size() - width, 1, '.');
  }
  return negative ? "-" + s : s;
}

std::string encodebytesstr(std::string_view text, bool onedecimal) {
  return encode_sized(text, 0, onedecimal, false);
}

std::string encodeMBbytesstr(std::string_view text, bool onedecimal) {
  return encode_sized(text, 2, onedecimal, false);
}

std::string encodeGBbytesstr(std::string_view text, bool onedecimal) {
  return encode_sized(text, 3, onedecimal, true);
}

std::string mbfloattostr(double mb) {
  const double bytes = mb * 1048576.0;
  if (!std::isfinite(bytes)) return "0";
  return format_size(std::trunc(bytes), 0, true, false);
}

std::string formatsecs(std::string_view text) {
  const std::string_view t = trim_view(text);
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  int64_t secs = 0;
  const auto r = std::from_chars(first, last, secs);
  if (t.empty() || r.ec != std::errc() || r.ptr != last)
    throw ConversionError("'" + std::string(text) + "' is not a valid integer value");
  return two_digits(secs / 3600) + ":" + two_digits(secs % 3600 / 60) + ":" + two_digits(secs % 60);
}

std::string adjustelapsetime(std::string_view minutes, std::string_view hours) {
  int64_t m = mystrtoint(minutes);
  int64_t h = mystrtoint(hours);
  if (m >= 60) {
    if (__builtin_add_overflow(h, m / 60, &h)) h = INT64_MAX;
    m %= 60;
  }
  return two_digits(h) + ":" + two_digits(m);
}

std::string formatcell(int code, std::string_view text) {
  try {
    switch (code) {
      case kCellDayMonth: return date_cell(text, "d mmm");
      case kCellDayMonthTime: return date_cell(text, "d mmm hh:nn");
      case kCellFullDateTime: return date_cell(text, "d mmm yyyy  hh:nn:ss");
      case kCellTime: return date_cell(text, "hh:nn");
      case kCellGB: return encodeGBbytesstr(text, true);
      case kCellSeconds: return formatsecs(text);
      case kCellDayMonthLongTime: return date_cell(text, "d mmm   hh:nn:ss");
      case kCellTimestamp: return adjusttime(text);
      case kCellThousands: return insertsep(text);
      case kCellKBPerSec: return insertsep(text) + " KB/sec";
      case kCellMB: return encodeMBbytesstr(text, true);
      case kCellBytes: return encodebytesstr(text, true);
      default: return std::string(text);
    }
  } catch (const std::exception& e) {
    trace("formatcell exception : " + std::string(e.what()) + " data=" + std::string(text) +
              " typ=" + std::to_string(code),
          true);
    return "";
  }
}

}  // namespace qorv::core
