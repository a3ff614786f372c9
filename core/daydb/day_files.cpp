// Number reading for values that clients send (periods, record numbers).
#include "core/daydb/day_files.h"

#include <charconv>

namespace qorv::core {

std::optional<int32_t> parse_int32(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  // from_chars reads a minus but no plus, so one plus is dropped here; in "+-5" it stays and the
  // parse fails instead of giving -5.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int32_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Overflow sets ec; trailing text, as in "12x", leaves p short of the end.
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

}  // namespace qorv::core
