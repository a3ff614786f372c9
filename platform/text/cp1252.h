// Windows-1252 text helpers: the collector's internal 8-bit text is Windows-1252 bytes;
// the locale's encoding at the edges is UTF-8.
#pragma once
#include <string>
#include <string_view>

namespace qorv::platform {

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
std::string lower1252(std::string_view s);
bool same_text(std::string_view a, std::string_view b);  // equal without regard to case

}  // namespace qorv::platform
