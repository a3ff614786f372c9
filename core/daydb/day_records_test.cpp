// Golden bytes of the header, the record (current and version 1) and the full series, built
// from the layout's offsets.
#include "core/daydb/day_records.h"

#include <gtest/gtest.h>

#include "core/daydb/daydb_test_util.h"

namespace qorv::core {
namespace {

using namespace testutil;

// The expected bytes come from the test helpers and not from the codec, so an offset that is wrong
// in encoder and decoder alike still shows.
TEST(DayRecords, HeaderGoldenBytes) {
  tdbinfra h;
  h.numdb = 3;
  h.nextfree = 366;
  h.version = 4;
  h.reserved = 0xAABBCCDD;
  // First, middle and last slot: a wrong start, stride or count moves at least one of them.
  h.dates[0] = 46000.0;
  h.dates[365] = 46371.0;
  h.dates[729] = 46729.5;

  Bytes g = header(3, 366, 4);
  // The cast keeps the bit pattern; bytes 12 to 15 become DD CC BB AA.
  g.i32(12, static_cast<int32_t>(0xAABBCCDD));
  g.f64(16, 46000.0);
  g.f64(16 + 8 * 365, 46371.0);
  // The last date, 16 + 8 * 729 = 5848, ends exactly at the header's 5856 bytes.
  g.f64(5848, 46729.5);

  const auto img = encode_infra(h);
  ASSERT_EQ(img.size(), 5856u);
  // Comparing the whole image also proves that the slots left unset are written as zeros.
  EXPECT_EQ(img.str(), g.b);
  // Decodes the hand-made bytes, not img, so the decoder is tested apart from the encoder.
  const tdbinfra back = decode_infra(platform::RecordImage(g.b.data(), g.b.size()));
  EXPECT_EQ(back.numdb, 3);
  EXPECT_EQ(back.nextfree, 366);
  EXPECT_EQ(back.version, 4);
  EXPECT_EQ(back.reserved, 0xAABBCCDDu);
  EXPECT_EQ(back.dates, h.dates);
}

TEST(DayRecords, RecordGoldenBytes) {
  tdbrec r;
  r.inuse = true;
  r.key = "NS_NODE1#POOL";
  r.lastuse = 46372.0;
  r.datrec[0] = 1;
  r.datrec[365] = -2;
  // The largest int32 beside negative values checks that all four bytes and the sign survive.
  r.datrec[729] = 0x7FFFFFFF;
  r.avgrec[0] = 5;
  r.avgrec[72] = -6;
  r.reserved = 0x01020304;

  Bytes g = record(true, "NS_NODE1#POOL", 46372.0);
  g.i32(160, 1);
  g.i32(160 + 4 * 365, -2);
  // The last value, 160 + 4 * 729 = 3076, touches the first mean at 3080.
  g.i32(3076, 0x7FFFFFFF);
  g.i32(3080, 5);
  // The newest mean, 3080 + 4 * 72 = 3368, is followed directly by the reserved field.
  g.i32(3368, -6);
  g.i32(3372, 0x01020304);

  const auto img = encode_rec(r);
  ASSERT_EQ(img.size(), 3376u);
  EXPECT_EQ(img.str(), g.b);
  const tdbrec back = decode_rec(platform::RecordImage(g.b.data(), g.b.size()));
  EXPECT_TRUE(back.inuse);
  EXPECT_EQ(back.key, r.key);
  EXPECT_EQ(back.lastuse, r.lastuse);
  EXPECT_EQ(back.datrec, r.datrec);
  EXPECT_EQ(back.avgrec, r.avgrec);
  EXPECT_EQ(back.reserved, r.reserved);
}

// A key of exactly 150 characters must come back uncut, with its length in the byte before the
// text.
TEST(DayRecords, KeyIsAShortStringOf150) {
  tdbrec r;
  r.key = std::string(150, 'K');
  auto img = encode_rec(r);
  EXPECT_EQ(img.data()[1], 150);
  EXPECT_EQ(decode_rec(img).key, r.key);

  // A length byte above 150 in a file reads as 150 characters; the lastuse field stays apart.
  Bytes g = record(true, "", 46000.0);
  // Bytes 2 to 151 are the whole text field. Taking the length 200 at its word would read on into
  // lastuse and the values.
  g.u8(1, 200);
  for (size_t i = 2; i < 152; ++i) g.u8(i, 'Z');
  const tdbrec back = decode_rec(platform::RecordImage(g.b.data(), g.b.size()));
  EXPECT_EQ(back.key, std::string(150, 'Z'));
  EXPECT_EQ(back.lastuse, 46000.0);
}

TEST(DayRecords, Version1RecordOffsets) {
  Bytes g = record1(true, "OLDKEY", 45000.5);
  g.i32(80, 11);
  // The last version-1 value lies at 80 + 4 * 729 = 2996, just before the means at 3000.
  g.i32(80 + 4 * 729, 12);
  g.i32(3000, 13);
  g.i32(3000 + 4 * 72, 14);
  const tdbrec r = decode_rec1(platform::RecordImage(g.b.data(), g.b.size()));
  EXPECT_TRUE(r.inuse);
  EXPECT_EQ(r.key, "OLDKEY");
  EXPECT_EQ(r.lastuse, 45000.5);
  EXPECT_EQ(r.datrec[0], 11);
  EXPECT_EQ(r.datrec[729], 12);
  EXPECT_EQ(r.avgrec[0], 13);
  EXPECT_EQ(r.avgrec[72], 14);

  g.u8(1, 90);  // a version-1 key holds at most 70 characters
  EXPECT_EQ(decode_rec1(platform::RecordImage(g.b.data(), g.b.size())).key.size(), 70u);
}

TEST(DayRecords, FullSeriesGoldenBytes) {
  trec730 t;
  t.nextfree = 366;
  t.dt[0] = 45800.0;
  t.dt[729] = 46371.0;
  t.dat[0] = 7;
  t.dat[729] = -8;

  Bytes g(8768);
  g.i32(0, 366);
  g.f64(8, 45800.0);
  g.f64(8 + 8 * 729, 46371.0);
  g.i32(5848, 7);
  g.i32(8764, -8);

  const auto img = encode_trec730(t);
  ASSERT_EQ(img.size(), 8768u);
  EXPECT_EQ(img.str(), g.b);
  // Decoding img is enough here, since it was just compared with the golden bytes.
  const trec730 back = decode_trec730(img);
  EXPECT_EQ(back.nextfree, 366);
  EXPECT_EQ(back.dt, t.dt);
  EXPECT_EQ(back.dat, t.dat);
}

// Both ends of the ring wrap: slot 0 is preceded by 729, and 729 is followed by 0.
TEST(DayRecords, RingArithmetic) {
  EXPECT_EQ(slot_before(0), 729);
  EXPECT_EQ(slot_before(366), 365);
  EXPECT_EQ(slot_after(729), 0);
  EXPECT_EQ(slot_after(365), 366);
  EXPECT_EQ(record_offset(100000), 5856 + 3376LL * 100000);
}

}  // namespace
}  // namespace qorv::core
