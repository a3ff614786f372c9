/*
 * Checks the byte layout of the vault records, the rules for loading and saving their two files,
 * the handling of uploads and the choice of a usable vault number. The tests work on the
 * process-wide vault_tables() and, through the fixture's write and file helpers, on real files.
 * Most follow one path: put bytes or records in place, call the load, save or store function, then
 * read the tables or the file back. Expected offsets and sizes are written as plain numbers, so a
 * change to the offset helpers cannot shift both sides of a comparison at once.
 */
#include "vaulting/vault_records.h"

#include <gtest/gtest.h>

#include "core/records/record_secrets.h"
#include "core/wire/wire_format.h"
#include "vaulting/vault_subsystem.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

using VaultRecords = VaultTest;

uint8_t byte_at(const platform::RecordImage& img, size_t off) { return img.get_u8(off); }

TEST_F(VaultRecords, FieldsSitAtTheirOffsets) {
  tvaultrec r;
  r.set_str(1, "ftpuser");
  r.set_str(30, "last");
  r.set_int(1, 63);
  // Four different bytes make the byte order visible: the low byte 4 must be at 7696 and the high
  // byte 1 at 7699.
  r.set_int(5, 0x01020304);
  r.set_int(13, 7);
  r.set_int(17, -1);
  r.set_flag(1, 1);
  r.set_flag(17, 1);
  r.set_flag(45, 9);
  LibraryEntry e;
  e.defined = true;
  e.barcode = true;
  e.name = "LIB3";
  e.station = 2;
  e.method = 3;
  e.checkin = {true, false, true, false};
  e.leave_out = true;
  r.set_library(3, e);
  const auto& img = r.image();
  ASSERT_EQ(img.size(), 8492u);
  // Offsets worked out by hand: string 30 starts at 29 * 256 = 7424, integer 13 at 7676 + 52 =
  // 7728, and library entry 3 at 7980 with its method at 7980 + 48 = 8028.
  struct {
    size_t off;
    uint8_t v;
  } golden[] = {
      {0, 7},       {1, 'f'},       {6 * 256 + 0, 0},  // string 7 empty
      {29 * 256, 4}, {29 * 256 + 1, 'l'},
      {7680, 63},   {7696, 4},      {7697, 3},         {7698, 2}, {7699, 1},
      {7728, 7},    {7744, 0xff},   {7747, 0xff},
      {7800, 1},    {7816, 1},      {7844, 9},
      {7980, 1},    {7981, 1},      {7982, 4},         {7983, 'L'},
      {8024, 2},    {8028, 3},      {8032, 1},         {8033, 0}, {8034, 1}, {8036, 1},
  };
  for (const auto& g : golden) EXPECT_EQ(byte_at(img, g.off), g.v) << "offset " << g.off;
  const tvaultrec back(img);
  EXPECT_EQ(back, r);
  EXPECT_EQ(back.library(3).name, "LIB3");
  EXPECT_EQ(back.int_(5), 0x01020304);

  tvaultdef d;
  d.set_defined(true);
  d.set_name("Iron");
  d.set_desc("Vault two");
  EXPECT_EQ(d.image().size(), 404u);
  EXPECT_EQ(byte_at(d.image(), 0), 1);
  EXPECT_EQ(byte_at(d.image(), 1), 4);
  EXPECT_EQ(byte_at(d.image(), 42), 9);
  EXPECT_EQ(byte_at(d.image(), 43), 'V');

  tvaultstatrec s;
  s.set_str(2, "msg");
  s.set_int(3, 5);
  EXPECT_EQ(s.image().size(), 2152u);
  EXPECT_EQ(byte_at(s.image(), 512), 3);
  // Integer 3 sits behind the eight strings: 2048 + 4 * 3 = 2060.
  EXPECT_EQ(byte_at(s.image(), 2060), 5);
}

TEST_F(VaultRecords, MissingFilesGiveTheDefaults) {
  // Nothing is loaded in this test, so it relies on the fixture having filled the tables without
  // any files present.
  const tvaultrec r = vault_tables().record(4);
  EXPECT_EQ(r.int_(1), 63);
  EXPECT_EQ(r.int_(13), 4);
  EXPECT_EQ(r.str(3), "/usr/tivoli/tsm/server/bin");
  EXPECT_EQ(r.str(4), "\\\\server\\c$\\progra~1\\tivoli\\tsm\\server1\\");
  const auto v = vault_tables().vaults();
  EXPECT_EQ(v[0].name(), "Vault");
  EXPECT_EQ(v[0].desc(), "Default vault for Qorvane");
  EXPECT_EQ(v[30].name(), "Onsite storage");
  EXPECT_FALSE(v[1].defined());
  EXPECT_EQ(vault_tables().status(2).str(0), "Waiting for next job to start");
  EXPECT_EQ(vault_tables().status(2).str(1), "Waiting for next job to start");
}

TEST_F(VaultRecords, LoadRules) {
  // Slot 2 names slot 9 and holds a library name longer than its field; its old checkout
  // schedule (Monday, 08:15) becomes the old release schedule.
  platform::RecordImage file(kVaultarrFileSize);
  const size_t at = 2 * kVaultrecSize;
  file.put_i32(at + tvaultrec::int_offset(1), 8);
  file.put_i32(at + tvaultrec::int_offset(2), 15);
  file.put_i32(at + tvaultrec::int_offset(13), 9);
  file.put_u8(at + tvaultrec::flag_offset(1), 1);
  file.put_u8(at + tvaultrec::library_offset(1) + 2, 200);
  // Fills the 40 name bytes and the spare byte behind them, stopping just short of the station
  // count at offset 44 of the entry.
  file.fill(at + tvaultrec::library_offset(1) + 3, 41, 'A');
  write("vaultarr.dat", file.str());
  platform::RecordImage ctrl(kVaultctrlFileSize);
  // Only definition 5 is set; 0 and 30 are left undefined in the file to show that the load
  // restores one and not the other.
  ctrl.put_bool(5 * kVaultdefSize, true);
  ctrl.put_short(5 * kVaultdefSize + 1, 40, "Five");
  write("vaultctrl.dat", ctrl.str());
  loadvaultarr();
  loadvaultctrl();
  const tvaultrec r = vault_tables().record(2);
  EXPECT_EQ(r.int_(13), 2);
  EXPECT_EQ(r.int_(8), 8);
  EXPECT_EQ(r.int_(9), 15);
  EXPECT_EQ(r.flag_byte(39), 1);
  EXPECT_EQ(r.library(1).name, std::string(40, 'A'));
  EXPECT_EQ(r.image().get_u8(tvaultrec::library_offset(1) + 2), 40);
  EXPECT_EQ(vault_tables().vault(5).name(), "Five");
  EXPECT_EQ(vault_tables().vault(30).name(), "Onsite storage");  // corrected
  EXPECT_FALSE(vault_tables().vault(0).defined());                // left as read
}

TEST_F(VaultRecords, PasswordLivesInTheSecretStore) {
  tvaultrec r = vault_tables().record(0);
  r.set_str(2, "s3cret");
  vault_tables().set_record(0, r);
  ASSERT_TRUE(savevaultarr());
  const std::string bytes = file("vaultarr.dat");
  ASSERT_EQ(bytes.size(), 263252u);
  EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
  EXPECT_EQ(core::record_secrets().get("vaultarr.dat/0/str2"), "s3cret");
  // Wipes the record in memory; as the file holds no password either, the value read after the
  // load can only come from the secret store.
  vault_tables().set_record(0, tvaultrec());
  loadvaultarr();
  EXPECT_EQ(vault_tables().record(0).str(2), "s3cret");

  // A file from an older version holds it in clear: still read.
  platform::RecordImage old(kVaultarrFileSize);
  // One record size plus 256 is string 2 of slot 1.
  old.put_short(kVaultrecSize + 256, 255, "clearpw");
  write("vaultarr.dat", old.str());
  loadvaultarr();
  EXPECT_EQ(vault_tables().record(1).str(2), "clearpw");
}

TEST_F(VaultRecords, UploadOfTheMaskKeepsThePassword) {
  tvaultrec r = vault_tables().record(3);
  r.set_str(2, "kept");
  vault_tables().set_record(3, r);
  struct {
    // The order matters: the mask has to come first, while "kept" is still stored, because the
    // second case replaces it.
    std::string sent, stored;
  } cases[] = {{std::string(core::kPasswordMask), "kept"}, {"newpw", "newpw"}};
  for (const auto& c : cases) {
    tvaultrec up = default_vaultrec(3);
    up.set_str(2, c.sent);
    up.set_str(5, "ops@example.com");
    std::string refusal;
    ASSERT_TRUE(store_vault_record("t", up.image(), 3, &refusal)) << refusal;
    EXPECT_EQ(vault_tables().record(3).str(2), c.stored);
    // Shows that the rest of the upload was stored, so a kept password does not mean that the
    // whole record was ignored.
    EXPECT_EQ(vault_tables().record(3).str(5), "ops@example.com");
  }
}

TEST_F(VaultRecords, DefinitionsWithQuotesOrControlCharactersAreRefused) {
  const auto before = vault_tables().vaults();
  for (const std::string& bad : std::vector<std::string>{"O'Neil", "a\"b", "tab\there"}) {
    auto defs = default_vaultctrl();
    defs[3].set_defined(true);
    defs[3].set_name(bad);
    EXPECT_FALSE(store_vault_definitions("t", vaultctrl_image(defs), nullptr)) << bad;
    // Compares the full images, so a refused upload may not change any definition, not just the
    // one with the bad name.
    EXPECT_EQ(vaultctrl_image(vault_tables().vaults()).str(), vaultctrl_image(before).str());
  }
  auto defs = default_vaultctrl();
  defs[3].set_defined(true);
  defs[3].set_name("Offsite 3");
  EXPECT_TRUE(store_vault_definitions("t", vaultctrl_image(defs), nullptr));
  EXPECT_EQ(vault_tables().vault(3).name(), "Offsite 3");
  EXPECT_EQ(file("vaultctrl.dat").size(), 12524u);
}

TEST_F(VaultRecords, VaultNumbersAreUsedOnlyWhenDefined) {
  auto defs = vault_tables().vaults();
  defs[7].set_defined(true);
  defs[7].set_name("O'Brien");  // an older file's name
  // Set directly in the tables, since store_vault_definitions would refuse the quote in this name.
  vault_tables().set_vaults(defs);
  struct {
    int wanted, fallback, got;
  } cases[] = {{30, 0, 30}, {31, 0, 0}, {-1, 30, 30}, {99, 5, 0}, {5, 30, 30}, {7, 30, 30}};
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(usable_vault(c.wanted, c.fallback, &why), c.got) << c.wanted << " " << c.fallback;
    // A reason must be given exactly when the result differs from the number wanted.
    EXPECT_EQ(why.empty(), c.wanted == c.got);
  }
}

}  // namespace
}  // namespace qorv::vaulting
