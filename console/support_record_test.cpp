// The support record's bytes, its file with the password kept in the secrets folder, and the
// names it may carry.
#include "console/support_record.h"

#include <gtest/gtest.h>

#include "core/base/service_env.h"
#include "testsupport/temp_dir.h"

namespace qorv::console {
namespace {

// The minutes have four different bytes, so a wrong byte order shows. The 0xFF ending `unread`
// checks that the field is kept as raw bytes.
tsupportrec sample_support_record() {
  tsupportrec r;
  r.active = true;
  r.minutes = 0x01020304;
  r.unread = std::string("UNREAD-BYTES-16\xFF", 16);
  r.endtime = 46372.25;
  r.admin = "SUPPORT";
  r.password = "pw";
  r.server = "SRV1";
  return r;
}

TEST(SupportRecord, GoldenBytes) {
  const std::string img = sample_support_record().to_image().str();
  ASSERT_EQ(img.size(), 160u);
  // Starting from zeros also pins the filler bytes and the unused tails of the strings to zero.
  std::string want(160, '\0');
  want[0] = 1;
  // Integers are stored low byte first: 0x01020304 becomes 04 03 02 01.
  want.replace(4, 4, "\x04\x03\x02\x01", 4);
  want.replace(8, 16, std::string("UNREAD-BYTES-16\xFF", 16));
  // The explicit length is needed because the value begins with zero bytes, which would end a
  // plain literal at once.
  want.replace(24, 8, std::string("\x00\x00\x00\x00\x88\xa4\xe6\x40", 8));  // 46372.25
  want.replace(32, 8, "\x07SUPPORT");
  want.replace(73, 3, "\x02pw");
  want.replace(114, 5, "\x04SRV1");
  EXPECT_EQ(img, want);
  const tsupportrec back = tsupportrec::from_image(platform::RecordImage(img.data(), img.size()));
  EXPECT_EQ(back.unread, sample_support_record().unread);
  // Encoding the decoded record again covers every field, including those not compared singly.
  EXPECT_EQ(back.to_image().str(), img);
}

TEST(SupportRecord, FileKeepsThePasswordInTheSecretsFolderAndReadsAnOlderClearFile) {
  testing::TempDir dir;
  const core::ServiceEnv saved = core::env();
  core::env().datapath = dir.str();
  std::string err;
  ASSERT_TRUE(store_supportrec(sample_support_record(), &err)) << err;
  const std::string disk = testing::read_all(dir / "supportrec.dat");
  EXPECT_EQ(disk.size(), 160u);
  // Offset 73 is the password's length byte, zero when the field is empty.
  EXPECT_EQ(disk[73], '\0');
  tsupportrec back;
  ASSERT_TRUE(load_supportrec(back, &err)) << err;
  EXPECT_EQ(back.password, "pw");
  EXPECT_EQ(back.admin, "SUPPORT");

  // An older file with the password in clear and no protected value.
  std::filesystem::remove_all(dir / "secrets");
  // With the secrets folder gone, the clear field in the file is the only source left for the
  // password.
  testing::write_all(dir / "supportrec.dat", sample_support_record().to_image().str());
  ASSERT_TRUE(load_supportrec(back, &err)) << err;
  EXPECT_EQ(back.password, "pw");

  // The file exists but is short, so the error must name the size and not a missing file.
  testing::write_all(dir / "supportrec.dat", std::string(100, '\0'));
  EXPECT_FALSE(load_supportrec(back, &err));
  EXPECT_NE(err.find("not 160"), std::string::npos);
  core::env() = saved;
}

TEST(SupportRecord, PlainTsmNames) {
  for (const char* ok : {"ADMIN", "support_1", "a.b-c", "X+Y&Z@W"})
    EXPECT_TRUE(is_plain_tsm_name(ok)) << ok;
  // The last entry, 0xA4, is the byte that separates the file base from the recipient in a mail
  // request.
  for (const char* bad : {"", "../x", "a/b", "-pa=x", ".hidden", "a b", "a\"b", "a\\b", "\xA4"})
    EXPECT_FALSE(is_plain_tsm_name(bad)) << bad;
  // 40 characters fill the record's id field exactly; 41 is the first length refused.
  EXPECT_TRUE(is_plain_tsm_name(std::string(40, 'A')));
  EXPECT_FALSE(is_plain_tsm_name(std::string(41, 'A')));
}

}  // namespace
}  // namespace qorv::console
