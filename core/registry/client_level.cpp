// Client levels: parsed into their groups and compared group by group, so a longer last group
// never makes an older client look newer.
#include "core/registry/client_level.h"

#include <algorithm>
#include <limits>

namespace qorv::core {

// Splits a level text into four numbers and derives from it the traced number, the channel's
// number and the choice of option file. The functions that take text pass it through
// parse_client_level first and answer 0 or false when it is refused. Ordering relies on the groups
// alone.
std::optional<ClientLevel> parse_client_level(std::string_view text) {
  if (text.empty()) return std::nullopt;
  ClientLevel lv{0, 0, 0, 0};
  size_t group = 0;
  size_t digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      // Nine digits keep a group at 999999999 at most, far inside int64_t.
      if (++digits > 9) return std::nullopt;
      lv[group] = lv[group] * 10 + (c - '0');
    } else if (c == '.' && digits > 0 && group < 3) {
      ++group;
      digits = 0;
    } else {
      return std::nullopt;
    }
  }
  // Refuses a closing point, as in "8.1.", where the last group has no digits.
  if (digits == 0) return std::nullopt;
  return lv;
}

int32_t dsmadmcversint_of(std::string_view text) {
  if (!parse_client_level(text)) return 0;
  int64_t n = 0;
  constexpr int64_t kMax = std::numeric_limits<int32_t>::max();
  for (char c : text) {
    if (c == '.') continue;
    n = n * 10 + (c - '0');
    // Stopping inside the loop matters: a valid text can hold 36 digits, more than int64_t can
    // take.
    if (n > kMax) return static_cast<int32_t>(kMax);
  }
  return static_cast<int32_t>(n);
}

int compare_levels(const ClientLevel& a, const ClientLevel& b) {
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] < b[i]) return -1;
    if (a[i] > b[i]) return 1;
  }
  return 0;
}

bool level_uses_own_optfile(std::string_view text) {
  auto lv = parse_client_level(text);
  if (!lv) return false;
  const bool late7 = compare_levels(*lv, {7, 1, 8, 0}) >= 0 && compare_levels(*lv, {8, 0, 0, 0}) < 0;
  return late7 || compare_levels(*lv, {8, 1, 2, 0}) > 0;
}

int client_level_number(std::string_view text) {
  auto lv = parse_client_level(text);
  if (!lv) return 0;
  // This cap keeps the result at 2000000999 or less, which fits a 32-bit int.
  const int64_t major = std::min<int64_t>((*lv)[0], 2000000);
  return static_cast<int>(major * 1000 + std::min<int64_t>((*lv)[1], 9) * 100 +
                          std::min<int64_t>((*lv)[2], 9) * 10 + std::min<int64_t>((*lv)[3], 9));
}

}  // namespace qorv::core
