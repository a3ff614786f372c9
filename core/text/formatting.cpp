// Cell display formats. Sizes share one unit walk; every number is read with the TSM
// number reader, so thousands separators in a cell do not cut its value short.
#include "core/text/formatting.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/log/trace.h"
#include "core/text/trim.h"
#include "core/text/tsm_dates.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace {

constexpr std::string_view kByteUnits[] = {"B", "KB", "MB", "GB", "TB", "PB"};
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// |v| rounded to `decimals` (0 or 1) places and times 10^decimals, into q, as fmt's "{:.0f}"
// and "{:.1f}" round it; false for a value this does not take. A double is m * 2^e exactly, so
// where m * 10 * 2^e stays below 2^63 the digits come from integer arithmetic, rounded half to
// even on the exact value as fmt rounds; the sizes shown are whole numbers divided by powers of
// 1024 and nearly always do.
bool rounded_fixed(double v, int decimals, uint64_t& q) {
  const auto bits = std::bit_cast<uint64_t>(v);
  const int biased = static_cast<int>((bits >> 52) & 0x7FF);
  if (biased == 0x7FF) return false;  // not finite
  uint64_t m = bits & ((uint64_t{1} << 52) - 1);
  if (biased != 0) m |= uint64_t{1} << 52;
  const int e = (biased != 0 ? biased : 1) - 1075;  // |v| = m * 2^e
  if (e > 6) return false;
  q = m * (decimals == 1 ? 10u : 1u);  // below 2^57
  if (e >= 0) {
    q <<= e;
  } else if (e < -63) {
    q = 0;  // below 2^-11: no half to round up to
  } else {
    const int s = -e;
    const uint64_t rest = q & ((uint64_t{1} << s) - 1);
    const uint64_t half = uint64_t{1} << (s - 1);
    q >>= s;
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  return true;
}

// What rounded_fixed does not take. Apart, so that the common path needs no room for fmt.
[[gnu::noinline]] std::string fmt_fixed4(double v, bool onedecimal) {
  return onedecimal ? fmt::format("{:4.1f}", v) : fmt::format("{:4.0f}", v);
}

// A size's answer: q its number rounded (times 10 with one decimal), minus its sign inside the
// width of 4, negative a sign in front. Written backwards to end at last: the unit, the blank,
// the decimal, the digits, the sign, the blanks of the width, the sign in front. Returns where
// it starts; it takes at most kSizeCellRoom bytes.
[[gnu::always_inline]] inline char* size_text_at(char* last, uint64_t q, int decimals, bool minus, bool negative, int unit) {
  const std::string_view u = kByteUnits[unit];
  char* b = last - u.size();
  b[0] = u[0];
  if (u.size() > 1) b[1] = u[1];
  *--b = ' ';
  char* const number_end = b;
  if (decimals == 1) {
    *--b = static_cast<char>('0' + q % 10);
    *--b = platform::format_settings().decimal_separator;
    q /= 10;
  }
  for (; q >= 10; q /= 100) {  // two digits at a time
    const auto two = static_cast<size_t>(q % 100);
    b -= 2;
    b[0] = kDigitPairs[2 * two];
    b[1] = kDigitPairs[2 * two + 1];
  }
  if (q != 0 || b == number_end - 2 * decimals) *--b = static_cast<char>('0' + q);
  if (minus) *--b = '-';
  while (number_end - b < 4) *--b = ' ';
  if (negative) *--b = '-';
  return b;
}

std::string size_text(uint64_t q, int decimals, bool minus, bool negative, int unit) {
  char buf[kSizeCellRoom];
  char* const last = buf + sizeof buf;
  char* const b = size_text_at(last, q, decimals, minus, negative, unit);
  return std::string(b, static_cast<size_t>(last - b));
}

// units: the table from its first unit on (0 bytes, 2 MB, 3 GB). The number is fmt's "{:4.1f}"
// or "{:4.0f}", its sign inside the width.
std::string format_size(double v, int first_unit, bool onedecimal, bool sign_in_front) {
  const bool negative = sign_in_front && v < 0;
  if (negative) v = -v;
  int unit = first_unit;
  constexpr int kLast = 5;
  while (v > 1024.0 && unit < kLast) {  // beyond PB the count stays in PB
    v /= 1024.0;
    ++unit;
  }
  const int decimals = onedecimal ? 1 : 0;
  if (uint64_t q = 0; rounded_fixed(v, decimals, q)) return size_text(q, decimals, std::signbit(v), negative, unit);
  std::string out = negative ? "-" : "";
  out += fmt_fixed4(v, onedecimal);
  const char dec = platform::format_settings().decimal_separator;
  if (dec != '.') {
    for (char& c : out) {
      if (c == '.') c = dec;
    }
  }
  out += ' ';
  out += kByteUnits[unit];
  return out;
}

// format_size of a plain decimal's whole part (digits / 10^scale, "-" before it when minus), in
// integers. With at most 15 digits the whole part of the read double is the exact whole part of
// the text (the double is nearer to the text than the text is to the next whole number), and a
// whole number below 2^53 divided by powers of 1024 is exact: so the units and the rounding on
// the exact value come out as format_size's.
[[gnu::always_inline]] inline char* plain_size_at(char* last, uint64_t n, int scale, bool minus, int first_unit, bool onedecimal, bool sign_in_front) {
  for (; scale > 0; --scale) n /= 10;
  // The double is -n for a text with "-", -0 included: below 0 only when n is not 0.
  const bool negative = sign_in_front && minus && n > 0;
  if (negative) minus = false;
  int unit = first_unit;
  if (!minus) {
    constexpr int kLast = 5;
    for (uint64_t above = uint64_t{1} << 10; n > above && unit < kLast; above <<= 10) ++unit;
  }
  const int decimals = onedecimal ? 1 : 0;
  uint64_t q = n * (decimals == 1 ? 10u : 1u);  // below 2^54
  if (const int s = 10 * (unit - first_unit); s > 0) {
    const uint64_t rest = q & ((uint64_t{1} << s) - 1);
    const uint64_t half = uint64_t{1} << (s - 1);
    q >>= s;
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
  }
  return size_text_at(last, q, decimals, minus, negative, unit);
}

// The unsigned plain decimals most size cells hold, read as read_plain_decimal reads them:
// digits, then perhaps "." and digits (not three after one to three digits that do not start
// with 0, which are a thousands group), at most 15 digits in all. False for anything else,
// which read_plain_decimal takes.
inline bool unsigned_decimal(std::string_view text, uint64_t& digits, int& scale) {
  if (text.empty() || text.size() > 16) return false;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* point = nullptr;
  uint64_t n = 0;
  for (const char* p = begin; p < end; ++p) {
    const unsigned d = static_cast<unsigned>(static_cast<unsigned char>(*p)) - '0';
    if (d < 10) {
      n = n * 10 + d;
    } else if (*p == '.' && point == nullptr) {
      point = p;
    } else {
      return false;
    }
  }
  const auto lead = static_cast<size_t>((point ? point : end) - begin);
  const size_t frac = point ? static_cast<size_t>(end - point - 1) : 0;
  if (lead == 0 || (point && frac == 0) || lead + frac > 15) return false;
  if (lead <= 3 && *begin != '0' && frac == 3) return false;
  digits = n;
  scale = static_cast<int>(frac);
  return true;
}

// The units and sign of each size code.
struct SizeCode {
  int first_unit;
  bool sign_in_front;
};
constexpr SizeCode kBytesCode{0, false}, kMBCode{2, false}, kGBCode{3, true};

// The size text of a plain decimal written backwards to end at last (kSizeCellRoom bytes at
// most); nullptr for a text of any other form.
[[gnu::always_inline]] inline const char* plain_sized_at(char* last, std::string_view text, int first_unit, bool onedecimal,
                                                         bool sign_in_front) {
  uint64_t digits = 0;
  int scale = 0;
  bool minus = false;
  if (!unsigned_decimal(text, digits, scale) && !read_plain_decimal(text, digits, scale, minus)) return nullptr;
  return plain_size_at(last, digits, scale, minus, first_unit, onedecimal, sign_in_front);
}

std::string encode_sized(std::string_view text, int first_unit, bool onedecimal, bool sign_in_front) {
  if (text.empty()) return "0";
  char buf[kSizeCellRoom];
  char* const last = buf + sizeof buf;
  if (const char* b = plain_sized_at(last, text, first_unit, onedecimal, sign_in_front))
    return std::string(b, static_cast<size_t>(last - b));
  double v = 0;
  if (!read_tsm_float(text, v)) return "0";
  return format_size(std::trunc(v), first_unit, onedecimal, sign_in_front);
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
  return encode_sized(text, kBytesCode.first_unit, onedecimal, kBytesCode.sign_in_front);
}

std::string encodeMBbytesstr(std::string_view text, bool onedecimal) {
  return encode_sized(text, kMBCode.first_unit, onedecimal, kMBCode.sign_in_front);
}

std::string encodeGBbytesstr(std::string_view text, bool onedecimal) {
  return encode_sized(text, kGBCode.first_unit, onedecimal, kGBCode.sign_in_front);
}

std::string_view size_cell_text(char (&room)[kSizeCellRoom], int code, std::string_view text) {
  char* const last = room + kSizeCellRoom;
  const char* b = nullptr;
  switch (code) {
    case kCellBytes: b = plain_sized_at(last, text, kBytesCode.first_unit, true, kBytesCode.sign_in_front); break;
    case kCellMB: b = plain_sized_at(last, text, kMBCode.first_unit, true, kMBCode.sign_in_front); break;
    case kCellGB: b = plain_sized_at(last, text, kGBCode.first_unit, true, kGBCode.sign_in_front); break;
    default: break;
  }
  return b ? std::string_view(b, static_cast<size_t>(last - b)) : std::string_view();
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
