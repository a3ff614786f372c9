// The attention check table `attrec`: 21 entries of 32 bytes (attrec47.dat), the older 24-byte
// layout (attrec.dat), the defaults and their repair.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/record_codec.h"
#include "platform/tdatetime.h"

namespace qorv::console {

constexpr int kAttChecks = 21;
constexpr size_t kAttEntrySize = 32;
constexpr size_t kAttTableSize = kAttChecks * kAttEntrySize;  // 672
constexpr size_t kAttOldEntrySize = 24;
constexpr size_t kAttOldTableSize = kAttChecks * kAttOldEntrySize;  // 504

struct tattrec {
  platform::TDateTime lastrun = 0;
  platform::TDateTime nextrun = 0;  // 0 when the check is off
  int32_t interval = 0;             // minutes; 0 or less: off
  int32_t threshold = 0;
  uint8_t mail = 0;
  std::array<uint8_t, 7> filler{};  // kept as read

  bool operator==(const tattrec&) const = default;
};

using attrec_table = std::array<tattrec, kAttChecks>;

// The table before any file or upload.
attrec_table default_attrec();

platform::RecordImage attrec_to_image(const attrec_table& t);
// A 672-byte image; missing bytes read as zero.
attrec_table attrec_from_image(const platform::RecordImage& img);
// The older layout: 21 entries of 24 bytes, mail flags 0.
attrec_table attrec_from_old_image(const platform::RecordImage& img);

// Check 8 with threshold 0 (a table older than the check) gets interval 20 and threshold 10;
// true when it changed.
bool repair_check8(attrec_table& t);

}  // namespace qorv::console
