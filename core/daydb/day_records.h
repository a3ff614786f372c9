// The records of the day-series database file: its header, the per-key record (and the older
// version-1 record read on conversion only), and the full series handed to reports and clients.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/record_codec.h"
#include "platform/tdatetime.h"

namespace qorv::core {

constexpr int kDaySlots = 730;  // ring of daily values
constexpr int kMeanSlots = 73;  // ten-day means, [72] the newest
constexpr int kNewFileNextFree = 365;
constexpr int kDbVersion = 4;
constexpr size_t kKeyMax = 150;  // key of a version 3/4 record
constexpr size_t kKey1Max = 70;  // key of a version-1 record

constexpr size_t kInfraSize = 5856;
constexpr size_t kRecSize = 3376;
constexpr size_t kRec1Size = 3296;
constexpr size_t kTrec730Size = 8768;

constexpr const char* kEmptyKey = "qorv_empty";

using tdates730 = std::array<platform::TDateTime, kDaySlots>;
using tdata730 = std::array<int32_t, kDaySlots>;
using tavgdat730 = std::array<int32_t, kMeanSlots>;

// Header at offset 0 of the file.
struct tdbinfra {
  int32_t numdb = 0;                    // records in the file, used and free
  int32_t nextfree = kNewFileNextFree;  // ring slot of the next collection day (during one: being filled)
  int32_t version = kDbVersion;
  uint32_t reserved = 0;  // alignment, kept as found
  tdates730 dates{};      // the day each slot holds, 0 when never used
};

// One key's record.
struct tdbrec {
  bool inuse = false;
  std::string key;                  // at most 150 characters
  platform::TDateTime lastuse = 0;  // midnight of the last add
  tdata730 datrec{};
  tavgdat730 avgrec{};
  uint32_t reserved = 0;  // alignment, kept as found
};

// The full series of one key.
struct trec730 {
  int32_t nextfree = 0;
  uint32_t reserved = 0;
  tdates730 dt{};
  tdata730 dat{};
};

// Byte offset of record i in a version 3/4 file (64-bit).
constexpr int64_t record_offset(int64_t i) {
  return static_cast<int64_t>(kInfraSize) + static_cast<int64_t>(kRecSize) * i;
}
constexpr int64_t record1_offset(int64_t i) {
  return static_cast<int64_t>(kInfraSize) + static_cast<int64_t>(kRec1Size) * i;
}

platform::RecordImage encode_infra(const tdbinfra& h);
tdbinfra decode_infra(const platform::RecordImage& img);  // image of at least kInfraSize bytes
platform::RecordImage encode_rec(const tdbrec& r);
// Decodes the record at byte offset base of img (a chunk may hold several records).
tdbrec decode_rec(const platform::RecordImage& img, size_t base = 0);
// Only the fields the key list needs.
void decode_rec_key(const platform::RecordImage& img, size_t base, bool& inuse, std::string& key);
// Only the 730 values of the record at byte offset base.
void decode_rec_values(const platform::RecordImage& img, size_t base, tdata730& out);
tdbrec decode_rec1(const platform::RecordImage& img, size_t base = 0);
platform::RecordImage encode_trec730(const trec730& t);
trec730 decode_trec730(const platform::RecordImage& img);

// Ring arithmetic.
constexpr int slot_before(int s) { return s == 0 ? kDaySlots - 1 : s - 1; }
constexpr int slot_after(int s) { return s == kDaySlots - 1 ? 0 : s + 1; }

}  // namespace qorv::core
