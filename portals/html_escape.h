// Text from data as HTML: internal Windows-1252 converted to UTF-8 and & < > " ' as entities,
// in one pass. The writer is inline for pages that escape many small cells.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/text/cp1252.h"

namespace qorv::portals {

std::string html_escape(std::string_view text1252);
// The same appended to `out`, with no text in between.
void append_html_escaped(std::string& out, std::string_view text1252);

// The room write_html_escaped needs for a text of n bytes: an entity or a UTF-8 form takes at
// most 6 bytes, and the writer may store up to 8 bytes past its end.
constexpr size_t html_escaped_room(size_t n) { return 6 * n + 8; }

namespace html_escape_detail {

// What each byte becomes: most stand for themselves (plain); the five that HTML reserves become
// entities and the upper half its UTF-8 form. Each entry is 8 bytes, stored whole.
struct EscapeTable {
  bool plain[256] = {};
  uint8_t len[256] = {};
  char text[256][8] = {};
  constexpr EscapeTable() {
    for (int b = 0; b < 256; ++b) {
      std::string_view entity;
      switch (b) {
        case '&': entity = "&amp;"; break;
        case '<': entity = "&lt;"; break;
        case '>': entity = "&gt;"; break;
        case '"': entity = "&quot;"; break;
        case '\'': entity = "&#39;"; break;
        default: break;
      }
      if (entity.empty()) {
        len[b] = static_cast<uint8_t>(platform::cp1252_byte_to_utf8(static_cast<unsigned char>(b), text[b]));
      } else {
        len[b] = static_cast<uint8_t>(entity.size());
        for (size_t i = 0; i < entity.size(); ++i) text[b][i] = entity[i];
      }
      plain[b] = len[b] == 1 && text[b][0] == static_cast<char>(b);
    }
  }
};

inline constexpr EscapeTable kEscapes;

// The high bit of each of eight bytes that escaping may change: the upper half, " & ' (0x22 to
// 0x27) and < > (0x3C to 0x3E). The ranges take # $ % = too, which the table leaves as they are;
// they only cost the byte-by-byte path. Each byte's test is exact: a byte between m and n
// exclusive, for bytes below 0x80 (no borrow or carry crosses a byte), after the usual bit
// trick.
constexpr uint64_t special_bytes(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  constexpr uint64_t kHigh = kOnes * 0x80;
  const uint64_t low = x & (kOnes * 0x7F);
  auto between = [&](uint64_t m, uint64_t n) { return (kOnes * (127 + n) - low) & ~x & (low + kOnes * (127 - m)) & kHigh; };
  return (x & kHigh) | between(0x21, 0x28) | between(0x3B, 0x3F);
}

// Eight bytes as a number whose lowest byte is the first, and back.
inline uint64_t load8(const char* s) {
  uint64_t x;
  std::memcpy(&x, s, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  return x;
}
inline void store8(char* p, uint64_t x) {
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  std::memcpy(p, &x, 8);
}

inline char* put_bytes(char* p, const char* s, const char* end) {
  for (; s < end; ++s) {
    const auto b = static_cast<unsigned char>(*s);
    if (kEscapes.plain[b]) {
      *p++ = static_cast<char>(b);
    } else {
      std::memcpy(p, kEscapes.text[b], 8);
      p += kEscapes.len[b];
    }
  }
  return p;
}

}  // namespace html_escape_detail

// The escaped text written at p, which has html_escaped_room(text.size()) bytes of room;
// returns where it ends.
inline char* write_html_escaped(char* p, std::string_view text1252) {
  using namespace html_escape_detail;
  const char* s = text1252.data();
  const char* const end = s + text1252.size();
  const size_t n = text1252.size();
  if (n < 8) {
    if (n < 4) return put_bytes(p, s, end);
    // Four to seven bytes as their first four and their last four.
    uint32_t head, tail;
    std::memcpy(&head, s, 4);
    std::memcpy(&tail, end - 4, 4);
    if (special_bytes(head | (uint64_t{tail} << 32)) != 0) return put_bytes(p, s, end);
    std::memcpy(p, &head, 4);
    std::memcpy(p + n - 4, &tail, 4);
    return p + n;
  }
  // Eight bytes at a time (the last ones as the end of the last eight): the plain bytes before
  // the first one to change are stored at once, then that one's form.
  while (s < end) {
    const auto left = static_cast<size_t>(end - s);
    const uint64_t x = left >= 8 ? load8(s) : load8(end - 8) >> (8 * (8 - left));
    const uint64_t special = special_bytes(x);
    store8(p, x);  // the room takes the bytes past those kept
    if (special == 0) {
      const size_t k = left < 8 ? left : 8;
      p += k;
      s += k;
      continue;
    }
    const auto plain = static_cast<size_t>(__builtin_ctzll(special) >> 3);
    p += plain;
    s += plain;
    const auto b = static_cast<unsigned char>(*s++);
    std::memcpy(p, kEscapes.text[b], 8);
    p += kEscapes.len[b];
  }
  return p;
}

}  // namespace qorv::portals
