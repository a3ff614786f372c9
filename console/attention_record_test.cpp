/*
 * Checks the byte layout of the attention table in both directions, its defaults and the repair of
 * check 8. One test compares an encoded entry with hand-written bytes and then decodes the image
 * again, so a mistake shared by encoder and decoder still shows. The others feed in tables built
 * field by field, one of them in the older layout.
 */
#include "console/attention_record.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qorv::console {
namespace {

// Copies through memcpy, which needs no alignment and breaks no aliasing rule.
double f64_at(const platform::RecordImage& img, size_t off) {
  double d;
  std::memcpy(&d, img.data() + off, 8);
  return d;
}

TEST(AttentionRecord, GoldenBytesOfOneEntry) {
  attrec_table t{};
  t[1].lastrun = 46372.25;
  t[1].nextrun = 46372.5;
  t[1].interval = 20;
  t[1].threshold = -3;
  t[1].mail = 1;
  const platform::RecordImage img = attrec_to_image(t);
  ASSERT_EQ(img.size(), 672u);
  // Entry 1 starts at byte 32: two doubles, interval and threshold little-endian, the mail byte.
  const uint8_t expected[] = {0x00, 0x00, 0x00, 0x00, 0x88, 0xa4, 0xe6, 0x40,   // 46372.25
                              0x00, 0x00, 0x00, 0x00, 0x90, 0xa4, 0xe6, 0x40,   // 46372.5
                              0x14, 0x00, 0x00, 0x00, 0xfd, 0xff, 0xff, 0xff,  // 20, -3
                              0x01, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(img.data() + 32, expected, sizeof expected));
  EXPECT_EQ(f64_at(img, 32), 46372.25);
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(img.data()[i], 0) << i;
  // Equality covers the filler too, so the round trip has to keep all 32 bytes of an entry.
  EXPECT_EQ(attrec_from_image(img), t);
}

TEST(AttentionRecord, DefaultsAndTheOlderLayout) {
  const attrec_table d = default_attrec();
  const int32_t want[9][2] = {{60, 95}, {20, 90}, {10, 0}, {10, 0}, {60, 60}, {60, 0}, {60, 0}, {120, 0}, {20, 10}};
  for (size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(d[i].interval, want[i][0]) << i;
    EXPECT_EQ(d[i].threshold, want[i][1]) << i;
  }
  for (size_t i = 0; i < d.size(); ++i) EXPECT_EQ(d[i].mail, 0) << i;
  for (size_t i = 9; i < d.size(); ++i) EXPECT_EQ(d[i].interval, 0) << i;

  // The 24-byte entries carry no mail flag; the bytes that follow one are the next entry.
  platform::RecordImage old(kAttOldTableSize);
  old.put_f64(24 + 0, 1.5);
  // Within an old entry interval sits at 16 and threshold at 20, so entry 1 has them at bytes 40
  // and 44.
  old.put_i32(24 + 16, 30);
  old.put_i32(24 + 20, 80);
  old.put_u8(48, 0xff);  // entry 2's first byte, never a mail flag
  const attrec_table t = attrec_from_old_image(old);
  EXPECT_EQ(t[1].lastrun, 1.5);
  EXPECT_EQ(t[1].interval, 30);
  EXPECT_EQ(t[1].threshold, 80);
  EXPECT_EQ(t[1].mail, 0);
  EXPECT_EQ(t[0].mail, 0);
}

TEST(AttentionRecord, CheckEightRepairedOnlyWithoutThreshold) {
  attrec_table t{};
  EXPECT_TRUE(repair_check8(t));
  EXPECT_EQ(t[8].interval, 20);
  EXPECT_EQ(t[8].threshold, 10);
  // With threshold 5 the entry counts as set, so its interval of 0 stays and the check remains
  // off.
  t[8] = {.interval = 0, .threshold = 5};
  EXPECT_FALSE(repair_check8(t));
  EXPECT_EQ(t[8].interval, 0);
}

}  // namespace
}  // namespace qorv::console
