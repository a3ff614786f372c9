// A reader of "qorv_data.da4" for the database command tests, by the layout's byte offsets
// (header 5,856 bytes: numdb, nextfree, version, dates; records of 3,376 bytes: inuse, key
// string[150], lastuse, 730 values), independent of the database code.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qorv::core::testenv {

// Decodes the raw bytes of a day file into plain structs for the tests to compare. read_day_file
// reads header and records through le_i32 and le_f64, and find then looks a key up. Check ok
// first, since a short file gives a partly filled result.
struct DiskDayRecord {
  bool inuse = false;
  std::string key;
  std::vector<int32_t> values;  // 730
};

struct DiskDayFile {
  bool ok = false;
  int32_t numdb = 0, nextfree = 0;
  std::vector<double> dates;  // 730
  std::vector<DiskDayRecord> records;

  // The pointer leads into records, so it is valid only as long as this object lives.
  const DiskDayRecord* find(const std::string& key) const {
    for (const auto& r : records)
      if (r.inuse && r.key == key) return &r;
    return nullptr;
  }
};

inline int32_t le_i32(const std::string& b, size_t at) {
  uint32_t v = 0;
  // Built from the highest byte down: 6E 01 00 00 gives 366 on a host of either byte order.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}

inline double le_f64(const std::string& b, size_t at) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

inline DiskDayFile read_day_file(const std::string& bytes) {
  DiskDayFile f;
  constexpr size_t kHead = 5856, kRec = 3376;
  if (bytes.size() < kHead) return f;
  f.numdb = le_i32(bytes, 0);
  f.nextfree = le_i32(bytes, 4);
  // 16 + 8 * 730 = 5856, so the dates end where the records begin.
  for (size_t i = 0; i < 730; ++i) f.dates.push_back(le_f64(bytes, 16 + 8 * i));
  // The sign is tested first, because a negative count would turn huge as size_t.
  if (f.numdb < 0 || bytes.size() < kHead + kRec * static_cast<size_t>(f.numdb)) return f;
  for (int32_t n = 0; n < f.numdb; ++n) {
    const size_t at = kHead + kRec * static_cast<size_t>(n);
    DiskDayRecord r;
    r.inuse = bytes[at] != 0;
    const size_t len = static_cast<uint8_t>(bytes[at + 1]);
    r.key = bytes.substr(at + 2, len);
    for (size_t i = 0; i < 730; ++i) r.values.push_back(le_i32(bytes, at + 160 + 4 * i));
    f.records.push_back(std::move(r));
  }
  f.ok = true;
  return f;
}

}  // namespace qorv::core::testenv
