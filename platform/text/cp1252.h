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
char upper1252_char(char c);
std::string lower1252(std::string_view s);
bool same_text(std::string_view a, std::string_view b);  // equal without regard to case

}  // namespace qorv::platform
