// Little-endian Integer arrays inside a record image: the day series of the database hold 730 or
// 73 of them, so they are read and written in one bounds check rather than one call per value.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/record_codec.h"

namespace qorv::core {

// n Integers from p, and n Integers to p (the raw bytes of a record).
inline void get_i32s(const uint8_t* p, int32_t* out, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, p, n * 4);
  } else {
    for (size_t i = 0; i < n; ++i, p += 4)
      out[i] = static_cast<int32_t>(static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                                    (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24));
  }
}

inline void put_i32s(uint8_t* p, const int32_t* in, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, in, n * 4);
  } else {
    for (size_t i = 0; i < n; ++i, p += 4) {
      const auto u = static_cast<uint32_t>(in[i]);
      p[0] = static_cast<uint8_t>(u);
      p[1] = static_cast<uint8_t>(u >> 8);
      p[2] = static_cast<uint8_t>(u >> 16);
      p[3] = static_cast<uint8_t>(u >> 24);
    }
  }
}

// Reads n Integers from byte offset off; values past the image's end read as 0.
inline void get_i32_array(const platform::RecordImage& img, size_t off, int32_t* out, size_t n) {
  const size_t size = img.size();
  const size_t whole = off >= size ? 0 : std::min(n, (size - off) / 4);
  if (whole > 0) get_i32s(img.data() + off, out, whole);
  for (size_t i = whole; i < n; ++i) out[i] = 0;
}

// Writes n Integers at byte offset off; values that would pass the image's end are dropped.
inline void put_i32_array(platform::RecordImage& img, size_t off, const int32_t* in, size_t n) {
  const size_t size = img.size();
  const size_t whole = off >= size ? 0 : std::min(n, (size - off) / 4);
  if (whole > 0) put_i32s(img.data() + off, in, whole);
}

inline void put_f64_le(uint8_t* p, double v) {
  uint64_t u = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i, u >>= 8) p[i] = static_cast<uint8_t>(u);
}

}  // namespace qorv::core
