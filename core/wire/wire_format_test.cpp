// Golden bytes of the protocol's header and upload head.
#include "core/wire/wire_format.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

TEST(WireFormat, SockheadGoldenBytes) {
  tsockhead h;
  // Four different bytes, so a wrong byte order cannot pass.
  h.len = 0x01020304;
  h.retcode = 9994;  // 0x270A
  // Negative values here and in clientvers check that the sign survives the trip through unsigned
  // bytes.
  h.servnum = -1;
  h.encode = 0x7f;
  h.clientvers = -2;
  const std::string want("\x04\x03\x02\x01\x0A\x27\x00\x00\xFF\x7F\xFE\xFF", 12);
  EXPECT_EQ(h.to_bytes(), want);
  EXPECT_EQ(tsockhead::from_bytes(want), h);

  // Byte 9 is encode, and bytes 10 and 11 hold 0x0062, which is 98.
  tsockhead portal = tsockhead::from_bytes(std::string("\x03\x00\x00\x00\x00\x00\x00\x00\x00\x05\x62\x00", 12));
  EXPECT_EQ(portal.len, 3);
  EXPECT_EQ(portal.encode, 5);
  EXPECT_EQ(portal.clientvers, 98);
  EXPECT_EQ(tsockhead::from_bytes("\x01").len, 1);  // a short image reads zeroes beyond its end
}

TEST(WireFormat, ZrecAndUploadPayload) {
  tzrec z{'A', 2200};
  // 2200 is 0x0898, hence 98 08 after the command character.
  EXPECT_EQ(z.to_bytes(), std::string("A\x98\x08\x00\x00", 5));
  EXPECT_EQ(tzrec::from_bytes(std::string("k\xff\xff\xff\xff", 5)), (tzrec{'k', -1}));
  // The literal is split because "\x00abc" would be read as one long hex escape.
  EXPECT_EQ(upload_payload('F', "abc"), std::string("ZF\x03\x00\x00\x00" "abc", 9));
  // The header comes in with len 0; frame must set it to 3, and 12 + 3 bytes make 15.
  std::string f = frame(tsockhead{0, 7, 0, 0, 99}, "xyz");
  EXPECT_EQ(f.size(), 15u);
  EXPECT_EQ(tsockhead::from_bytes(f).len, 3);
  EXPECT_EQ(tsockhead::from_bytes(f).retcode, 7);
}

TEST(WireFormat, ReplyTextStopsAtNul) {
  // The explicit length keeps the NUL inside the string.
  EXPECT_EQ(reply_text(std::string("OK\0", 3)), "OK");
  EXPECT_EQ(reply_text("no nul"), "no nul");
  EXPECT_EQ(reply_text(""), "");
}

}  // namespace
}  // namespace qorv::core
