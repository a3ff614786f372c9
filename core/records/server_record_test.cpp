// Tests of the server registry: golden offsets, the keyless scramble of older files, the older
// 232-byte layout, short and garbled files, passwords at rest, and the save's copy.
#include "core/records/server_record.h"

#include <gtest/gtest.h>

#include "core/records/record_secrets.h"
#include "core/records/records_test_fixture.h"

namespace qorv::core {
namespace {

using ServersTest = RecordsTest;
// Compared for exact equality with d1 and lastacc, so it must be the time platform::now() gives
// under the fixture. The quarter fraction has an exact binary form.
constexpr platform::TDateTime kNow = 46372.25;

// The older writers' scramble: characters 1 to 25 of the field, each exclusive-or'd with the byte
// before it once that byte is replaced. `upto` 25 chains the whole span; a smaller value chains
// only the used characters.
void scramble(Raw& r, size_t field, size_t upto = 25) {
  // Runs upward so that each byte is combined with the already scrambled one before it, the
  // reverse of the loader's downward pass. Past a short password the field holds zeros, so a full
  // chain repeats the last scrambled byte up to position 25.
  for (size_t i = 1; i <= upto; ++i) r.u8(field + i, r.at(field + i) ^ r.at(field + i - 1));
}

// Five characters longer than the chained span, so "z0123" lies beyond it and tests the part
// stored in clear.
std::string thirty() { return "abcdefghijklmnopqrstuvwxyz0123"; }

// Neighbouring fields get different values, so two swapped offsets show up as a byte difference.
TEST_F(ServersTest, FieldsSitAtTheirOffsets) {
  tservrec rec;
  rec.inuse = 1;
  rec.perm = 2;
  rec.temp = 3;
  rec.alert = 4;
  rec.os390 = 5;
  rec.badlogon = 6;
  rec.con = {"10.0.0.1", "SERVER1", "admin", "pw"};
  rec.port = "1500";
  rec.plat = "Linux";
  rec.desc = "main server";
  rec.lastacc = 46000.5;
  rec.d1 = 1.5;
  rec.d2 = 2.5;
  rec.d3 = 3.5;
  rec.index = 7;
  rec.emailalert = 2;
  rec.yellowalert = 1;
  rec.tsmvers = 718;
  rec.genbol[0] = 1;
  rec.genbol[20] = 9;
  rec.genint[0] = -1;
  rec.genint[50] = 0x11223344;
  // The expected bytes use literal offsets instead of the servrec_off constants, so a changed
  // constant fails here rather than moving both sides together.
  Raw want(848);
  for (size_t i = 0; i < 6; ++i) want.u8(i, static_cast<uint8_t>(i + 1));
  want.shortstr(6, "10.0.0.1");
  want.shortstr(87, "SERVER1");
  want.shortstr(168, "admin");
  want.shortstr(249, "pw");
  want.shortstr(330, "1500");
  want.shortstr(370, "Linux");
  want.shortstr(411, "main server");
  want.f64(568, 46000.5);
  want.f64(576, 1.5);
  want.f64(584, 2.5);
  want.f64(592, 3.5);
  want.i32(600, 7);
  want.i32(604, 2);
  want.i32(608, 1);
  want.i32(612, 718);
  want.u8(616, 1);
  // 616 + 20, the last genbol byte, just ahead of the padding at 637.
  want.u8(636, 9);
  want.i32(640, -1);
  // 640 + 4 * 50 = 840, the last genint element, which ends where the final padding begins at 844.
  want.i32(840, 0x11223344);
  EXPECT_EQ(rec.to_image().str(), want.b);
  EXPECT_EQ(tservrec::from_image(platform::RecordImage(want.b.data(), want.b.size())), rec);
}

TEST_F(ServersTest, PaddingAndUnnamedBytesPassThrough) {
  Raw r(848);
  // Values from 0x80 to 0x85 show that the flags keep their raw byte and are not reduced to 0 or
  // 1.
  for (size_t i = 0; i < 6; ++i) r.u8(i, 0x80 + i);
  r.shortstr(6, "a");
  r.shortstr(87, "b");
  r.shortstr(168, "c");
  r.shortstr(249, "d");
  // These three strings fill their fields to the last byte, so an off-by-one in a field length
  // would cut them or spill into the next field.
  r.shortstr(330, std::string(39, 'p'));
  r.shortstr(370, std::string(40, 'q'));
  r.shortstr(411, std::string(150, 'r'));
  // Patterns everything after desc, from the padding at 562 through the numbers to byte 847, so a
  // byte that the codec drops differs in the result.
  for (size_t i = 562; i < 848; ++i) r.u8(i, static_cast<uint8_t>(i * 13 + 1));
  EXPECT_EQ(tservrec::from_image(platform::RecordImage(r.b.data(), 848)).to_image().str(), r.b);
}

TEST_F(ServersTest, DiskImagesHoldNoPassword) {
  tservtable t{};
  for (int s = 0; s < kSlots; ++s) t[static_cast<size_t>(s)].con[3] = "secret" + std::to_string(s);
  const std::string wire = servtable_to_image(t).str();
  const std::string disk = servtable_to_disk_image(t).str();
  ASSERT_EQ(wire.size(), 26288u);
  ASSERT_EQ(disk.size(), 26288u);
  // The search works because the clear table holds "secret" in each slot, so one field left
  // unblanked would be found.
  EXPECT_EQ(disk.find("secret"), std::string::npos);
  // Slot 30 is checked as the last one. The first byte is the length, 8 for "secret30".
  EXPECT_EQ(wire.substr(30 * 848 + 249, 9), "\x08secret30");
  // 81 bytes are the length byte plus all 80 characters, so leftovers behind a zero length would
  // be caught as well.
  EXPECT_EQ(disk.substr(30 * 848 + 249, 81), std::string(81, '\0'));
  EXPECT_EQ(t[3].to_disk_image().str().substr(249, 81), std::string(81, '\0'));
  EXPECT_EQ(servtable_from_image(servtable_to_image(t)), t);
}

TEST_F(ServersTest, InitservrecLeavesAlertAndPlat) {
  tservrec r;
  r.alert = 1;
  r.plat = "AIX";
  // Each field that the reset covers starts away from its default, so one that initservrec skipped
  // would keep its old value and fail below.
  r.inuse = r.perm = r.temp = r.os390 = r.badlogon = 1;
  r.con = {"a", "b", "c", "d"};
  r.port = "1500";
  r.desc = "x";
  r.d2 = r.d3 = 5;
  r.emailalert = r.yellowalert = 3;
  r.genint.fill(4);
  r.genbol.fill(1);
  initservrec(r, 12);
  EXPECT_EQ(r.alert, 1);
  EXPECT_EQ(r.plat, "AIX");
  EXPECT_EQ(r.inuse + r.perm + r.temp + r.os390 + r.badlogon, 0);
  EXPECT_EQ(r.tsmvers, 600);
  EXPECT_EQ(r.lastacc, kNow);
  EXPECT_EQ(r.d1, kNow);
  EXPECT_EQ(r.d2 + r.d3, 0);
  for (const auto& c : r.con) EXPECT_EQ(c, "");
  EXPECT_EQ(r.port + r.desc, "");
  EXPECT_EQ(r.index, 12);
  EXPECT_EQ(r.emailalert + r.yellowalert, 0);
  // The defaults split at 10: flags 0 to 10 are cleared and 11 to 20 are set.
  for (size_t i = 0; i <= 20; ++i) EXPECT_EQ(r.genbol[i], i <= 10 ? 0 : 1) << i;
  for (int v : r.genint) EXPECT_EQ(v, 0);
}

// A present-layout file as an older writer left it: scrambled passwords, run-time fields set.
Raw older_table() {
  Raw f(26288);
  // chain says how far the password is scrambled: 25 for the whole span, or the password's length
  // for a writer that stopped at the used characters.
  auto rec = [&](size_t s, const std::string& name, const std::string& pw, size_t chain) {
    const size_t b = s * 848;
    f.u8(b, 1);
    f.u8(b + 2, 1);  // temp
    f.shortstr(b + 6, "host" + std::to_string(s));
    f.shortstr(b + 87, name);
    f.shortstr(b + 168, "admin");
    f.shortstr(b + 249, pw);
    // Has to follow the shortstr call, since the chain starts from the stored length byte and
    // works on the characters in place.
    scramble(f, b + 249, chain);
    f.shortstr(b + 330, "1500");
    f.f64(b + 576, 100.0);
    f.i32(b + 600, static_cast<int32_t>(s));
    f.i32(b + 604, 3);
    f.i32(b + 608, 1);
    // Above 100, so loading does not rescale it and has no reason to save the file.
    f.i32(b + 612, 718);
    // Sets flags 0 to 4 and, below, integers 1 to 4, so each group has members that loading clears
    // and members that it must keep.
    for (size_t i = 0; i <= 4; ++i) f.u8(b + 616 + i, 1);
    for (size_t i = 1; i <= 4; ++i) f.i32(b + 640 + 4 * i, 5);
  };
  // The three slots cover a short password with the full chain, one longer than the chain, and a
  // short one chained over its used characters. Slots 3 to 30 stay zero.
  rec(0, "FIVE", "abcde", 25);
  rec(1, "THIRTY", thirty(), 25);
  rec(2, "USEDONLY", "abcde", 5);
  return f;
}

TEST_F(ServersTest, ScrambledFixturesHaveTheDocumentedShape) {
  const Raw f = older_table();
  const std::string plain = thirty();
  // Checks the fixture itself: if scramble went past position 25, the load tests could pass
  // against a layout that older writers did not produce.
  for (size_t i = 26; i <= 30; ++i) EXPECT_EQ(f.at(848 + 249 + i), plain[i - 1]) << "kept readable: " << i;
  EXPECT_NE(f.at(848 + 249 + 25), plain[24]);
  for (size_t i = 1; i <= 5; ++i) EXPECT_NE(f.at(2 * 848 + 249 + i), "abcde"[i - 1]);
  for (size_t i = 6; i <= 25; ++i) EXPECT_EQ(f.at(2 * 848 + 249 + i), 0) << "only 250-254 changed: " << i;
}

TEST_F(ServersTest, LoadUnscramblesAndResetsRunTimeFields) {
  const Raw f = older_table();
  write("servrec.dat", f.b);
  loadservers();
  const tservtable t = servarr().snapshot();
  EXPECT_EQ(t[0].con[3], "abcde");
  EXPECT_EQ(t[1].con[3], thirty());
  EXPECT_EQ(t[2].con[3], "abcde");
  EXPECT_EQ(t[1].con[1], "THIRTY");
  EXPECT_EQ(t[0].emailalert + t[0].yellowalert, 0);
  EXPECT_EQ(t[0].genbol[0] + t[0].genbol[1] + t[0].genbol[2], 0);
  EXPECT_EQ(t[0].genbol[3] + t[0].genbol[4], 2) << "SSL and IPv6 stay";
  EXPECT_EQ(t[0].genint[1] + t[0].genint[2] + t[0].genint[3], 0);
  EXPECT_EQ(t[0].genint[4], 5);
  EXPECT_EQ(t[0].temp, 0);
  EXPECT_EQ(t[0].d1, kNow);
  EXPECT_EQ(t[0].tsmvers, 718);
  // Slot 5 was reset to index 5 before the read; the zero shows that a whole record from the file
  // replaces the reset values completely.
  EXPECT_EQ(t[5].index, 0) << "an empty slot of the file reads as stored";
  // Clearing run-time fields changes the table in memory but does not count as a conversion, so
  // the bytes on disk must be identical.
  EXPECT_EQ(file("servrec.dat"), f.b) << "nothing to convert: not saved";
  EXPECT_NE(tracefile().find("Servrec size=26288"), std::string::npos);
  EXPECT_NE(tracefile().find(">>> Leaving loadservers"), std::string::npos);
}

TEST_F(ServersTest, OldScaleVersionIsConvertedAndSaved) {
  Raw f = older_table();
  // Puts slot 0's tsmvers at 63, inside the 1 to 100 range. That single value is enough to have
  // the whole table saved.
  f.i32(612, 63);
  write("servrec.dat", f.b);
  loadservers();
  EXPECT_EQ(servarr().get(0).tsmvers, 630);
  Raw disk(0);
  disk.b = file("servrec.dat");
  ASSERT_EQ(disk.b.size(), 26288u);
  EXPECT_EQ(disk.i32at(612), 630);
  EXPECT_EQ(disk.at(249), 0) << "password not in the file";
  EXPECT_EQ(disk.b.find("abcde"), std::string::npos);
  EXPECT_EQ(record_secrets().get("servrec.dat/0/con3"), "abcde");
  // Slot 1 needed no conversion, yet its password moves to the store too, because a save covers
  // the whole table.
  EXPECT_EQ(record_secrets().get("servrec.dat/1/con3"), thirty());
}

Raw old_layout(size_t records = 31) {
  Raw f(7192);
  for (size_t s = 0; s < records; ++s) {
    const size_t b = s * 232;
    f.u8(b, 1);
    // perm is set in slot 1 alone, so a conversion that mixed up slots or flag bytes would show.
    f.u8(b + 1, s == 1);
    f.u8(b + 3, 1);
    f.shortstr(b + 6, "addr" + std::to_string(s));
    f.shortstr(b + 32, "NAME" + std::to_string(s));
    f.shortstr(b + 58, "id");
    f.shortstr(b + 84, "secret" + std::to_string(s));
    scramble(f, b + 84);
    f.shortstr(b + 110, "1500");
    f.f64(b + 136, 45000.5);
    f.i32(b + 144, static_cast<int32_t>(s));
    // 63 on the older scale; the converted record must read 630, multiplied once.
    f.i32(b + 156, 63);
    f.u8(b + 160 + 3, 1);
    f.u8(b + 160 + 20, 1);
    // Fills the 11 integers of the older record with 100 to 110, so a shifted index is visible in
    // the value.
    for (size_t i = 0; i <= 10; ++i) f.i32(b + 184 + 4 * i, static_cast<int32_t>(100 + i));
  }
  return f;
}

TEST_F(ServersTest, OlderLayoutIsConvertedAndSavedInThePresentOne) {
  write("servrec.dat", old_layout().b);
  loadservers();
  const tservtable t = servarr().snapshot();
  for (size_t s = 0; s < 31; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(t[s].inuse, 1);
    EXPECT_EQ(t[s].alert, 1);
    EXPECT_EQ(t[s].con[0], "addr" + std::to_string(s));
    EXPECT_EQ(t[s].con[1], "NAME" + std::to_string(s));
    EXPECT_EQ(t[s].con[2], "id");
    EXPECT_EQ(t[s].con[3], "secret" + std::to_string(s));
    EXPECT_EQ(t[s].port, "1500");
    EXPECT_EQ(t[s].lastacc, 45000.5);
    EXPECT_EQ(t[s].index, static_cast<int32_t>(s));
    EXPECT_EQ(t[s].tsmvers, 630);
    EXPECT_EQ(t[s].desc + t[s].plat, "");
    EXPECT_EQ(t[s].genbol[3] + t[s].genbol[20], 2);
    EXPECT_EQ(t[s].genint[0], 100);
    // The file held 101 here; the conversion carries it over and the run-time reset then clears
    // it. genint[0] and genint[10] show that their neighbours survive.
    EXPECT_EQ(t[s].genint[1], 0) << "reset at load";
    EXPECT_EQ(t[s].genint[10], 110);
    // The first integer that the older layout lacks; a value here would mean the conversion had
    // read beyond the record's eleven.
    EXPECT_EQ(t[s].genint[11], 0);
  }
  EXPECT_EQ(t[1].perm, 1);
  EXPECT_NE(tracefile().find("Servrec size=7192"), std::string::npos);
  EXPECT_NE(tracefile().find("Doing servrec conversion"), std::string::npos);
  const std::string disk = file("servrec.dat");
  ASSERT_EQ(disk.size(), 26288u);
  EXPECT_EQ(disk.find("secret"), std::string::npos);
  EXPECT_EQ(record_secrets().get("servrec.dat/30/con3"), "secret30");

  // Empties the registry, so the values checked next can come only from the saved file and the
  // secret store, which shows the converted file loads as the present layout.
  servarr().replace(tservtable{});
  loadservers();
  EXPECT_EQ(servarr().get(30).con[3], "secret30");
  EXPECT_EQ(servarr().get(30).con[1], "NAME30");
  EXPECT_EQ(servarr().get(30).tsmvers, 630);
}

TEST_F(ServersTest, ShortFilesLoadTheirWholeRecordsAndAreNeverSaved) {
  struct Case {
    const char* what;
    std::string bytes;
    size_t whole;  // records read
  };
  Raw present = older_table();
  for (size_t s = 0; s < 31; ++s) {
    present.u8(s * 848, 1);
    present.shortstr(s * 848 + 87, "S" + std::to_string(s));
    // 50 calls for rescaling, so these files would be saved if the table's changes alone decided
    // it. What keeps the bytes untouched is the check for a whole file.
    present.i32(s * 848 + 612, 50);
  }
  const Case cases[] = {
      {"older layout cut short", old_layout().b.substr(0, 5000), 5000 / 232},
      {"present layout cut short", present.b.substr(0, 10000), 10000 / 848},
      // Below the older layout's size a present file is still read as what it is, not as a
      // server table of the older layout with a nameless server in slot 0.
      {"present layout cut below the older size", present.b.substr(0, 5000), 5000 / 848},
  };
  // The cases hold 21, 11 and 5 whole records. They share one registry, so each load must also
  // clear what the case before it left behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("servrec.dat", c.bytes);
    loadservers();
    const tservtable t = servarr().snapshot();
    // Checks both sides of the cut: the last whole record is read, and the next one, partly
    // present in the file, is not.
    EXPECT_EQ(t[c.whole - 1].inuse, 1);
    EXPECT_NE(t[c.whole - 1].con[1], "");
    EXPECT_EQ(t[c.whole].inuse, 0) << "a record cut in two keeps its reset values";
    EXPECT_EQ(t[c.whole].con[1], "");
    // The index equals the slot number, which shows the reset values and not zeros from the
    // unfilled part of the image.
    EXPECT_EQ(t[c.whole].index, static_cast<int32_t>(c.whole));
    EXPECT_EQ(t[30].tsmvers, 600);
    EXPECT_EQ(file("servrec.dat"), c.bytes) << "never saved over";
  }
  // The expected size in the message tells which layout was recognised: 5000 bytes count against
  // 7192 in the first case and against 26288 in the third.
  EXPECT_NE(errorlog().find("Loadservers exception : servrec.dat holds 5000 of 7192 bytes"), std::string::npos);
  EXPECT_NE(errorlog().find("Loadservers exception : servrec.dat holds 10000 of 26288 bytes"), std::string::npos);
  EXPECT_NE(errorlog().find("Loadservers exception : servrec.dat holds 5000 of 26288 bytes"), std::string::npos);
}

TEST_F(ServersTest, GarbledLengthBytesAreCutToTheField) {
  Raw f(26288);
  f.u8(0, 1);
  // The stored length 200 exceeds the 80-byte field, and all 80 bytes hold 'h', so reading too far
  // would bring in other bytes and reading too little would shorten the string.
  f.u8(6, 200);
  for (size_t i = 7; i < 87; ++i) f.u8(i, 'h');
  f.u8(330, 255);
  for (size_t i = 331; i < 370; ++i) f.u8(i, '9');
  // One above the limit of 150, the smallest wrong length for desc. Its characters are zeros, so
  // just the size is checked.
  f.u8(411, 151);
  write("servrec.dat", f.b);
  loadservers();
  const tservrec r = servarr().get(0);
  EXPECT_EQ(r.con[0], std::string(80, 'h'));
  EXPECT_EQ(r.port, std::string(39, '9'));
  EXPECT_EQ(r.desc.size(), 150u);
}

TEST_F(ServersTest, PasswordsLiveInTheSecretStoreAndReloadInClear) {
  tservtable t = servarr().snapshot();
  for (int s = 0; s < kSlots; ++s) initservrec(t[static_cast<size_t>(s)], s);
  t[4].inuse = 1;
  t[4].con = {"h", "S4", "admin", "pw-four"};
  t[4].genint[1] = 9;
  t[4].d1 = 1.0;
  // As long as the field allows, to show that neither the save nor the load cuts a password of
  // exactly 80 characters.
  t[9].con[3] = std::string(80, 'z');
  servarr().replace(t);
  ASSERT_TRUE(saveservers());
  // The save zeroes genint[1] and moves d1 in its own copy; the live registry must keep counting
  // from its old values.
  EXPECT_EQ(servarr().get(4).genint[1], 9) << "memory unchanged";
  EXPECT_EQ(servarr().get(4).d1, 1.0);
  Raw disk(0);
  disk.b = file("servrec.dat");
  ASSERT_EQ(disk.b.size(), 26288u);
  EXPECT_EQ(disk.b.find("pw-four"), std::string::npos);
  EXPECT_EQ(disk.b.find("zzzz"), std::string::npos);
  EXPECT_EQ(disk.at(4 * 848 + 249), 0);
  // 640 + 4 * 1 = 644, the place of genint[1] within slot 4.
  EXPECT_EQ(disk.i32at(4 * 848 + 644), 0) << "genint[1] zero in the copy";
  EXPECT_EQ(disk.f64at(4 * 848 + 576), kNow) << "d1 now in the copy";

  servarr().replace(tservtable{});
  loadservers();
  EXPECT_EQ(servarr().get(4).con[3], "pw-four");
  EXPECT_EQ(servarr().get(9).con[3], std::string(80, 'z'));
  EXPECT_EQ(servarr().get(4).to_image().str().substr(249, 8), "\x07pw-four") << "wire image in clear";

  // A password removed in memory leaves the store at the next save.
  servarr().update([](tservtable& tt) { tt[4].con[3].clear(); });
  ASSERT_TRUE(saveservers());
  EXPECT_FALSE(record_secrets().get("servrec.dat/4/con3"));
}

TEST_F(ServersTest, OlderScrambledPasswordIsProtectedAtTheNextSave) {
  write("servrec.dat", older_table().b);
  loadservers();
  // Loading unscrambles into memory without writing to the store; the save that follows moves the
  // password there.
  EXPECT_FALSE(record_secrets().get("servrec.dat/0/con3"));
  ASSERT_TRUE(saveservers());
  Raw disk(0);
  disk.b = file("servrec.dat");
  // The save blanks the field in all three slots, including the 30-character password whose last
  // five characters stood in clear.
  for (size_t s = 0; s < 3; ++s) EXPECT_EQ(disk.b.substr(s * 848 + 249, 81), std::string(81, '\0')) << s;
  EXPECT_EQ(record_secrets().get("servrec.dat/2/con3"), "abcde");
  servarr().replace(tservtable{});
  loadservers();
  EXPECT_EQ(servarr().get(0).con[3], "abcde");
  EXPECT_EQ(servarr().get(1).con[3], thirty());
}

TEST_F(ServersTest, DamagedProtectedPasswordLoadsEmptyWithAnErrorLine) {
  write("servrec.dat", older_table().b);
  loadservers();
  ASSERT_TRUE(saveservers());
  // The save above has emptied the password fields in the file, so once the store can no longer
  // open its values there is nothing left to read the password from.
  testing::write_all(dir / "secrets" / "data.key", std::string(32, 'k'));  // another key
  loadservers();
  EXPECT_EQ(servarr().get(0).con[3], "");
  // One unreadable password does not abort the load: the other fields of the same slot still
  // arrive.
  EXPECT_EQ(servarr().get(0).con[1], "FIVE");
  EXPECT_NE(errorlog().find("Loadservers exception : protected value servrec.dat/0/con3"), std::string::npos);
}

TEST_F(ServersTest, MissingFileGivesResetSlotsAndNoFile) {
  // Shows that the reset starts from the live table: plat was set in memory only and must still be
  // there after a load without a file.
  servarr().update([](tservtable& t) { t[3].plat = "kept"; });
  loadservers();
  for (int s = 0; s < kSlots; ++s) {
    EXPECT_EQ(servarr().get(s).index, s);
    EXPECT_EQ(servarr().get(s).inuse, 0);
  }
  EXPECT_EQ(servarr().get(3).plat, "kept");
  // The reset version 600 is outside the rescaled range, so nothing counts as changed and no file
  // is created.
  EXPECT_FALSE(has("servrec.dat"));
}

TEST_F(ServersTest, SlotAccessOutOfRangeChangesNothing) {
  tservrec r;
  r.inuse = 1;
  EXPECT_FALSE(servarr().set(31, r));
  EXPECT_FALSE(servarr().set(-1, r));
  EXPECT_TRUE(servarr().set(30, r));
  EXPECT_EQ(servarr().get(30).inuse, 1);
  // The slot just written is 30, so a read clamped to the last slot would return 1 here.
  EXPECT_EQ(servarr().get(31).inuse, 0);
}

// Every write moves the generation on, and only a write: a reader that finds the generation it
// read at knows the table as it is.
TEST_F(ServersTest, TheGenerationMovesWithEveryWriteOnly) {
  GuardedServers& s = servarr();
  // The registry is one object for the whole process and earlier tests may have written to it, so
  // the counts below are relative to g.
  const uint64_t g = s.generation();
  s.get(0);
  s.snapshot();
  s.read([](const tservtable&) { return 0; });
  EXPECT_EQ(s.read_at([](const tservtable&, uint64_t at) { return at; }), g);
  EXPECT_EQ(s.generation(), g);
  EXPECT_EQ(s.update([](tservtable& t) { t[2].perm = 1; }), g + 1);
  EXPECT_TRUE(s.set(2, tservrec{}));
  EXPECT_FALSE(s.set(31, tservrec{}));  // nothing written
  // Two writes since g, the update and the accepted set; the rejected set must not count, or
  // readers would reload an unchanged table.
  EXPECT_EQ(s.generation(), g + 2);
  s.replace(tservtable{});
  EXPECT_EQ(s.read_at([](const tservtable&, uint64_t at) { return at; }), g + 3);
}

}  // namespace
}  // namespace qorv::core
