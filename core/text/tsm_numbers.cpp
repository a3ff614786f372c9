// Readers of TSM numbers: one scanner decides which separators group thousands and which one
// is the decimal point; the named readers add the collector's error-log lines.
#include "core/text/tsm_numbers.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "core/log/trace.h"
#include "core/text/trim.h"

namespace qorv::core {

namespace {

struct Scanned {
  bool negative = false;
  std::string int_digits;
  std::string frac_digits;
  std::string exponent;  // "e" form for from_chars, empty when none
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sep(char c) { return c == '.' || c == ','; }

bool scan_number(std::string_view text, bool allow_exponent, Scanned& out) {
  std::string_view t = trim_view(text);
  size_t i = 0;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
    out.negative = t[i] == '-';
    ++i;
  }
  std::vector<std::string_view> groups;
  std::vector<char> seps;
  size_t start = i;
  size_t digits = 0;
  for (; i < t.size(); ++i) {
    if (is_digit(t[i])) {
      ++digits;
    } else if (is_sep(t[i])) {
      groups.push_back(t.substr(start, i - start));
      seps.push_back(t[i]);
      start = i + 1;
    } else {
      break;
    }
  }
  groups.push_back(t.substr(start, i - start));
  if (digits == 0) return false;

  if (i < t.size()) {
    if (!allow_exponent || (t[i] != 'e' && t[i] != 'E')) return false;
    size_t j = i + 1;
    std::string exp = "e";
    if (j < t.size() && (t[j] == '+' || t[j] == '-')) exp += t[j++];
    const size_t first = j;
    while (j < t.size() && is_digit(t[j])) exp += t[j++];
    if (j == first || j != t.size()) return false;
    out.exponent = exp;
  }

  size_t used = 0;  // separators taken so far
  out.int_digits.assign(groups[0]);
  const std::string_view lead = groups[0];
  if (!seps.empty() && lead.size() >= 1 && lead.size() <= 3 && lead[0] != '0' &&
      groups[1].size() == 3) {
    const char grouping = seps[0];
    while (used < seps.size() && seps[used] == grouping && groups[used + 1].size() == 3) {
      out.int_digits.append(groups[used + 1]);
      ++used;
    }
  }
  if (used < seps.size()) {
    // The decimal separator; nothing may follow its digits but an exponent.
    if (used + 1 < seps.size()) return false;
    out.frac_digits.assign(groups[used + 1]);
  }
  return true;
}

// The plain form most cells hold, digits and at most one "." with digits after it that cannot
// be a thousands group: the text past its sign is already what from_chars reads.
struct Plain {
  const char* lead;  // past the sign
  const char* end;
  uint64_t digits;  // all of them as one integer, while there are at most 15
  size_t count;     // digits in all
  size_t scale;     // digits after the point
  bool negative;
};

bool scan_plain(std::string_view text, Plain& d) {
  const std::string_view t = trim_view(text);
  const char* p = t.data();
  const char* const end = p + t.size();
  d.negative = p < end && *p == '-';
  if (p < end && (*p == '+' || *p == '-')) ++p;
  const char* const lead = p;
  uint64_t n = 0;
  for (; p < end && is_digit(*p); ++p) n = n * 10 + static_cast<uint64_t>(*p - '0');
  const auto lead_digits = static_cast<size_t>(p - lead);
  if (lead_digits == 0) return false;
  size_t scale = 0;
  if (p < end) {
    if (*p != '.') return false;
    const char* const frac = ++p;
    for (; p < end && is_digit(*p); ++p) n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (p != end || p == frac) return false;
    scale = static_cast<size_t>(p - frac);
    if (lead_digits <= 3 && *lead != '0' && scale == 3) return false;  // 1.234 groups
  }
  d.lead = lead;
  d.end = end;
  d.digits = n;
  d.count = lead_digits + scale;
  d.scale = scale;
  return true;
}

// The plain form's value into out; anything else (or a value out of range) goes the scanner's
// way.
bool plain_decimal(std::string_view text, double& out) {
  Plain d;
  if (!scan_plain(text, d)) return false;
  double v = 0;
  if (d.count <= 15) {
    // Up to 15 digits are an exact integer and a power of ten up to 10^15 an exact double, so
    // one division gives the correctly rounded value, which is what from_chars gives; a
    // fraction of zeros ("2048.0") needs none.
    static constexpr double kTens[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    uint64_t n = d.digits;
    size_t scale = d.scale;
    while (scale > 0 && n % 10 == 0) {
      n /= 10;
      --scale;
    }
    v = scale == 0 ? static_cast<double>(n) : static_cast<double>(n) / kTens[scale];
  } else {
    const auto r = std::from_chars(d.lead, d.end, v);
    if (r.ec != std::errc() || r.ptr != d.end || !std::isfinite(v)) return false;
  }
  out = d.negative ? -v : v;
  return true;
}

std::string not_valid(std::string_view text, const char* what) {
  std::string s(1, '\'');
  s.append(text);
  s.append("' is not a valid ");
  s.append(what);
  s.append(" value");
  return s;
}

// Every other form, through the scanner. Apart from the plain form's path, which then needs no
// room for the scanner's strings.
[[gnu::noinline]] std::optional<double> scanned_float(std::string_view text, std::string* error) {
  Scanned s;
  if (!scan_number(text, true, s)) {
    if (error) *error = not_valid(text, "floating point");
    return std::nullopt;
  }
  std::string canon = s.int_digits.empty() ? "0" : s.int_digits;
  if (!s.frac_digits.empty()) canon += "." + s.frac_digits;
  canon += s.exponent;
  double v = 0;
  const auto r = std::from_chars(canon.data(), canon.data() + canon.size(), v);
  if (r.ec != std::errc() || r.ptr != canon.data() + canon.size() || !std::isfinite(v)) {
    if (error) *error = not_valid(text, "floating point");
    return std::nullopt;
  }
  return s.negative ? -v : v;
}

}  // namespace

std::optional<double> read_tsm_float(std::string_view text, std::string* error) {
  if (double v = 0; plain_decimal(text, v)) return v;
  return scanned_float(text, error);
}

bool read_plain_decimal(std::string_view text, uint64_t& digits, int& scale, bool& negative) {
  Plain d;
  if (!scan_plain(text, d) || d.count > 15) return false;
  digits = d.digits;
  scale = static_cast<int>(d.scale);
  negative = d.negative;
  return true;
}

bool read_tsm_float(std::string_view text, double& v) {
  if (plain_decimal(text, v)) return true;
  const std::optional<double> s = scanned_float(text, nullptr);
  if (s) v = *s;
  return s.has_value();
}

std::optional<int64_t> read_tsm_int(std::string_view text, std::string* error) {
  Scanned s;
  if (!scan_number(text, false, s)) {
    if (error) *error = not_valid(text, "integer");
    return std::nullopt;
  }
  std::string canon = s.negative ? "-" : "";
  canon += s.int_digits.empty() ? "0" : s.int_digits;
  int64_t v = 0;
  const auto r = std::from_chars(canon.data(), canon.data() + canon.size(), v);
  if (r.ec != std::errc() || r.ptr != canon.data() + canon.size()) {
    if (error) *error = not_valid(text, "integer");
    return std::nullopt;
  }
  return v;
}

int64_t mystrtoint(std::string_view text) {
  if (text.empty()) return 0;
  std::string error;
  if (auto v = read_tsm_int(text, &error)) return *v;
  trace("mystrtoint : " + error, true);
  return 0;
}

int64_t mystrtointsep(std::string_view text) {
  std::string plain;
  plain.reserve(text.size());
  for (char c : text) {
    if (c != '.' && c != ',' && c != '\'') plain += c;
  }
  const std::string_view t = trim_view(plain);
  int64_t v = 0;
  const char* first = t.data();
  const char* last = t.data() + t.size();
  if (first != last && *first == '+') ++first;
  const auto r = std::from_chars(first, last, v);
  if (!t.empty() && r.ec == std::errc() && r.ptr == last) return v;
  trace("mystrtoint : " + std::string(text));
  trace("mystrtoint : " + not_valid(plain, "integer"), true);
  return 0;
}

double mystrtofloat(std::string_view text) {
  std::string error;
  if (auto v = read_tsm_float(text, &error)) return *v;
  trace("Exception in mystrtofloat (" + std::string(text) + ") : " + error, true);
  return 0;
}

int64_t strtoMB(std::string_view text, std::string_view unit) {
  std::string error;
  double v = 0;
  if (auto r = read_tsm_float(text, &error)) {
    v = *r;
  } else {
    trace("strtoMB : " + std::string(text));
    trace("strtoMB : " + error, true);
  }
  switch (unit.empty() ? 'B' : unit[0]) {
    case 'B': v /= 1048576.0; break;
    case 'K': v /= 1024.0; break;
    case 'G': v *= 1024.0; break;
    case 'T': v *= 1048576.0; break;
    case 'P': v *= 1073741824.0; break;
    default: break;  // MB
  }
  v = std::trunc(v);
  constexpr double kMax = 9223372036854775807.0;
  if (v >= kMax) return std::numeric_limits<int64_t>::max();
  if (v <= -kMax) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace qorv::core
