#include "platform/record_codec.h"

#include <gtest/gtest.h>

using qorv::platform::RecordImage;

TEST(RecordImage, ShortStringHasLengthByteAndZeroTail) {
  RecordImage r(12);
  r.fill(0, 12, 0xEE);
  r.put_short(1, 10, "abc");
  EXPECT_EQ(r.str(), std::string("\xEE\x03" "abc\0\0\0\0\0\0\0", 12));
  EXPECT_EQ(r.get_short(1, 10), "abc");
  r.put_short(1, 10, "0123456789XYZ");  // cut to the field
  EXPECT_EQ(r.get_short(1, 10), "0123456789");
  r.put_u8(1, 200);  // a garbled length never reads past the field
  EXPECT_EQ(r.get_short(1, 10), "0123456789");
}

TEST(RecordImage, NumbersAreLittleEndianAndShortImagesReadZero) {
  RecordImage r(16);
  r.put_i32(0, -2);
  r.put_f64(4, 1.5);
  r.put_bool(12, true);
  EXPECT_EQ(r.get_bytes(0, 4), std::string("\xFE\xFF\xFF\xFF", 4));
  EXPECT_EQ(r.get_bytes(4, 8), std::string("\0\0\0\0\0\0\xF8\x3F", 8));
  EXPECT_EQ(r.get_i32(0), -2);
  EXPECT_DOUBLE_EQ(r.get_f64(4), 1.5);
  EXPECT_TRUE(r.get_bool(12));
  EXPECT_EQ(r.get_i32(14), 0);  // half outside: the missing bytes read as zero
  r.put_i32(14, 0x01020304);    // and writes stop at the end
  EXPECT_EQ(r.get_u8(14), 4);
  EXPECT_EQ(r.get_u8(15), 3);
}
