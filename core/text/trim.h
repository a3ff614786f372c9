// Trimming as the collector's texts need it: every control character and the blank count as
// white space at the ends, as in Delphi's Trim.
#pragma once
#include <string>
#include <string_view>

namespace qorv::core {

inline bool is_trim_char(char c) { return static_cast<unsigned char>(c) <= ' '; }

inline std::string_view trim_left_view(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && is_trim_char(s[i])) ++i;
  return s.substr(i);
}

inline std::string_view trim_right_view(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && is_trim_char(s[n - 1])) --n;
  return s.substr(0, n);
}

inline std::string_view trim_view(std::string_view s) { return trim_right_view(trim_left_view(s)); }

inline std::string trim(std::string_view s) { return std::string(trim_view(s)); }
inline std::string trim_left(std::string_view s) { return std::string(trim_left_view(s)); }
inline std::string trim_right(std::string_view s) { return std::string(trim_right_view(s)); }

}  // namespace qorv::core
