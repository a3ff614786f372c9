// Little-endian field codec for the binary records: ShortString, Boolean, Integer, TDateTime.
// Records are described once by offsets and read and written field by field; never memcpy a struct.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

// A fixed-size byte image of a record. Reads past the end give zeroes / empty strings,
// so a short file loads "as far as it goes"; writes past the end are ignored.
class RecordImage {
 public:
  RecordImage() = default;
  explicit RecordImage(size_t size) : bytes_(size, 0) {}
  RecordImage(const void* data, size_t size)
      : bytes_(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size) {}

  size_t size() const { return bytes_.size(); }
  const uint8_t* data() const { return bytes_.data(); }
  uint8_t* data() { return bytes_.data(); }
  std::string str() const { return std::string(bytes_.begin(), bytes_.end()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }
  void resize(size_t n) { bytes_.resize(n, 0); }

  // string[n]: length byte + n characters, tail zeroed. A stored length above n is cut to n.
  std::string get_short(size_t off, size_t maxlen) const;
  void put_short(size_t off, size_t maxlen, std::string_view s);
  // Zero-terminated fixed array of n bytes (the last byte always 0 when written).
  std::string get_zstr(size_t off, size_t n) const;
  void put_zstr(size_t off, size_t n, std::string_view s);

  bool get_bool(size_t off) const { return get_u8(off) != 0; }
  void put_bool(size_t off, bool v) { put_u8(off, v ? 1 : 0); }
  uint8_t get_u8(size_t off) const { return off < bytes_.size() ? bytes_[off] : 0; }
  void put_u8(size_t off, uint8_t v) {
    if (off < bytes_.size()) bytes_[off] = v;
  }
  int32_t get_i32(size_t off) const;
  void put_i32(size_t off, int32_t v);
  uint32_t get_u32(size_t off) const { return static_cast<uint32_t>(get_i32(off)); }
  void put_u32(size_t off, uint32_t v) { put_i32(off, static_cast<int32_t>(v)); }
  int64_t get_i64(size_t off) const;
  void put_i64(size_t off, int64_t v);
  double get_f64(size_t off) const;
  void put_f64(size_t off, double v);

  void put_bytes(size_t off, std::string_view b);
  std::string get_bytes(size_t off, size_t n) const;
  void fill(size_t off, size_t n, uint8_t v);

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace qorv::platform
