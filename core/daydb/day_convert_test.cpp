// The older layouts converted on load (version 1 to 3 to 4) and the maintenance rewrite.
#include <gtest/gtest.h>

#include "core/daydb/day_database.h"
#include "core/daydb/daydb_test_util.h"

namespace qorv::core {
namespace {

using namespace testutil;

// Each test writes a data file by hand, lets tdatabase load it, and compares the resulting bytes
// and lookups with what was put in. load picks the file by existence, .da4 before .da3 before
// .da1, so the file a test writes decides which conversion steps run. The last test starts without
// a file and checks fix() on a database it fills itself.
class DayConvert : public DbTest {};

// In this layout the 730 day values start at byte 80 and end at 80 + 730 * 4 = 3000, where the
// means begin. The same number goes into the first value and the last mean, so a test can follow
// both through a conversion.
std::string v1_record(const std::string& key, double lastuse, int32_t value) {
  Bytes r = record1(true, key, lastuse);
  r.i32(80, value);             // datrec[0]
  r.i32(3000 + 4 * 72, value);  // avgrec[72]
  return r.b;
}

std::string v3_record(bool inuse, const std::string& key, int32_t value) {
  Bytes r = record(inuse, key, kToday);
  r.i32(value_at(0), value);
  // The 73 means start at byte 3080 of the record, so 3080 + 73 * 4 = 3372 is the first byte after
  // them.
  r.i32(3372, 0x5A5A5A5A);  // alignment bytes pass through
  return r.b;
}

TEST_F(DayConvert, Version1KeepsTheLaterRecordOfAKeyAndEndsAsVersion4) {
  Bytes h = header(3, 100, 1);
  // Slot 99 lies just before the free index 100, which makes it the newest closed day.
  h.f64(date_at(99), kYesterday - 5);
  // The key literals are split after \xA4 because a hex escape takes in every hex digit that
  // follows, and "A" is one.
  const std::string da1 = h.b +
                          v1_record(
                              "NODE\xA4"
                              "A",
                              46000.9, 1) +
                          v1_record("OTHER", 45000, 2) +
                          v1_record(
                              "node\xA4"
                              "a",
                              46001.2, 3);
  write("qorv_data.da1", da1);

  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());

  // Version 3: one record per key in the order of first appearance.
  const std::string v3 = bytes("qorv_data.da3");
  ASSERT_EQ(v3.size(), kHead + 2 * kRec);
  EXPECT_EQ(get_i32(v3, 0), 2);
  EXPECT_EQ(get_i32(v3, 8), 3);
  EXPECT_EQ(get_sstr(v3, rec_at(0) + 1),
            "node\xA4"
            "a");
  EXPECT_EQ(get_i32(v3, rec_at(0) + value_at(0)), 3);
  EXPECT_EQ(get_sstr(v3, rec_at(1) + 1), "OTHER");

  // Version 4: keys in order, "¤" turned into "#", header and values carried over.
  const std::string v4 = bytes();
  ASSERT_EQ(v4.size(), kHead + 2 * kRec);
  EXPECT_EQ(get_i32(v4, 0), 2);
  EXPECT_EQ(get_i32(v4, 4), 100);
  EXPECT_EQ(get_i32(v4, 8), 4);
  EXPECT_EQ(get_f64(v4, date_at(99)), kYesterday - 5);
  EXPECT_EQ(v4[rec_at(0)], 1);
  EXPECT_EQ(get_sstr(v4, rec_at(0) + 1), "node#a");
  EXPECT_EQ(get_f64(v4, rec_at(0) + 152), 46001.2);
  EXPECT_EQ(get_i32(v4, rec_at(0) + value_at(0)), 3);
  // The stored mean is copied, not calculated: a group of ten slots holding a single 3 would give
  // 3 / 10 = 0.
  EXPECT_EQ(get_i32(v4, rec_at(0) + mean_at(72)), 3);
  EXPECT_EQ(get_sstr(v4, rec_at(1) + 1), "OTHER");

  EXPECT_EQ(bytes("qorv_data.da1"), da1);  // the old file stays
  EXPECT_FALSE(std::filesystem::exists(file("qorv_data.dax")));
  // The file holds "node#a"; the lookup ignores case and returns the record number.
  EXPECT_EQ(db.getindex("NODE#A"), 0);
}

TEST_F(DayConvert, Version1OfEqualDaysTakesTheLaterRecord) {
  // Position in the file alone does not decide: 46000.9 replaces 46000.1, but the last record,
  // 45999.5, is of an earlier day and loses.
  write("qorv_data.da1", header(3, 365, 1).b + v1_record("K", 46000.1, 1) + v1_record("k", 46000.9, 2) +
                             v1_record("K", 45999.5, 3));
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  EXPECT_EQ(db.infra().numdb, 1);
  EXPECT_EQ(db.getdatarecord("K")[0], 2);
}

TEST_F(DayConvert, Version1CutShortConvertsTheWholeRecords) {
  const std::string r = v1_record("TWO", 46000, 2);
  // The header names three records, but the third has only 500 bytes, so the count must come from
  // the file's size.
  write("qorv_data.da1", header(3, 365, 1).b + v1_record("ONE", 46000, 1) + r + r.substr(0, 500));
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  EXPECT_EQ(db.infra().numdb, 2);
  EXPECT_EQ(db.getdatarecord("TWO")[0], 2);
}

TEST_F(DayConvert, Version1ShorterThanItsHeaderIsLeftAlone) {
  const std::string da1 = header(3, 365, 1).b.substr(0, 100);
  write("qorv_data.da1", da1);
  tdatabase db(0, "SRV1");
  EXPECT_FALSE(db.load());
  // A .da3 or .da4 left behind here would be chosen ahead of the .da1 by the next load.
  EXPECT_FALSE(std::filesystem::exists(file("qorv_data.da3")));
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(bytes("qorv_data.da1"), da1);
}

TEST_F(DayConvert, Version3SortsDropsDuplicatesAndRenamesAtomically) {
  // "b¤x" and "B¤X" are one key regardless of case, so four records become three. Unlike version
  // 1, the first one wins.
  const std::string da3 = header(4, 200, 3).b + v3_record(true, "b\xA4x", 1) + v3_record(true, "A", 2) +
                          v3_record(true, "B\xA4X", 3) + v3_record(false, "qorv_empty", 4);
  write("qorv_data.da3", da3);
  write("qorv_data.dax", "stale");
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  const std::string v4 = bytes();
  ASSERT_EQ(v4.size(), kHead + 3 * kRec);
  EXPECT_EQ(get_i32(v4, 0), 3);
  EXPECT_EQ(get_i32(v4, 4), 200);
  EXPECT_EQ(get_i32(v4, 8), 4);
  EXPECT_EQ(get_sstr(v4, rec_at(0) + 1), "A");
  EXPECT_EQ(get_sstr(v4, rec_at(1) + 1), "b#x");
  EXPECT_EQ(get_i32(v4, rec_at(1) + value_at(0)), 1);  // the first of equal keys stays
  EXPECT_EQ(get_i32(v4, rec_at(1) + 3372), 0x5A5A5A5A);
  EXPECT_EQ(get_sstr(v4, rec_at(2) + 1), "qorv_empty");
  EXPECT_EQ(v4[rec_at(2)], 0);
  EXPECT_EQ(bytes("qorv_data.da3"), da3);
  EXPECT_FALSE(std::filesystem::exists(file("qorv_data.dax")));
  EXPECT_EQ(db.getindex("B#X"), 1);
}

TEST_F(DayConvert, CurrentFileWinsOverOlderOnes) {
  write("qorv_data.da4", header(0, 365, 4).b);
  write("qorv_data.da3", header(1, 365, 3).b + v3_record(true, "OLD", 1));
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  // Zero records shows that the .da3 was neither converted nor merged in.
  EXPECT_EQ(db.infra().numdb, 0);
}

TEST_F(DayConvert, FixRewritesEveryListedRecordInKeyOrder) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.startupdate();
  for (const auto& [k, v] : {std::pair{"C", 3}, {"A", 1}, {"B", 2}, {"D", 4}}) db.addvalue(k, v);
  // Closing the day dates slot 365 and moves the free index on to 366.
  db.endupdate();
  db.deleteentry("B");
  ASSERT_TRUE(db.fix());

  // The free record stays in the count, listed where "qorv_empty" sorts, its values kept.
  const std::string b = bytes();
  ASSERT_EQ(b.size(), kHead + 4 * kRec);
  EXPECT_EQ(get_i32(b, 0), 4);
  EXPECT_EQ(get_i32(b, 4), 366);
  EXPECT_EQ(get_f64(b, date_at(365)), kYesterday);
  const char* order[] = {"A", "C", "D", "qorv_empty"};
  // The trailing 2 is B's value: deleteentry changes only the in-use byte and the key.
  const int32_t values[] = {1, 3, 4, 2};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(get_sstr(b, rec_at(i) + 1), order[i]);
    EXPECT_EQ(b[rec_at(i)], i < 3 ? 1 : 0);
    EXPECT_EQ(get_i32(b, rec_at(i) + value_at(365)), values[i]);
    // The mark of free records is no key, and getindex answers -1 for it.
    if (i < 3) {
      EXPECT_EQ(db.getindex(order[i]), i);
    }
  }
  // No day is open, so the value goes to slot 366 and the record is written at once. That lets the
  // second database below read it while this one is still open.
  db.addvalue("E", 5);  // the database goes on with the new file: E takes the free record
  EXPECT_EQ(db.getindex("E"), 3);
  EXPECT_EQ(db.infra().numdb, 4);

  tdatabase again(0, "SRV1");
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.getdatarecord("D")[365], 4);
  EXPECT_EQ(again.getdatarecord("E")[366], 5);
}

}  // namespace
}  // namespace qorv::core
