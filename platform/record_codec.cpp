/*
 * Turns fields of a byte image into strings and numbers and back, at offsets the caller gives. All
 * access goes through put_bytes, get_bytes, fill and the header's get_u8 and put_u8, which check
 * against the size of bytes_, so a field partly outside is handled as far as it lies inside.
 * Numbers are put together by shifts, lowest byte first, whatever the machine's own byte order.
 */
#include "platform/record_codec.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace qorv::platform {

std::string RecordImage::get_short(size_t off, size_t maxlen) const {
  size_t len = std::min<size_t>(get_u8(off), maxlen);
  return get_bytes(off + 1, len);
}

void RecordImage::put_short(size_t off, size_t maxlen, std::string_view s) {
  size_t len = std::min(s.size(), maxlen);
  put_u8(off, static_cast<uint8_t>(len));
  // The whole field is cleared first, so no rest of a longer earlier value stays behind the new
  // one.
  fill(off + 1, maxlen, 0);
  put_bytes(off + 1, s.substr(0, len));
}

std::string RecordImage::get_zstr(size_t off, size_t n) const {
  std::string s = get_bytes(off, n);
  auto z = s.find('\0');
  if (z != std::string::npos) s.resize(z);
  return s;
}

void RecordImage::put_zstr(size_t off, size_t n, std::string_view s) {
  if (n == 0) return;
  fill(off, n, 0);
  // At most n - 1 bytes are copied: "abcdef" in a field of 4 is stored as "abc" and a zero.
  put_bytes(off, s.substr(0, std::min(s.size(), n - 1)));
}

int32_t RecordImage::get_i32(size_t off) const {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | get_u8(off + i);
  return static_cast<int32_t>(v);
}

void RecordImage::put_i32(size_t off, int32_t v) {
  auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) put_u8(off + i, static_cast<uint8_t>(u >> (8 * i)));
}

int64_t RecordImage::get_i64(size_t off) const {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | get_u8(off + i);
  return static_cast<int64_t>(v);
}

void RecordImage::put_i64(size_t off, int64_t v) {
  auto u = static_cast<uint64_t>(v);
  for (int i = 0; i < 8; ++i) put_u8(off + i, static_cast<uint8_t>(u >> (8 * i)));
}

double RecordImage::get_f64(size_t off) const {
  return std::bit_cast<double>(static_cast<uint64_t>(get_i64(off)));
}

void RecordImage::put_f64(size_t off, double v) {
  put_i64(off, static_cast<int64_t>(std::bit_cast<uint64_t>(v)));
}

void RecordImage::put_bytes(size_t off, std::string_view b) {
  if (off >= bytes_.size()) return;
  // off is below the size here, so the subtraction cannot wrap, whereas off + b.size() could
  // overflow.
  size_t n = std::min(b.size(), bytes_.size() - off);
  std::memcpy(bytes_.data() + off, b.data(), n);
}

std::string RecordImage::get_bytes(size_t off, size_t n) const {
  if (off >= bytes_.size()) return {};
  n = std::min(n, bytes_.size() - off);
  return std::string(reinterpret_cast<const char*>(bytes_.data() + off), n);
}

void RecordImage::fill(size_t off, size_t n, uint8_t v) {
  if (off >= bytes_.size()) return;
  n = std::min(n, bytes_.size() - off);
  std::memset(bytes_.data() + off, v, n);
}

}  // namespace qorv::platform
