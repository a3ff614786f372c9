// Unit rules of the daily history run; the number readers are the shared TSM ones, so a cell
// the server prints with separators or a fraction reads as everywhere else in the collector.
#include "core/history/history_values.h"

#include <cmath>
#include <limits>

#include "core/text/tsm_numbers.h"

namespace qorv::core::history {

int64_t int_of(std::string_view cell) { return mystrtoint(cell); }

double float_of(std::string_view cell) { return cell.empty() ? 0.0 : mystrtofloat(cell); }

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
