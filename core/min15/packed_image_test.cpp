// The packed image gives back the very bytes it was made from, for images of every shape: random
// mixes of zero and other words (zero bytes inside a word too), sizes that are no multiple of a
// word, all zero, none zero, and a sample store as the collection fills it.
#include "core/min15/packed_image.h"

#include <random>

#include <gtest/gtest.h>

#include "core/min15/min15_record.h"

namespace qorv::core {
namespace {

platform::RecordImage random_image(std::mt19937& rng, size_t size, int zero_percent) {
  platform::RecordImage img(size);
  std::uniform_int_distribution<int> pct(0, 99), byte(0, 255), run(1, 40);
  for (size_t at = 0; at < size;) {
    const bool zero = pct(rng) < zero_percent;
    for (int n = run(rng); n > 0 && at < size; --n, ++at)
      img.data()[at] = zero || pct(rng) < 30 ? 0 : static_cast<uint8_t>(byte(rng));
  }
  return img;
}

TEST(PackedImage, GivesBackTheSameBytes) {
  std::mt19937 rng(53);
  for (size_t size : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{5}, size_t{927}, size_t{4096}, size_t{70001}})
    for (int zero_percent : {0, 50, 90, 100}) {
      const platform::RecordImage img = random_image(rng, size, zero_percent);
      const PackedImage p = PackedImage::pack(img);
      EXPECT_EQ(p.image_size(), size);
      EXPECT_EQ(p.unpack().bytes(), img.bytes()) << "size " << size << ", " << zero_percent << "% zero runs";
    }
  platform::RecordImage full(1001);
  for (size_t i = 0; i < full.size(); ++i) full.data()[i] = static_cast<uint8_t>(i | 1);
  EXPECT_EQ(PackedImage::pack(full).unpack().bytes(), full.bytes());
}

TEST(PackedImage, ASampleStoreComesBackWholeAndSmall) {
  tmin15rec r;
  r.names[99] = "DISKPOOL";
  r.names[98] = "FILEPOOL";
  r.nextfree = 97;
  for (int i = 0; i < r.nextfree; ++i) {
    min15sample& s = r.samples[i];
    s.v[kElSessions] = i % 7;
    s.v[kElLog] = 40 + i % 3;
    s.v[kElMigr + 99] = i % 2 ? 0 : 12;
    s.v[kElUtil + 99] = 55;
    s.v[kElUtil + 98] = -1;
    s.time = 46372.0 + i / 96.0;
  }
  const platform::RecordImage img = r.to_image();
  const PackedImage p = PackedImage::pack(img);
  EXPECT_EQ(p.unpack().bytes(), img.bytes());
  EXPECT_EQ(tmin15rec::from_image(p.unpack()), r);
  EXPECT_LT(p.packed_size(), img.size() / 50);
}

}  // namespace
}  // namespace qorv::core
