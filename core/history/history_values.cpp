// Unit rules of the daily history run; the number readers are the shared TSM ones, so a cell
// the server prints with separators or a fraction reads as everywhere else in the collector.
#include "core/history/history_values.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "core/text/tsm_numbers.h"

namespace qorv::core::history {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The form the server prints nearly every number in: digits, and at most one "." with digits
// after it. Such a cell is read here as the shared reader reads it (which makes a string of its
// digits first): a "." after one to three digits not led by 0, with three after it, groups
// thousands; any other "." starts the fraction. Everything else goes to the shared reader,
// which also reports what it cannot read.
struct Plain {
  bool negative = false;
  std::string_view whole, fraction;
  bool grouped() const { return whole.size() <= 3 && whole[0] != '0' && fraction.size() == 3; }
};

std::optional<Plain> plain_number(std::string_view cell) {
  Plain p;
  size_t i = 0;
  if (!cell.empty() && cell[0] == '-') {
    p.negative = true;
    ++i;
  }
  const size_t w = i;
  while (i < cell.size() && is_digit(cell[i])) ++i;
  p.whole = cell.substr(w, i - w);
  if (p.whole.empty() || p.whole.size() > 18) return std::nullopt;
  if (i == cell.size()) return p;
  if (cell[i] != '.') return std::nullopt;
  const size_t f = ++i;
  while (i < cell.size() && is_digit(cell[i])) ++i;
  p.fraction = cell.substr(f, i - f);
  if (p.fraction.empty() || i != cell.size()) return std::nullopt;
  return p;
}

int64_t digits_of(std::string_view d) {
  int64_t v = 0;
  for (const char c : d) v = v * 10 + (c - '0');
  return v;
}

}  // namespace

int64_t int_of(std::string_view cell) {
  if (const std::optional<Plain> p = plain_number(cell)) {
    int64_t v = digits_of(p->whole);
    if (p->grouped()) v = v * 1000 + digits_of(p->fraction);
    return p->negative ? -v : v;
  }
  return mystrtoint(cell);
}

double float_of(std::string_view cell) {
  if (cell.empty()) return 0.0;
  if (const std::optional<Plain> p = plain_number(cell); p && !p->grouped()) {
    double v = 0;
    const auto r = std::from_chars(cell.data(), cell.data() + cell.size(), v);
    if (r.ec == std::errc() && r.ptr == cell.data() + cell.size() && std::isfinite(v)) return v;
  }
  return mystrtofloat(cell);
}

int64_t gb_of_mb(std::string_view cell) { return int_of(cell) / 1024; }

int64_t mb_of_bytes(std::string_view cell) { return int_of(cell) / 1048576; }

int64_t minutes_of(std::string_view minute_sum, std::string_view hour_sum) {
  return int_of(minute_sum) + 60 * int_of(hour_sum);
}

int64_t trunc_of(double value) {
  if (std::isnan(value)) return 0;
  // 2^63 is exact in a double; anything at or beyond it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  if (value >= kLimit) return std::numeric_limits<int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

int32_t low32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value) & 0xFFFFFFFFu));
}

int asked_level(int tsmvers) {
  if (tsmvers < 300) return 300;
  if (tsmvers >= 1000) return 990;
  return tsmvers;
}

}  // namespace qorv::core::history
