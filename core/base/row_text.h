// The row text format: each cell ends with delimit (#7), each row with rowdelimit (#6).
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>

namespace qorv::core {

constexpr char delimit = '\x07';
constexpr char rowdelimit = '\x06';

// The delimit bytes of the eight bytes at p as the high bit of each (bit 8k+7 for byte k, in
// memory order), exactly: no carry crosses from one byte into the next. Scanning a row eight
// bytes at a time finds its short cells faster than a search per cell.
inline uint64_t delimit_bits(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t y = x ^ 0x0707070707070707ull;  // a delimit byte becomes 0
  return ~(((y & kLow7) + kLow7) | y | kLow7);
}

}  // namespace qorv::core
