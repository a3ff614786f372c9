// Windows-1252 <-> UTF-8 conversion and Windows-1252 case mapping.
#include "platform/text/cp1252.h"

#include <cstdint>

namespace qorv::platform {

namespace {

// -1 when the code point has no Windows-1252 form.
int from_code_point(char32_t cp) {
  // These code points equal their byte values. U+0080 to U+009F must go through the table instead:
  // U+0081 finds its own entry, but U+0080 finds none, as byte 0x80 is the euro sign.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int i = 0; i < 32; ++i)
    if (cp1252_detail::kHigh[i] == cp) return 0x80 + i;
  return -1;
}

// Decodes one well-formed UTF-8 sequence at s[i]; 0 when it is malformed (overlong forms,
// surrogates and values beyond U+10FFFF included).
size_t get_utf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  size_t len;
  char32_t min;
  // Lead bytes 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the refusal
  // below.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < len) return 0;
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  // The minimum catches longer overlong forms: E0 80 80 decodes to 0, below 0x800, and is refused.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

unsigned char upper_byte(unsigned char c) { return static_cast<unsigned char>(upper1252_char(static_cast<char>(c))); }

unsigned char lower_byte(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  // 0xDF (ß) lies outside the range because it has no upper form in this character set.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;  // À..Þ but ×
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

}  // namespace

std::string cp1252_to_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8);
  char u[3];
  // The buffer of three bytes is enough, since no code point in the table lies above U+FFFF.
  for (char c : s) out.append(u, cp1252_byte_to_utf8(static_cast<unsigned char>(c), u));
  return out;
}

std::string utf8_to_cp1252(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    char32_t cp;
    size_t len = get_utf8(s, i, cp);
    if (len == 0) {
      // Only one byte is consumed, so decoding starts afresh at the next one. C3 A4 E4 becomes E4
      // from the first two bytes, then the stray E4 is kept as it is.
      out += static_cast<char>(b);  // not UTF-8: keep the byte as Windows-1252
      ++i;
      continue;
    }
    int mapped = from_code_point(cp);
    out += mapped < 0 ? '?' : static_cast<char>(mapped);
    i += len;
  }
  return out;
}

std::string upper1252(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(upper_byte(static_cast<unsigned char>(c)));
  return out;
}

const std::array<char, 256>& upper1252_table() {
  // Built on first use; the language makes initialisation of a local static safe between threads,
  // and the table is constant afterwards.
  static const std::array<char, 256> t = [] {
    std::array<char, 256> u{};
    for (int c = 0; c < 256; ++c) u[static_cast<size_t>(c)] = upper1252_char(static_cast<char>(c));
    return u;
  }();
  return t;
}

std::string lower1252(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(lower_byte(static_cast<unsigned char>(c)));
  return out;
}

bool same_text(std::string_view a, std::string_view b) {
  // Case mapping turns one byte into one byte, so texts of different lengths can't be equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper_byte(static_cast<unsigned char>(a[i])) != upper_byte(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace qorv::platform
