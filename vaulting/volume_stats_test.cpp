// Volume statistics: the 48-byte record, the error totals across TSM's counter resets, the daily
// update, deletion, the global sum and the files.
#include "vaulting/volume_stats.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

using ::testing::ElementsAre;

TEST(VolobjRecord, GoldenBytes) {
  tvolobjrec r;
  r.volname = "A00001L7";
  r.mounts = 0x01020304;
  r.w_tot = 5;
  r.r_tot = 6;
  r.w_last = -1;
  r.r_last = 7;
  platform::RecordImage img(kVolobjSize);
  r.save(img, 0);
  const std::string expect = std::string("\x08" "A00001L7", 9) + std::string(8, '\0') + std::string(3, '\0') +
                             std::string("\x04\x03\x02\x01", 4) + std::string("\x05\0\0\0", 4) +
                             std::string("\x06\0\0\0", 4) + std::string("\xff\xff\xff\xff", 4) +
                             std::string("\x07\0\0\0", 4) + std::string(8, '\0');
  ASSERT_EQ(img.str(), expect);
  const tvolobjrec back = tvolobjrec::load(img, 0);
  EXPECT_EQ(back.volname, "A00001L7");
  EXPECT_EQ(back.mounts, 0x01020304);
  EXPECT_EQ(back.w_last, -1);
  EXPECT_EQ(back.r_last, 7);
  // A length byte past the field is cut to it.
  img.put_u8(0, 200);
  EXPECT_EQ(tvolobjrec::load(img, 0).volname.size(), 16u);
}

TEST(VolobjRecord, ErrorTotalsFollowCounterResets) {
  struct Case {
    std::vector<std::string> readings;
    int32_t total;
    int32_t last;
  };
  const Case cases[] = {
      {{"3", "0", "2"}, 5, 2},  // reset, then new errors
      {{"3", "3"}, 3, 3},
      {{"3", "5"}, 5, 5},
      {{"5", "2"}, 7, 2},  // reset unseen between readings
      {{"0", "0"}, 0, -1},
      {{"4", "0", "0", "4"}, 8, 4},
      {{"x", " 2 ", ""}, 2, -1},  // text reads as 0
  };
  for (const auto& c : cases) {
    tvolobjrec r;
    for (const auto& v : c.readings) r.adjusterrors(v, "1");
    EXPECT_EQ(r.w_tot, c.total) << ::testing::PrintToString(c.readings);
    EXPECT_EQ(r.w_last, c.last) << ::testing::PrintToString(c.readings);
    EXPECT_EQ(r.r_tot, 1);  // the read counter alone: one reading of 1
  }
}

class VolumeStatsTest : public VaultTest {
 protected:
  VolumeStatsTest() {
    core::tservrec r = core::servarr().get(1);
    r.inuse = 1;
    r.name() = "SRV2";
    core::servarr().set(1, r);
    std::filesystem::create_directories(dir / "SRV1");
    std::filesystem::create_directories(dir / "SRV2");
  }
  ~VolumeStatsTest() override { volume_stats().free_all(); }

  // The volumes select answers with these rows (name, write, read, mounted), the mounts select
  // with these (name, count).
  void answer(ScriptedTsm& t, std::vector<std::string> vols, std::vector<std::string> mounts) {
    t.on("select volume_name,write_errors", ScriptedTsm::Answer{0, std::move(vols)});
    t.on("select volume_name,count(*)", ScriptedTsm::Answer{0, std::move(mounts)});
  }
  std::vector<std::string> data(const std::shared_ptr<tvolcol>& c) {
    std::vector<std::string> out;
    c->getdata(out);
    return out;
  }
};

TEST_F(VolumeStatsTest, DailyCheckRecordsVolumesAndMounts) {
  volume_stats().create_all();
  ScriptedTsm t;
  answer(t,
         {row({"b00002", "3", "0", "40"}), row({"A00001", "0", "1", "7"}), row({"ABCDEFGHIJKLMNO", "9", "9", "9"}),
          row({"ABCDEFGHIJKLMN", "1", "0", "2"})},
         {row({"b00002", "2"}), row({"C00003", "4"}), row({"ABCDEFGHIJKLMNO", "1"})});
  volume_stats().do_daily_check(0, t);
  auto c = volume_stats().server(0);
  // Sorted without regard to case; 15-character names are left out; a new volume's first
  // mounts are times_mounted plus the day's mounts (40 + 2); a volume seen only in the
  // summary starts at its count.
  EXPECT_THAT(data(c), ElementsAre(row({"A00001", "7", "0", "1"}), row({"ABCDEFGHIJKLMN", "2", "1", "0"}),
                                   row({"b00002", "42", "3", "0"}), row({"C00003", "4", "0", "0"})));
  EXPECT_EQ(file("SRV1/volcol.dat").size(), 4 * kVolobjSize);

  // The next day: TSM reset the write counter of b00002 and counted 2 new errors; no mounts.
  answer(t, {row({"b00002", "2", "0", "44"})}, {});
  volume_stats().do_daily_check(0, t);
  EXPECT_EQ(data(c)[2], row({"b00002", "42", "5", "0"}));

  // A restart loads what the file holds.
  volume_stats().free_all();
  volume_stats().create_all();
  EXPECT_EQ(data(volume_stats().server(0))[2], row({"b00002", "42", "5", "0"}));
}

TEST_F(VolumeStatsTest, FailingSelectsChangeNothing) {
  volume_stats().create_all();
  ScriptedTsm t;  // every select answers 11
  volume_stats().do_daily_check(0, t);
  EXPECT_EQ(volume_stats().server(0)->count(), 0u);
  EXPECT_FALSE(has("SRV1/volcol.dat"));
}

TEST_F(VolumeStatsTest, DeleteRewritesOnlyWhenTheVolumeIsThere) {
  platform::RecordImage img(2 * kVolobjSize);
  tvolobjrec a;
  a.volname = "A1";
  a.save(img, 0);
  a.volname = "B1";
  a.save(img, kVolobjSize);
  write("SRV1/volcol.dat", img.str());
  volume_stats().create_all();
  auto c = volume_stats().server(0);
  c->deletevol("ZZ");
  EXPECT_EQ(file("SRV1/volcol.dat"), img.str());  // untouched: nothing was removed
  c->deletevol("a1");
  EXPECT_EQ(file("SRV1/volcol.dat"), img.str().substr(kVolobjSize));
  c->deletevol("B1");
  EXPECT_TRUE(has("SRV1/volcol.dat"));
  EXPECT_EQ(file("SRV1/volcol.dat"), "");  // written also when now empty
}

TEST_F(VolumeStatsTest, ShortFileGivesALastRecordAsFarAsItGoes) {
  platform::RecordImage img(2 * kVolobjSize);
  tvolobjrec a;
  a.volname = "A1";
  a.mounts = 3;
  a.save(img, 0);
  a.volname = "B1";
  a.mounts = 9;
  a.w_tot = 0x0102;
  a.save(img, kVolobjSize);
  write("SRV1/volcol.dat", img.str().substr(0, kVolobjSize + 25));  // B1 up to one byte of w_tot
  volume_stats().create_all();
  const auto recs = volume_stats().server(0)->getorgdata();
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[1].volname, "B1");
  EXPECT_EQ(recs[1].mounts, 9);
  EXPECT_EQ(recs[1].w_tot, 2);
  EXPECT_EQ(recs[1].r_tot, 0);
}

TEST_F(VolumeStatsTest, GlobalSumListsAVolumeOnceWithTheSums) {
  volume_stats().create_all();
  ScriptedTsm t1, t2;
  answer(t1, {row({"VOL1", "2", "1", "10"}), row({"ONLY1", "0", "0", "1"})}, {});
  answer(t2, {row({"vol1", "3", "4", "5"})}, {});
  volume_stats().do_daily_check(0, t1);
  volume_stats().do_daily_check(1, t2);
  volume_stats().globalsum();
  auto g = volume_stats().global();
  EXPECT_THAT(data(g), ElementsAre(row({"ONLY1", "1", "0", "0"}), row({"VOL1", "15", "5", "5"})));
  const auto recs = g->getorgdata();
  EXPECT_EQ(recs[1].w_last, -1);
  EXPECT_EQ(file("globvolcol.dat").size(), 2 * kVolobjSize);
  // Built anew each time, never added onto itself.
  volume_stats().globalsum();
  EXPECT_EQ(data(g)[1], row({"VOL1", "15", "5", "5"}));
}

TEST_F(VolumeStatsTest, ASlotTakenByAnotherServerGetsThatServersFile) {
  ScriptedTsm t;
  answer(t, {row({"VOL1", "0", "0", "1"})}, {});
  volume_stats().create_all();
  volume_stats().do_daily_check(1, t);
  core::tservrec r = core::servarr().get(1);
  r.name() = "SRV3";
  core::servarr().set(1, r);
  EXPECT_EQ(volume_stats().server(1)->count(), 0u);
  volume_stats().do_daily_check(1, t);
  EXPECT_EQ(file("SRV2/volcol.dat").size(), kVolobjSize);
  EXPECT_EQ(file("SRV3/volcol.dat").size(), kVolobjSize);
}

}  // namespace
}  // namespace qorv::vaulting
