// Windows-1252 text helpers: the collector's internal 8-bit text is Windows-1252 bytes;
// the locale's encoding at the edges is UTF-8.
#pragma once
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace qorv::platform {

namespace cp1252_detail {
// Code points of 0x80-0x9F; the five bytes Windows-1252 leaves undefined keep their C1 value.
inline constexpr char32_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};
}  // namespace cp1252_detail

// The UTF-8 form of one Windows-1252 byte, 1 to 3 bytes at out; returns how many. (0xA0-0xFF
// are the Latin-1 code points themselves.)
constexpr size_t cp1252_byte_to_utf8(unsigned char b, char* out) {
  const char32_t cp = b >= 0x80 && b < 0xA0 ? cp1252_detail::kHigh[b - 0x80] : b;
  if (cp < 0x80) {
    out[0] = static_cast<char>(cp);
    return 1;
  }
  if (cp < 0x800) {
    out[0] = static_cast<char>(0xC0 | (cp >> 6));
    out[1] = static_cast<char>(0x80 | (cp & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (cp >> 12));
  out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (cp & 0x3F));
  return 3;
}

// Every byte maps (the five undefined bytes 0x81 0x8D 0x8F 0x90 0x9D map to U+0081...).
std::string cp1252_to_utf8(std::string_view s);
// Characters without a Windows-1252 form become '?'; malformed UTF-8 bytes are taken as
// Windows-1252 bytes themselves, so nothing is lost from odd client output.
std::string utf8_to_cp1252(std::string_view s);
// Upper and lower case of Windows-1252 text (ASCII and the Latin-1 letters).
std::string upper1252(std::string_view s);
// One character, inline for loops over keys.
inline char upper1252_char(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  if (c < 0x80) return ch;
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char>(c - 32);  // à..þ but ÷
  switch (c) {
    case 0x9A: return static_cast<char>(0x8A);  // š
    case 0x9C: return static_cast<char>(0x8C);  // œ
    case 0x9E: return static_cast<char>(0x8E);  // ž
    case 0xFF: return static_cast<char>(0x9F);  // ÿ
    default: return ch;
  }
}
// upper1252_char of every byte, by table: for loops over many texts (a collection day's keys).
const std::array<char, 256>& upper1252_table();
std::string lower1252(std::string_view s);
bool same_text(std::string_view a, std::string_view b);  // equal without regard to case

}  // namespace qorv::platform
