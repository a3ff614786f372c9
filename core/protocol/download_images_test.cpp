// Golden bytes of the download images: records laid out by hand, decoded, and sent back with the
// mask in every stored password field (zero tail included), everything else byte for byte.
#include "core/protocol/download_images.h"

#include <gtest/gtest.h>

#include "core/protocol/record_images_test_util.h"

namespace qorv::core {
namespace {

// The mask as a string[80] field: length 22, 22 "X", the other 58 bytes zero.
void put_mask(Raw& r, size_t off) {
  testenv::blank_short(r, off, 80);
  r.shortstr(off, std::string(22, 'X'));
}

TEST(DownloadImages, SettingsCarryTheMaskInBothPasswordFields) {
  // Passwords longer than the mask: none of their characters may survive behind it.
  const std::string smtp(80, 's'), vendor = "vendor-password-of-30-chars-xx";
  Raw in = testenv::settings_image(smtp, vendor);
  const tsetrec rec = tsetrec::from_image(platform::RecordImage(in.b.data(), in.b.size()));
  const std::string img = masked_settings_image(rec);

  Raw want = in;
  put_mask(want, 162);   // smtp_password() at 81 * 2
  put_mask(want, 1215);  // vendor_ftp_password() at 81 * 15
  ASSERT_EQ(img.size(), 2200u);
  EXPECT_EQ(img, want.b);
  EXPECT_EQ(img.substr(163, 80).find('s'), std::string::npos);
  EXPECT_EQ(img.find("vendor"), std::string::npos);
  EXPECT_EQ(rec.smtp_password(), smtp);  // the record itself keeps its password
}

TEST(DownloadImages, ServerRecordAndTableHideEveryPassword) {
  Raw one = testenv::server_image("SRV7", "a-stored-password-of-thirty-ch", 7);
  const tservrec rec = tservrec::from_image(platform::RecordImage(one.b.data(), one.b.size()));
  Raw want_one = one;
  put_mask(want_one, 249);
  EXPECT_EQ(masked_server_image(rec), want_one.b);

  // An empty password reads as the mask too, so that an upload of it keeps what is stored.
  tservrec empty = rec;
  empty.password().clear();
  EXPECT_EQ(masked_server_image(empty), want_one.b);

  // The table: 31 records, each masked, and the version in slot 30's completed_count() of the copy.
  tservtable table;
  Raw want(26288);
  for (int s = 0; s < kSlots; ++s) {
    Raw r = testenv::server_image("S" + std::to_string(s), std::string(40 + s, 'p'), s);
    table[static_cast<size_t>(s)] = tservrec::from_image(platform::RecordImage(r.b.data(), r.b.size()));
    put_mask(r, 249);
    want.b.replace(848 * static_cast<size_t>(s), 848, r.b);
  }
  want.i32(26084, 6323);
  const std::string img = masked_server_table_image(table, 6323);
  ASSERT_EQ(img.size(), 26288u);
  EXPECT_EQ(img, want.b);
  EXPECT_EQ(table[30].completed_count(), 1001);  // the table given keeps its own value
  EXPECT_EQ(table[4].password(), std::string(44, 'p'));
}

TEST(DownloadImages, NumbersAndDates) {
  EXPECT_EQ(int32_image(0x01020304), std::string("\x04\x03\x02\x01", 4));
  EXPECT_EQ(int32_image(-2), std::string("\xfe\xff\xff\xff", 4));
  Raw d(8);
  d.f64(0, 46372.25);
  EXPECT_EQ(datetime_image(46372.25), d.b);
  EXPECT_EQ(datetime_image(0), std::string(8, '\0'));
  const int32_t v[] = {1, -1, 70000};
  EXPECT_EQ(int32_array_image(v), std::string("\x01\0\0\0\xff\xff\xff\xff\x70\x11\x01\0", 12));
}

}  // namespace
}  // namespace qorv::core
