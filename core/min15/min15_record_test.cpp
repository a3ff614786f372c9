// The sample store's file image: golden bytes at the documented offsets, and the repair of
// images that are short or carry fields outside their bounds.
#include "core/min15/min15_record.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "core/records/records_test_fixture.h"

namespace qorv::core {
namespace {

TEST(Min15Record, GoldenBytesAtTheDocumentedOffsets) {
  tmin15rec r;
  r.names[0] = "DISKPOOL";
  r.names[100] = "LAST";
  r.pad5151 = 0x5A;
  r.pad5156 = {1, 2, 3, 4};
  r.nextfree = 1343;
  r.samples[0].v[0] = 7;
  r.samples[0].v[1] = 55;
  r.samples[0].v[28] = 40;
  r.samples[0].v[129] = -3;
  r.samples[0].v[229] = 123456;
  r.samples[0].time = 46372.25;
  r.samples[1343].v[2] = 9;
  r.samples[1343].time = 1.5;

  Raw raw(1252392);
  raw.shortstr(0, "DISKPOOL");
  raw.shortstr(51 * 100, "LAST");
  raw.u8(5151, 0x5A);
  for (int i = 0; i < 4; ++i) raw.u8(5156 + i, static_cast<uint8_t>(i + 1));
  raw.i32(5152, 1343);
  raw.i32(5160, 7);
  raw.i32(5160 + 4, 55);
  raw.i32(5160 + 28 * 4, 40);
  raw.i32(5160 + 129 * 4, -3);
  raw.i32(5160 + 229 * 4, 123456);
  raw.f64(5160 + 920, 46372.25);
  raw.i32(5160 + 928 * 1343 + 8, 9);
  raw.f64(5160 + 928 * 1343 + 920, 1.5);
  ASSERT_EQ(raw.b.size(), kMin15Size);

  EXPECT_EQ(r.to_image().str(), raw.b);
  std::vector<std::string> problems;
  EXPECT_EQ(tmin15rec::from_image(platform::RecordImage(raw.b.data(), raw.b.size()), &problems), r);
  EXPECT_TRUE(problems.empty());
}

TEST(Min15Record, ShortImageFillsTheStartAndTheRestIsZero) {
  Raw raw(5160 + 928);  // names, nextfree and the first sample only
  raw.shortstr(51 * 2, "POOL2");
  raw.i32(5152, 1);
  raw.i32(5160 + 4, 77);
  raw.f64(5160 + 920, 46372.0);
  std::vector<std::string> problems;
  tmin15rec r = tmin15rec::from_image(platform::RecordImage(raw.b.data(), raw.b.size()), &problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(r.names[2], "POOL2");
  EXPECT_EQ(r.nextfree, 1);
  EXPECT_EQ(r.samples[0].v[1], 77);
  EXPECT_EQ(r.samples[0].time, 46372.0);
  EXPECT_EQ(r.samples[1], min15sample{});
  EXPECT_EQ(r.samples[1343], min15sample{});
}

// A file that a client replaced: every field that would index or overrun is brought within
// bounds before anything uses it.
TEST(Min15Record, FieldsOutsideTheirBoundsAreRepaired) {
  struct Case {
    const char* what;
    int32_t nextfree;
    int newest_slot;  // -1: no sample has a time
    int32_t want_nextfree;
  };
  for (const Case& c : {Case{"beyond the ring", 5000, 10, 11}, Case{"negative", -1, -1, 0},
                        Case{"newest in the last slot", 1344, 1343, 0}}) {
    Raw raw(kMin15Size);
    raw.i32(5152, c.nextfree);
    if (c.newest_slot >= 0) {
      raw.f64(5160 + 928 * 3 + 920, 46000.0);
      raw.f64(5160 + 928 * static_cast<size_t>(c.newest_slot) + 920, 46372.0);
    }
    std::vector<std::string> problems;
    tmin15rec r = tmin15rec::from_image(platform::RecordImage(raw.b.data(), raw.b.size()), &problems);
    EXPECT_EQ(r.nextfree, c.want_nextfree) << c.what;
    EXPECT_EQ(problems.size(), 1u) << c.what;
  }

  Raw raw(kMin15Size);
  raw.u8(51 * 4, 200);  // length byte beyond string[50]
  for (int i = 1; i <= 50; ++i) raw.u8(51 * 4 + i, 'A');
  raw.f64(5160 + 928 * 7 + 920, std::numeric_limits<double>::quiet_NaN());
  std::vector<std::string> problems;
  tmin15rec r = tmin15rec::from_image(platform::RecordImage(raw.b.data(), raw.b.size()), &problems);
  EXPECT_EQ(r.names[4], std::string(50, 'A'));
  EXPECT_EQ(r.samples[7].time, 0);
  EXPECT_EQ(problems.size(), 2u);
  // The repaired store writes a valid image.
  EXPECT_EQ(r.to_image().data()[51 * 4], 50);
}

}  // namespace
}  // namespace qorv::core
