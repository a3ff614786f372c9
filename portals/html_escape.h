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

// The first k bytes of x (lowest first, the others 0) escaped at p: the plain bytes go at once,
// shifted past each changed one's form, and the word is read only once.
inline char* put_word(char* p, uint64_t x, size_t k) {
  uint64_t special = special_bytes(x);
  size_t at = 0;  // bytes of x written
  while (special != 0) {
    store8(p, x >> (8 * at));
    const auto i = static_cast<size_t>(__builtin_ctzll(special) >> 3);
    p += i - at;
    const auto b = static_cast<unsigned char>(x >> (8 * i));
    std::memcpy(p, kEscapes.text[b], 8);
    p += kEscapes.len[b];
    at = i + 1;
    special &= special - 1;
  }
  if (at < k) {
    store8(p, x >> (8 * at));
    p += k - at;
  }
  return p;
}

}  // namespace html_escape_detail

// The escaped text written at p, which has html_escaped_room(text.size()) bytes of room;
// returns where it ends. Eight bytes at a time, the last ones as the end of the last eight.
inline char* write_html_escaped(char* p, std::string_view text1252) {
  using namespace html_escape_detail;
  const char* s = text1252.data();
  const size_t n = text1252.size();
  if (n < 8) {
    uint64_t x = 0;
    if (n >= 4) {
      // The first four and the last four, which overlap.
      uint32_t head, tail;
      std::memcpy(&head, s, 4);
      std::memcpy(&tail, s + n - 4, 4);
      if constexpr (std::endian::native == std::endian::big) {
        head = __builtin_bswap32(head);
        tail = __builtin_bswap32(tail);
      }
      x = head | ((uint64_t{tail} >> (8 * (8 - n))) << 32);
    } else if (n > 0) {
      // The first, the middle and the last byte, which are the same for shorter texts.
      auto byte = [&](size_t i) { return uint64_t{static_cast<unsigned char>(s[i])} << (8 * i); };
      x = byte(0) | byte(n / 2) | byte(n - 1);
    }
    return put_word(p, x, n);
  }
  const char* const end = s + n;
  for (; end - s >= 8; s += 8) p = put_word(p, load8(s), 8);
  if (const auto left = static_cast<size_t>(end - s); left > 0) p = put_word(p, load8(end - 8) >> (8 * (8 - left)), left);
  return p;
}

}  // namespace qorv::portals
