// Little-endian Integer and TDateTime arrays inside a record image: the day series of the
// database hold 730 or 73 of them, so they are read and written in one bounds check rather than
// one call per value.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "platform/record_codec.h"

namespace qorv::core {

// n little-endian values of T (an Integer or a TDateTime) from p, the raw bytes of a record.
template <typename T>
inline void get_le_values(const uint8_t* p, T* out, size_t n) {
  using Bits = std::conditional_t<sizeof(T) == 8, uint64_t, uint32_t>;
  static_assert(sizeof(T) == sizeof(Bits));
  if constexpr (std::endian::native == std::endian::little) {
    if (n > 0) std::memcpy(out, p, n * sizeof(T));
  } else {
    for (size_t i = 0; i < n; ++i, p += sizeof(T)) {
      Bits u = 0;
      for (size_t b = sizeof(T); b-- > 0;) u = static_cast<Bits>(u << 8) | p[b];
      out[i] = std::bit_cast<T>(u);
    }
  }
}

inline void get_i32s(const uint8_t* p, int32_t* out, size_t n) { get_le_values(p, out, n); }

// n Integers to p.
inline void put_i32s(uint8_t* p, const int32_t* in, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    if (n > 0) std::memcpy(p, in, n * 4);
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

// How many values of `width` bytes from byte offset off lie whole inside the image, at most n.
inline size_t whole_values(const platform::RecordImage& img, size_t off, size_t n, size_t width) {
  return off >= img.size() ? 0 : std::min(n, (img.size() - off) / width);
}

// Reads n values of T from byte offset off; values past the image's end read as 0.
template <typename T>
inline void get_le_array(const platform::RecordImage& img, size_t off, T* out, size_t n) {
  const size_t whole = whole_values(img, off, n, sizeof(T));
  if (whole > 0) get_le_values(img.data() + off, out, whole);
  for (size_t i = whole; i < n; ++i) out[i] = 0;
}

inline void get_i32_array(const platform::RecordImage& img, size_t off, int32_t* out, size_t n) {
  get_le_array(img, off, out, n);
}
inline void get_f64_array(const platform::RecordImage& img, size_t off, double* out, size_t n) {
  get_le_array(img, off, out, n);
}

// Writes n Integers at byte offset off; values that would pass the image's end are dropped.
inline void put_i32_array(platform::RecordImage& img, size_t off, const int32_t* in, size_t n) {
  const size_t whole = whole_values(img, off, n, 4);
  if (whole > 0) put_i32s(img.data() + off, in, whole);
}

inline void put_f64_le(uint8_t* p, double v) {
  uint64_t u = std::bit_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i, u >>= 8) p[i] = static_cast<uint8_t>(u);
}

}  // namespace qorv::core
