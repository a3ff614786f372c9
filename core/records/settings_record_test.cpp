// Tests of the settings record: golden offsets, defaults, repairs and conversions, short and
// garbled files, passwords at rest, and the save's follow-ups.
#include "core/records/settings_record.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/records/record_secrets.h"
#include "core/records/records_test_fixture.h"
#include "platform/file_store.h"

namespace qorv::core {
namespace {

using SettingsTest = RecordsTest;

// A whole settings.dat of the present version with a few plausible values.
Raw current_file() {
  // Each string takes 81 bytes, a length byte and 80 characters, so str[k] starts at 81*(k-1):
  // str[12] at 891. The integers follow at 1620 + 4*(k-1), the one-byte booleans at 2020 + (k-1)
  // and the dates at 2120 + 8*(k-1), which ends the record at 2200. Elements not set here are
  // meant to read as empty or zero.
  Raw r(2200);
  r.shortstr(0, "mail.local");           // str[1]
  r.shortstr(891, "/srv/reports/");      // str[12]
  r.shortstr(972, "ftp.vendor.test");    // str[13]
  r.i32(1620, 11);                       // int[1]
  r.i32(1624, 30);                       // int[2]
  r.i32(1656, 1950);                     // int[10]
  r.i32(1684, 1);                        // int[17]
  r.i32(1680, 10);                       // int[16]
  r.i32(1688, 587);                      // int[18]
  r.i32(1692, 120);                      // int[19]
  r.i32(1700, 15);                       // int[21]
  r.i32(1864, 3);                        // int[62]
  r.i32(2016, 63);                       // int[100]
  r.f64(2128, 0.25);                     // dt[2]
  return r;
}

// Fills elements at or near both ends of each array, so a wrong element size or a missing gap
// shifts at least one of them. The expected bytes are built by hand from fixed offsets and not
// with the record's own code, which could repeat its own mistake.
TEST_F(SettingsTest, ElementsSitAtTheirOffsets) {
  tsetrec rec;
  rec.str[1] = "host";
  rec.str[3] = "pw";
  rec.str[20] = "last";
  rec.int_[1] = 0x01020304;
  rec.int_[100] = -2;
  rec.bol[1] = 1;
  rec.bol[100] = 7;
  rec.dt[1] = 0.25;
  rec.dt[10] = 46000.5;
  const platform::RecordImage img = rec.to_image();
  ASSERT_EQ(img.size(), 2200u);
  Raw want(2200);
  want.shortstr(0, "host");
  want.shortstr(162, "pw");
  want.shortstr(1539, "last");
  want.i32(1620, 0x01020304);
  want.i32(2016, -2);
  want.u8(2020, 1);
  want.u8(2119, 7);
  want.f64(2120, 0.25);
  want.f64(2192, 46000.5);
  EXPECT_EQ(img.str(), want.b);
  // The way back is checked from the hand-built bytes, so reading is tested apart from writing.
  EXPECT_EQ(tsetrec::from_image(platform::RecordImage(want.b.data(), want.b.size())), rec);
}

// Loading and storing must not tidy up elements the program does not use, nor booleans other than
// 0 and 1.
TEST_F(SettingsTest, ReservedElementsAndRawBooleansPassThrough) {
  Raw r = current_file();
  // Covers all integers, booleans and dates with a running pattern. Byte 2020, bol[1], gets
  // 2020*7+3 = 14143, which is 63 modulo 256; a conversion to a real bool would turn it into 1 and
  // fail the comparison.
  for (size_t i = 1620; i < 2200; ++i) r.u8(i, static_cast<uint8_t>(i * 7 + 3));
  r.shortstr(81 * 4, "reserved str5");
  r.shortstr(81 * 19, "reserved str20");
  const platform::RecordImage img(r.b.data(), r.b.size());
  EXPECT_EQ(tsetrec::from_image(img).to_image().str(), r.b);
}

// The two images differ only in the passwords, str[3] at 162 and str[16] at 1215: the disk image
// leaves them out, while the wire image carries them in clear.
TEST_F(SettingsTest, DiskImageHoldsEmptyPasswordsWireImageClear) {
  tsetrec rec;
  rec.str[2] = "user";
  rec.str[3] = "smtp-secret";
  rec.str[16] = "ftp-secret";
  Raw disk(rec.to_disk_image().size());
  disk.b = rec.to_disk_image().str();
  EXPECT_EQ(disk.at(162), 0);
  EXPECT_EQ(disk.at(1215), 0);
  // Searches the whole image, since a length byte of zero alone could still leave the old
  // characters behind it.
  EXPECT_EQ(disk.b.find("secret"), std::string::npos);
  EXPECT_EQ(disk.b.substr(81, 5), "\x04user");
  const std::string wire = rec.to_image().str();
  EXPECT_EQ(wire.substr(162, 12), "\x0bsmtp-secret");
  // The literal is split because a hex escape takes as many hex digits as follow: the "f" of "ftp"
  // would otherwise become part of the length byte.
  EXPECT_EQ(wire.substr(1215, 11), "\x0a" "ftp-secret");
}

// With no file the record is filled from the defaults and the environment's ports. Nothing is
// stored until someone saves, so the test also checks that no file appears.
TEST_F(SettingsTest, FirstStartWithoutFileHasDefaultsAndWritesNothing) {
  env().instance = 2;
  env().default_aweb_port = 1948;
  env().default_cweb_port = 1949;
  loadsetrec();
  const tsetrec r = setrec().get();
  EXPECT_EQ(r.str[1], "Your SMTP server");
  EXPECT_EQ(r.str[12], dir.str() + "myfiles/");
  EXPECT_GE(r.str[13].size(), 2u);
  EXPECT_EQ(r.int_[18], 25);
  EXPECT_EQ(r.int_[10], 1948);
  EXPECT_EQ(r.int_[14], 1949);
  EXPECT_EQ(r.int_[1], 3);
  EXPECT_EQ(r.int_[2], 30);
  EXPECT_EQ(r.int_[19], 120);
  EXPECT_EQ(r.int_[21], 15);
  EXPECT_EQ(r.int_[22], 0);
  EXPECT_EQ(r.int_[62], 3);
  EXPECT_EQ(r.int_[100], 63);
  // These 32 elements are the report hours, which the conversion of a single report time also
  // fills.
  for (int k = 30; k <= 61; ++k) EXPECT_EQ(r.int_[k], 7) << k;
  EXPECT_EQ(r.dt[2], 0.25);
  EXPECT_EQ(r.dt[1], 0) << "the present layout has no single report time to hand to clients";
  EXPECT_EQ(r.bol[1] + r.bol[15] + r.bol[51], 0);
  EXPECT_FALSE(has("settings.dat"));
}

// A client that still holds a report time in dt[1] (as earlier downloads carried it) sends it
// back with its own report hours: they stay the operator's at every later start.
TEST_F(SettingsTest, AnUploadedReportTimeNeverConvertsTheReportHoursLater) {
  loadsetrec();
  setrec().update([](tsetrec& r) {
    for (int k = 30; k <= 61; ++k) r.int_[k] = 9;
    r.int_[22] = 80;
    r.dt[1] = 0.25;
  });
  ASSERT_TRUE(savesetrec());
  Raw disk(0);
  disk.b = file("settings.dat");
  // dt[1] must be zero in the file itself. A 0.25 left there would be taken at the next start for
  // a single report time, and all hours would become 6 instead of 9.
  EXPECT_EQ(disk.f64at(2120), 0.0);
  for (int start = 0; start < 2; ++start) {
    // Blanks the record in memory, so the values checked below can only come from the file. The
    // second round shows that the first start did not change them either.
    setrec().set(tsetrec{});
    loadsetrec();
    const tsetrec r = setrec().get();
    for (int k = 30; k <= 61; ++k) EXPECT_EQ(r.int_[k], 9) << k;
    EXPECT_EQ(r.int_[22], 80);
    EXPECT_EQ(r.dt[1], 0);
  }
}

// Each case changes one whole, present-version file, loads it and checks the record. Conversions
// are written back at once, while repairs of empty or low elements stay in memory until the next
// save.
TEST_F(SettingsTest, LoadRepairsAndConvertsInOrder) {
  struct Case {
    const char* what;
    std::function<void(Raw&)> make;
    std::function<void(const tsetrec&)> check;
    // Tells whether the load itself must have written the file.
    bool saved;
  };
  const Case cases[] = {
      {"untouched", [](Raw&) {},
       [](const tsetrec& r) {
         EXPECT_EQ(r.str[1], "mail.local");
         EXPECT_EQ(r.int_[18], 587);
       },
       false},
      {"one report time 06:00", [](Raw& f) { f.f64(2120, 0.25); },
       [](const tsetrec& r) {
         // A date value counts in days, so 0.25 is 0.25*24 = 6 hours, and every report hour
         // becomes 6. dt[1] is cleared afterwards, which keeps the conversion from running again.
         for (int k = 30; k <= 61; ++k) EXPECT_EQ(r.int_[k], 6) << k;
         EXPECT_EQ(r.dt[1], 0);
         EXPECT_EQ(r.int_[22], 95);
       },
       true},
      {"empty and low elements",
       [](Raw& f) {
         // Too short to be kept as a folder: a single character is replaced by the default just as
         // an empty value would be.
         f.shortstr(891, "x");
         f.shortstr(972, "");
         f.i32(1656, 0);
         f.i32(1680, 0);
         f.i32(1684, 0);
         f.i32(1688, 0);
         // Not zero but still too low, so this element is raised to 120. The zeros around it show
         // the plain "not set" repair.
         f.i32(1692, 5);
         f.i32(1700, 0);
         f.i32(1864, 0);
         f.f64(2128, 0);
       },
       [this](const tsetrec& r) {
         EXPECT_EQ(r.str[12], dir.str() + "myfiles/");
         EXPECT_GE(r.str[13].size(), 2u);
         EXPECT_EQ(r.int_[10], 1950);
         EXPECT_EQ(r.int_[16], 10);
         EXPECT_EQ(r.int_[17], 1);
         EXPECT_EQ(r.int_[18], 25);
         EXPECT_EQ(r.int_[19], 120);
         EXPECT_EQ(r.int_[21], 15);
         EXPECT_EQ(r.int_[62], 3);
         EXPECT_EQ(r.dt[2], 0.25);
       },
       false},
      {"alert intervals stay zero without level 1",
       [](Raw& f) {
         // int[2] is 30 in the base file, and that is why the case before this one repairs int[16]
         // and int[17] to 10 and 1. With int[2] at zero the same two zeros are valid and must
         // stay.
         f.i32(1624, 0);
         f.i32(1680, 0);
         f.i32(1684, 0);
       },
       [](const tsetrec& r) {
         EXPECT_EQ(r.int_[16], 0);
         EXPECT_EQ(r.int_[17], 0);
       },
       false},
      {"version 46",
       [](Raw& f) {
         // This old version loses its SMTP user, password and bol[1], and its port goes back from
         // 587 to 25. The version then moves straight to 63.
         f.i32(2016, 46);
         f.shortstr(81, "smtpuser");
         f.shortstr(162, "smtppw");
         f.u8(2020, 1);
         f.i32(1708, 5);
       },
       [](const tsetrec& r) {
         EXPECT_EQ(r.str[2], "");
         EXPECT_EQ(r.str[3], "");
         EXPECT_EQ(r.bol[1], 0);
         EXPECT_EQ(r.int_[18], 25);
         EXPECT_EQ(r.int_[100], 63);
         EXPECT_EQ(r.int_[23], 5) << "the price conversion does not apply";
       },
       true},
      {"version 50",
       [](Raw& f) {
         // The price conversion multiplies by 100, so 1, 2 and 3 become 100, 200 and 300. The
         // version becomes 53, not 63, and the SMTP port keeps its 587.
         f.i32(2016, 50);
         f.i32(1708, 1);
         f.i32(1712, 2);
         f.i32(1716, 3);
       },
       [](const tsetrec& r) {
         EXPECT_EQ(r.int_[23], 100);
         EXPECT_EQ(r.int_[24], 200);
         EXPECT_EQ(r.int_[25], 300);
         EXPECT_EQ(r.int_[100], 53);
         EXPECT_EQ(r.int_[18], 587);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raw f = current_file();
    c.make(f);
    write("settings.dat", f.b);
    loadsetrec();
    c.check(setrec().get());
    if (c.saved) {
      const tsetrec ondisk = tsetrec::from_image(platform::RecordImage(file("settings.dat").data(), 2200));
      EXPECT_EQ(ondisk.int_[100], setrec().get().int_[100]);
      c.check(ondisk);  // converted once: the next start finds nothing left to convert
    } else {
      // Compares all bytes with what was written, so even a save that changed nothing but a
      // repaired element would show.
      EXPECT_EQ(file("settings.dat"), f.b) << "no conversion, no save";
    }
  }
  EXPECT_NE(tracefile().find("Converting setrec from pre 4.7"), std::string::npos);
  EXPECT_NE(tracefile().find("Converting setrec to version 5.3"), std::string::npos);
}

// A file cut short is read as far as it goes, reported, and never converted or saved: it
// would otherwise pass for an old version and lose its SMTP credentials.
TEST_F(SettingsTest, ShortFileIsNotTakenForAnOldVersion) {
  // The cuts fall at different parts of the layout: 1000 ends inside str[13], before any integer;
  // 2100 keeps all integers and bol[1] to bol[80] but no dates; 0 is an empty file.
  for (size_t cut : {size_t{1000}, size_t{2100}, size_t{0}}) {
    SCOPED_TRACE(cut);
    Raw f = current_file();
    // At the 2100 cut this version number is really present and asks for a conversion. At the
    // shorter cuts it is missing, and a zero in its place would look older still.
    f.i32(2016, 46);
    f.shortstr(81, "smtpuser");
    f.shortstr(162, "smtppw");
    f.u8(2020, 1);
    f.i32(1708, 5);
    const std::string part = f.b.substr(0, cut);
    write("settings.dat", part);
    loadsetrec();
    const tsetrec r = setrec().get();
    if (cut >= 1000) {
      EXPECT_EQ(r.str[1], "mail.local");
      EXPECT_EQ(r.str[2], "smtpuser");
      EXPECT_EQ(r.str[3], "smtppw");
    }
    if (cut >= 2100) {
      EXPECT_EQ(r.bol[1], 1);
    }
    EXPECT_EQ(r.int_[23], cut >= 2100 ? 5 : 0) << "no price conversion";
    // The version in memory is set to the present one although the file said 46 or nothing.
    // Otherwise an operator's next save would store an old version number along with the record.
    EXPECT_EQ(r.int_[100], 63) << "a later save must not make the next start convert";
    EXPECT_EQ(r.int_[18], cut >= 2100 ? 587 : 25) << "repairs still apply";
    EXPECT_EQ(file("settings.dat"), part) << "never saved over";
  }
  EXPECT_NE(errorlog().find("Loading settings.dat exception : "), std::string::npos);
  EXPECT_EQ(tracefile().find("Converting setrec"), std::string::npos);
}

// The first string claims 255 characters where only 80 fit. Taken at its word it would run on into
// the following fields, so the length is cut to 80 and str[2] stays empty.
TEST_F(SettingsTest, GarbledLengthBytesAreCutToTheField) {
  Raw f = current_file();
  f.u8(0, 255);
  for (size_t i = 1; i <= 80; ++i) f.u8(i, 'a');
  write("settings.dat", f.b);
  loadsetrec();
  EXPECT_EQ(setrec().str(1), std::string(80, 'a'));
  EXPECT_EQ(setrec().str(2), "");
}

TEST_F(SettingsTest, PasswordsLiveInTheSecretStoreNotTheFile) {
  loadsetrec();
  setrec().update([](tsetrec& r) {
    r.str[3] = "smtp-secret";
    r.str[16] = "ftp-secret";
  });
  ASSERT_TRUE(savesetrec());
  Raw disk(0);
  disk.b = file("settings.dat");
  ASSERT_EQ(disk.b.size(), 2200u);
  EXPECT_EQ(disk.at(162), 0);
  EXPECT_EQ(disk.at(1215), 0);
  EXPECT_EQ(disk.b.find("secret"), std::string::npos);
  // The store's key is made of the file name and the element, so each password has an entry of its
  // own.
  EXPECT_EQ(record_secrets().get("settings.dat/str3"), "smtp-secret");

  // Without this the passwords could simply be left over in memory, and the load would prove
  // nothing.
  setrec().set(tsetrec{});
  loadsetrec();
  EXPECT_EQ(setrec().str(3), "smtp-secret");
  EXPECT_EQ(setrec().str(16), "ftp-secret");
  EXPECT_EQ(setrec().get().to_image().str().substr(162, 12), "\x0bsmtp-secret") << "wire image in clear";

  setrec().update([](tsetrec& r) { r.str[3].clear(); });
  ASSERT_TRUE(savesetrec());
  // Clearing a password has to remove its stored entry as well, or the next load would bring the
  // old one back. The other password's entry must survive this.
  EXPECT_FALSE(record_secrets().get("settings.dat/str3"));
  loadsetrec();
  EXPECT_EQ(setrec().str(3), "");
  EXPECT_EQ(setrec().str(16), "ftp-secret");
}

TEST_F(SettingsTest, OlderClearPasswordIsReadAndProtectedAtTheNextSave) {
  Raw f = current_file();
  f.shortstr(162, "oldclear");
  f.shortstr(1215, "oldftp");
  write("settings.dat", f.b);
  loadsetrec();
  EXPECT_EQ(setrec().str(3), "oldclear");
  EXPECT_EQ(setrec().str(16), "oldftp");
  EXPECT_EQ(file("settings.dat"), f.b) << "protected at the next save, not at load";
  ASSERT_TRUE(savesetrec());
  // Both old passwords contain "old", so one search covers the two of them.
  EXPECT_EQ(file("settings.dat").find("old"), std::string::npos);
  setrec().set(tsetrec{});
  loadsetrec();
  EXPECT_EQ(setrec().str(3), "oldclear");
  EXPECT_EQ(setrec().str(16), "oldftp");
}

TEST_F(SettingsTest, DamagedProtectedPasswordLoadsEmptyWithAnErrorLine) {
  loadsetrec();
  setrec().update([](tsetrec& r) { r.str[3] = "smtp-secret"; });
  ASSERT_TRUE(savesetrec());
  // Replaces the store with an entry that has the right key but an unusable value. The load must
  // then leave this password empty and report it, and still deliver the rest of the record.
  testing::write_all(dir / "secrets" / "protected.txt", "settings.dat/str3\tAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\n");
  loadsetrec();
  EXPECT_EQ(setrec().str(3), "");
  EXPECT_EQ(setrec().str(1), "Your SMTP server");
  EXPECT_NE(errorlog().find("Loading settings.dat exception : protected value settings.dat/str3"), std::string::npos);
}

TEST_F(SettingsTest, SaveReschedulesTheHistoryRunAndAdoptsPortalPorts) {
  loadsetrec();
  setrec().update([](tsetrec& r) {
    r.int_[10] = 2950;
    r.int_[14] = 2951;
  });
  const platform::TDateTime day = 46372;  // 2026-12-16
  // The default dt[2] of 0.25 means 06:00. One minute before that, the next run is still today; at
  // exactly 06:00 it has moved to tomorrow, so a save at the due time cannot set the same run
  // again.
  clock->set(day + 0.25 - platform::kOneMinute);
  ASSERT_TRUE(savesetrec());
  EXPECT_DOUBLE_EQ(due_dates().next365shot(), day + 0.25);
  clock->set(day + 0.25);
  ASSERT_TRUE(savesetrec());
  EXPECT_DOUBLE_EQ(due_dates().next365shot(), day + 1.25);
  EXPECT_EQ(env().aweb_port, 2950);
  EXPECT_EQ(env().cweb_port, 2951);
}

TEST_F(SettingsTest, FailedSaveSkipsTheRest) {
  loadsetrec();
  // Known values that a successful save would change, so a follow-up step that ran in spite of the
  // failure shows up below.
  due_dates().set_next365shot(0);
  env().aweb_port = 1;
  setrec().update([](tsetrec& r) { r.int_[10] = 2950; });
  std::filesystem::create_directory(dir / "settings.dat");  // cannot be replaced by a file
  EXPECT_FALSE(savesetrec());
  EXPECT_EQ(due_dates().next365shot(), 0);
  EXPECT_EQ(env().aweb_port, 1);
  EXPECT_NE(errorlog().find("Savesetrec exception : "), std::string::npos);
}

// Adds the time of day to the whole day and goes one day on unless that moment is still ahead.
// With 0.25, a start at day + 0.1 gives day + 0.25, while day + 0.25 and day + 0.9 both give day +
// 1.25.
TEST(NextHistoryRun, BeforeAndAfterTheTimeOfDay) {
  const platform::TDateTime day = 46372;
  EXPECT_DOUBLE_EQ(next_history_run(day + 0.1, 0.25), day + 0.25);
  EXPECT_DOUBLE_EQ(next_history_run(day + 0.25, 0.25), day + 1.25);
  EXPECT_DOUBLE_EQ(next_history_run(day + 0.9, 0.25), day + 1.25);
}

// Readers never see half an upload.
TEST_F(SettingsTest, ReadersSeeWholeRecords) {
  // Within one record all strings carry the same letter, so a mixture of two writes shows as a
  // first string that differs from the last.
  tsetrec a, b;
  for (int k = 1; k <= 20; ++k) {
    a.str[k] = std::string(80, 'a');
    b.str[k] = std::string(80, 'b');
  }
  setrec().set(a);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) setrec().set(i % 2 ? a : b);
    stop = true;
  });
  int torn = 0;
  while (!stop) {
    tsetrec r = setrec().get();
    if (r.str[1] != r.str[20]) ++torn;
  }
  writer.join();
  EXPECT_EQ(torn, 0);
}

// Reads leave the generation alone, while update and set each raise it by one. A reader can thus
// tell from the number alone whether its copy is still current.
TEST_F(SettingsTest, TheGenerationMovesWithEveryWriteOnly) {
  const uint64_t g = setrec().generation();
  setrec().get();
  setrec().int_(1);
  EXPECT_EQ(setrec().read_at([](const tsetrec&, uint64_t at) { return at; }), g);
  setrec().update([](tsetrec& r) { r.int_[1] = 17; });
  EXPECT_EQ(setrec().generation(), g + 1);
  setrec().set(tsetrec{});
  // The sum checks that record and generation belong together. After the reset int[1] is 0, giving
  // g + 2; the earlier record's 17 paired with the new number would give g + 19.
  EXPECT_EQ(setrec().read_at([](const tsetrec& r, uint64_t at) { return at + static_cast<uint64_t>(r.int_[1]); }), g + 2);
}

}  // namespace
}  // namespace qorv::core
