// The database commands as the protocol's dispatcher calls them.
#include "core/daydb/day_commands.h"

#include <gtest/gtest.h>

#include "core/daydb/daydb_test_util.h"

namespace qorv::core {
namespace {

using namespace testutil;

class DayCommands : public DbTest {
 protected:
  // The member db is constructed before SetUp runs, so loading has to wait until the base class
  // has prepared the test's files. A failed load ends the test before its body runs.
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(db.load());
  }
  tdatabase db{0, "SRV1"};
};

// The first add lands in slot 365 and moves nextfree to 366. The second continues the same day, so
// the slot grows to 123 + 123 = 246 and nextfree stays.
TEST_F(DayCommands, TestValueOpensAndClosesADay) {
  EXPECT_EQ(db_add_test_value(&db, "nb_x"), "key added");
  EXPECT_EQ(db.infra().nextfree, 366);
  EXPECT_EQ(db.getdatarecord("NB_X")[365], 123);
  EXPECT_EQ(db_add_test_value(&db, "nb_x"), "key added");  // the same day continued
  EXPECT_EQ(db.getdatarecord("NB_X")[365], 246);
  EXPECT_EQ(db.infra().nextfree, 366);

  db_add_backup_test(&db);  // no day: the slot that comes next
  EXPECT_EQ(db.getdatarecord("T_BACKUP")[366], 123);
  EXPECT_EQ(db_keys_text(&db, "NB"), "NB_X\r\n");
  EXPECT_EQ(db_keys_text(&db, "ZZ"), "");
}

TEST_F(DayCommands, ReplaceValueTakesOnlyNumbersInRange) {
  db.addvalue("K", 1);
  struct Case {
    const char* item;
    const char* value;
    bool changes;
  };
  // Slot 729 is the last valid one and 730 the first refused. Slots 11 and 12 still hold 0, so a
  // stray -1 or -3 written there would show up as a change.
  const Case cases[] = {{"10", "77", true},  {"729", "5", true}, {"-1", "5", false},  {"x", "5", false},
                        {"11", "-3", false}, {"12", "y", false}, {"730", "5", false}, {"", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + "/" + c.value);
    const tdata730 before = db.getdatarecord("K");
    db_replace_value(&db, "k", c.item, c.value);
    EXPECT_EQ(db.getdatarecord("K") != before, c.changes);
  }
  EXPECT_EQ(db.getdatarecord("K")[10], 77);
  // Replacing works in place: the file still holds its header and one record.
  EXPECT_EQ(bytes().size(), kHead + kRec);
}

TEST_F(DayCommands, FullSeriesImages) {
  db_add_test_value(&db, "KEY");
  const std::string img = db_full_series_image(&db, "key");
  ASSERT_EQ(img.size(), 8768u);
  EXPECT_EQ(get_i32(img, 0), 366);
  // The image holds a number at 0, 730 eight-byte days from 8 and 730 four-byte values from 8 + 8
  // * 730 = 5848, which ends at 5848 + 4 * 730 = 8768. Slot 365 therefore has its day at 2928 and
  // its value at 7308.
  EXPECT_EQ(get_f64(img, 8 + 8 * 365), kYesterday);
  EXPECT_EQ(get_i32(img, 5848 + 4 * 365), 123);
  // KEY is the only record, so number 0 gives the same image as the key, while -1 gives all zeros.
  EXPECT_EQ(db_full_series_image_by_index(&db, "0"), img);
  EXPECT_EQ(db_full_series_image_by_index(&db, "-1"), std::string(8768, '\0'));
}

TEST_F(DayCommands, DeleteRenameCompact) {
  for (const char* k : {"A_1", "B_1", "C_2"}) db.addvalue(k, 1);
  // A_1 and B_1 end with the old text and become A_9 and B_9; C_2 does not match and is left out
  // of the count.
  EXPECT_EQ(db_rename_keys(&db, "_1", "_9"), "2 entries changed");
  db_delete_key(&db, "B_9");
  db_compact(&db);
  // The deleted key's record stays, free, in the count.
  EXPECT_EQ(db_keys_text(&db, ""), "A_9\r\nC_2\r\nqorv_empty\r\n");
  EXPECT_EQ(bytes().size(), kHead + 3 * kRec);
}

TEST(DayCommandsWithoutDatabase, GiveTheEmptyAnswers) {
  // The period of 10 days is within the accepted range, so the empty result comes from the null
  // database.
  EXPECT_TRUE(db_average_rows(nullptr, "", "10", "X", {}).empty());
  EXPECT_EQ(db_keys_text(nullptr, ""), "");
  EXPECT_EQ(db_rename_keys(nullptr, "", "x"), "Both old and new must be specified");
  EXPECT_EQ(db_rename_keys(nullptr, "a", "b"), "No entries found");
  EXPECT_EQ(db_full_series_image(nullptr, "K"), std::string(8768, '\0'));
  // These four return nothing; the test is that they come back without touching the null pointer.
  db_replace_value(nullptr, "K", "1", "1");
  db_delete_key(nullptr, "K");
  db_compact(nullptr);
  db_add_backup_test(nullptr);
}

}  // namespace
}  // namespace qorv::core
