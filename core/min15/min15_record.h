// The 15-minute sample store `tmin15rec` of one server: 14 days of quarter-hour samples in a
// ring, with its file image "min15.da3" (1,252,392 bytes, little-endian).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/record_codec.h"
#include "platform/tdatetime.h"

namespace qorv::core {

constexpr int kMin15Names = 101;     // name entries in the file
constexpr int kMin15Pools = 100;     // entries 0..99 take pools
constexpr size_t kMin15NameLen = 50;  // string[50]
constexpr int kMin15Samples = 1344;  // 14 days of quarter hours
constexpr int kSampleValues = 230;   // Integer elements 0..229; 230..231 hold the time

constexpr size_t kMin15SampleSize = 928;
constexpr size_t kMin15Size = 1252392;

namespace min15_off {
constexpr size_t names = 0;       // 101 x 51 bytes
constexpr size_t pad5151 = 5151;  // 1 byte
constexpr size_t nextfree = 5152;
constexpr size_t pad5156 = 5156;  // 4 bytes
constexpr size_t samples = 5160;  // 1,344 x 928 bytes
constexpr size_t sample_time = 920;  // within a sample: elements 230..231
constexpr size_t name(int e) { return names + 51 * static_cast<size_t>(e); }
constexpr size_t sample(int i) { return samples + kMin15SampleSize * static_cast<size_t>(i); }
}  // namespace min15_off

// Elements of a sample.
constexpr int kElSessions = 0;  // node sessions
constexpr int kElLog = 1;       // recovery-log use, percent
constexpr int kElArchLog = 2;   // archive-log file-system use, percent
constexpr int kElMigr = 28;     // + entry: percent migratable of that pool
constexpr int kElUtil = 129;    // + entry: percent utilized of that pool

struct min15sample {
  std::array<int32_t, kSampleValues> v{};
  platform::TDateTime time = 0;  // 0 when older than 14 days or never taken
  bool operator==(const min15sample&) const = default;
};

struct tmin15rec {
  std::array<std::string, kMin15Names> names{};  // empty when free
  uint8_t pad5151 = 0;                           // kept as read
  int32_t nextfree = 0;                          // ring slot of the next sample
  std::array<uint8_t, 4> pad5156{};              // kept as read
  std::vector<min15sample> samples = std::vector<min15sample>(kMin15Samples);

  platform::RecordImage to_image() const;
  // Reads an image (a shorter one fills the start, the rest reads as zero). The image is
  // outside input: a name length beyond its field is cut, a `nextfree` outside the ring is
  // replaced by the slot after the newest sample (0 when there is none), and a time that is
  // no finite number reads as 0. Each repair adds a line to *problems.
  static tmin15rec from_image(const platform::RecordImage& img, std::vector<std::string>* problems = nullptr);

  bool operator==(const tmin15rec&) const = default;
};

}  // namespace qorv::core
