// Tests of the local settings record: golden offsets, defaults, the older short layout.
#include "core/records/local_settings_record.h"

#include <gtest/gtest.h>

#include "core/records/records_test_fixture.h"

namespace qorv::core {
namespace {

using LocalSettingsTest = RecordsTest;

// Checks how tlocsetrec is laid out in its image and how loadlocsetrec and savelocsetrec treat
// locsetrec.dat. The layout test sets bytes by hand with Raw, decodes them and demands the same
// bytes back. The load tests feed a missing file, a 9,000-byte one and the full 11,144-byte one,
// and the slot passed to the load must end up in int_[1] whatever the file held. The last tests
// cover a failed save and the overloads that find the folder from the server's name.
TEST_F(LocalSettingsTest, FieldsSitAtTheirOffsetsAndPaddingPassesThrough) {
  Raw r(11144);
  r.shortstr(0, "old list 1");
  r.shortstr(162, "alert@a");
  r.shortstr(729, "str10");
  r.u8(810, 0xAA);
  // str[10] starts at 729 and takes 1 + 80 bytes, so it ends before 810; this byte and the next
  // fill the gap up to the integers at 812 and must survive the round trip.
  r.u8(811, 0xBB);
  r.i32(812, 4);
  r.i32(816, 2);
  r.i32(820, 25);
  r.i32(848, -10);
  r.u8(852, 1);
  r.u8(861, 5);
  r.u8(862, 0xCC);
  r.u8(863, 0xDD);
  r.f64(864, 1.25);
  r.f64(896, 5.5);
  r.b.replace(904, 7, "r1@x.ch");
  // Recipients lie 1,024 bytes apart, so recv[10] starts at 904 + 9216 = 10120 and its space ends
  // at 11144, the size of the image.
  r.b.replace(904 + 9 * 1024, 8, "r10@x.ch");
  const tlocsetrec rec = tlocsetrec::from_image(platform::RecordImage(r.b.data(), r.b.size()));
  EXPECT_EQ(rec.str[1], "old list 1");
  EXPECT_EQ(rec.str[3], "alert@a");
  EXPECT_EQ(rec.str[10], "str10");
  EXPECT_EQ(rec.int_[1], 4);
  EXPECT_EQ(rec.int_[2], 2);
  EXPECT_EQ(rec.int_[3], 25);
  EXPECT_EQ(rec.int_[10], -10);
  EXPECT_EQ(rec.bol[1], 1);
  EXPECT_EQ(rec.bol[10], 5);
  EXPECT_EQ(rec.dt[1], 1.25);
  EXPECT_EQ(rec.dt[5], 5.5);
  EXPECT_EQ(rec.recv[1], "r1@x.ch");
  EXPECT_EQ(rec.recv[10], "r10@x.ch");
  EXPECT_EQ(rec.to_image().str(), r.b);
}

TEST_F(LocalSettingsTest, MissingFileGivesDefaultsAndTheSlot) {
  tlocsetrec rec;
  // The stale text must be gone after the load: a missing file has to reset the record, not merely
  // set the defaults over it.
  rec.str[3] = "stale";
  ASSERT_TRUE(loadlocsetrec(6, rec, dir.str()));
  tlocsetrec want;
  want.int_[1] = 6;
  want.int_[3] = 10;
  EXPECT_EQ(rec, want);
  EXPECT_NE(tracefile().find(">>> Loading local settings"), std::string::npos);
}

TEST_F(LocalSettingsTest, OlderLayoutMovesItsListsToTheFirstExtraRecipients) {
  struct Case {
    std::string a, b, recv1;
  };
  const Case cases[] = {{"a@x", "b@y", "a@x,b@y"}, {"a@x", "", "a@x"}, {"", "b@y", "b@y"}, {"", "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recv1);
    Raw r(9000);
    r.shortstr(0, c.a);
    r.shortstr(81, c.b);
    r.shortstr(162, "alerts");
    r.i32(816, 3);
    write("locsetrec.dat", r.b);
    tlocsetrec rec;
    ASSERT_TRUE(loadlocsetrec(2, rec, dir.str()));
    EXPECT_EQ(rec.recv[1], c.recv1);
    // Both old lists must be emptied once joined, or the same addresses would stand in two places.
    EXPECT_EQ(rec.str[1] + rec.str[2], "");
    EXPECT_EQ(rec.str[3], "alerts");
    EXPECT_EQ(rec.int_[2], 3);
    EXPECT_EQ(rec.int_[3], 10);
    EXPECT_EQ(rec.int_[1], 2);
  }
}

TEST_F(LocalSettingsTest, PresentLayoutKeepsItsListsAndArchiveSpace) {
  for (int32_t space : {0, 5}) {
    tlocsetrec saved;
    saved.str[1] = "kept";
    saved.int_[3] = space;
    saved.recv[4] = std::string(1023, 'r');
    ASSERT_TRUE(savelocsetrec(1, saved, dir.str()));
    EXPECT_EQ(file("locsetrec.dat").size(), 11144u);
    tlocsetrec rec;
    ASSERT_TRUE(loadlocsetrec(9, rec, dir.str()));
    EXPECT_EQ(rec.str[1], "kept");
    EXPECT_EQ(rec.recv[1], "");
    EXPECT_EQ(rec.recv[4], saved.recv[4]);
    // An archive space of 0 counts as not set and loads as the default 10, while 5 is kept.
    EXPECT_EQ(rec.int_[3], space == 0 ? 10 : 5);
    EXPECT_EQ(rec.int_[1], 9);
  }
  EXPECT_NE(tracefile().find(">>> Saving local settings"), std::string::npos);
}

TEST_F(LocalSettingsTest, FailuresAreTraced) {
  tlocsetrec rec;
  EXPECT_FALSE(savelocsetrec(0, rec, dir.str() + "missing/"));
  EXPECT_NE(errorlog().find("Savelocsetrec exception : "), std::string::npos);
}

TEST_F(LocalSettingsTest, SlotFormUsesTheServerFolder) {
  tservrec r;
  r.inuse = 1;
  r.con[1] = "SRV1";
  servarr().set(3, r);
  tlocsetrec rec;
  rec.str[4] = "x@y";
  ASSERT_TRUE(savelocsetrec(3, rec));
  EXPECT_TRUE(has("SRV1/locsetrec.dat"));
  tlocsetrec back;
  ASSERT_TRUE(loadlocsetrec(3, back));
  EXPECT_EQ(back.str[4], "x@y");
  EXPECT_FALSE(loadlocsetrec(4, back)) << "slot without a name";
}

}  // namespace
}  // namespace qorv::core
