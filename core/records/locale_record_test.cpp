// Golden bytes of the 54-byte locale record.
#include "core/records/locale_record.h"

#include <gtest/gtest.h>

#include "core/records/records_test_fixture.h"

namespace qorv::core {
namespace {

// Compares the locale record's image with bytes written by hand and checks that overlong formats
// are cut without moving the fields behind them.
TEST(LocaleRecord, BytesFromTheFormatSettings) {
  platform::FormatSettings fs;
  fs.short_date_format = "dd.mm.yyyy";
  fs.long_time_format = "hh:nn:ss";
  fs.date_separator = '.';
  fs.time_separator = ':';
  const localerec rec = localerec::from_format_settings(fs);
  Raw want(54);
  want.shortstr(0, "dd.mm.yyyy");
  want.shortstr(26, "hh:nn:ss");
  want.u8(52, '.');
  want.u8(53, ':');
  EXPECT_EQ(rec.to_image().str(), want.b);
  EXPECT_EQ(localerec::from_image(platform::RecordImage(want.b.data(), 54)), rec);
}

TEST(LocaleRecord, LongFormatsAreCutTo25) {
  platform::FormatSettings fs;
  fs.short_date_format = std::string(30, 'd');
  const std::string img = localerec::from_format_settings(fs).to_image().str();
  ASSERT_EQ(img.size(), 54u);
  EXPECT_EQ(img[0], 25);
  EXPECT_EQ(img.substr(1, 25), std::string(25, 'd'));
  // The long time format was left alone, so this length byte at 26 is that of the settings' own
  // default, 8 characters; the separator at 52 likewise comes from the defaults.
  EXPECT_EQ(img[26], 8);
  EXPECT_EQ(img[52], '-');
}

}  // namespace
}  // namespace qorv::core
