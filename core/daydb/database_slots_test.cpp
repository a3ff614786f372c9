// The per-slot table: start-up creates and loads the named slots, the registry's rename and
// delete renew a slot, the stop frees them while other threads may still hold one.
#include "core/daydb/database_slots.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/daydb/daydb_test_util.h"

namespace qorv::core {
namespace {

using namespace testutil;

class DatabaseSlotsTest : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    table.set_name_source([this](int slot) {
      std::lock_guard<std::mutex> lk(mu);
      auto it = names.find(slot);
      return it == names.end() ? std::string() : it->second;
    });
  }
  void name(int slot, const std::string& n) {
    std::lock_guard<std::mutex> lk(mu);
    names[slot] = n;
  }
  std::mutex mu;
  std::map<int, std::string> names{{0, "SRV1"}, {2, "SRV2"}};
  DatabaseSlots table;
};

TEST_F(DatabaseSlotsTest, StartLoadsTheNamedSlotsAndStopFreesAll) {
  table.create_all();
  table.load_all();
  for (int s = 0; s < kSlots; ++s) {
    SCOPED_TRACE(s);
    ASSERT_NE(table.get(s), nullptr);
    EXPECT_EQ(table.get(s)->dbloaded(), s == 0 || s == 2);
  }
  EXPECT_TRUE(std::filesystem::exists(tmp / "SRV2" / "qorv_data.da4"));
  EXPECT_EQ(table.get(-1), nullptr);
  EXPECT_EQ(table.get(31), nullptr);

  auto held = table.get(0);
  table.free_all();
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(table.get(s), nullptr);
  held->addvalue("K", 1);  // a holder outlives the stop without touching the file
  EXPECT_EQ(bytes().size(), kHead);
}

TEST_F(DatabaseSlotsTest, RenameOfAServerMovesTheDatabase) {
  table.create_all();
  table.load_all();
  table.get(0)->addvalue("K", 5);

  table.free(0);  // before the registry renames the folder
  EXPECT_EQ(table.get(0), nullptr);
  std::filesystem::rename(tmp / "SRV1", tmp / "NEWNAME");
  name(0, "NEWNAME");
  table.renew(0, "NEWNAME", true);
  ASSERT_TRUE(table.get(0)->dbloaded());
  EXPECT_EQ(table.get(0)->name(), "NEWNAME");
  EXPECT_EQ(table.get(0)->getdatarecord("K")[365], 5);

  table.renew(2, "SRV2", false);  // a failed rename: a new object, not loaded
  EXPECT_FALSE(table.get(2)->dbloaded());
}

TEST_F(DatabaseSlotsTest, SlotOfADeletedServerNeverWritesItsFile) {
  table.create_all();
  table.load_all();
  table.get(2)->addvalue("OLD", 1);
  const std::string old_file = qorv::testing::read_all(tmp / "SRV2" / "qorv_data.da4");

  name(2, "");
  table.reset(2);
  EXPECT_FALSE(table.get(2)->dbloaded());
  name(2, "SRV3");  // a new server takes the slot
  table.get(2)->addvalue("NEW", 1);
  EXPECT_TRUE(table.get(2)->dbloaded());
  EXPECT_EQ(qorv::testing::read_all(tmp / "SRV2" / "qorv_data.da4"), old_file);
  EXPECT_TRUE(std::filesystem::exists(tmp / "SRV3" / "qorv_data.da4"));
}

TEST_F(DatabaseSlotsTest, FreeWaitsForTheOperationThatRuns) {
  table.create_all();
  table.load_all();
  std::atomic<bool> stop{false};
  std::atomic<int> adds{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 3; ++t) {
    writers.emplace_back([&] {
      while (!stop) {
        if (auto db = table.get(0)) {
          db->addvalue("K", 1);
          ++adds;
        }
      }
    });
  }
  while (adds < 30) std::this_thread::yield();
  table.free(0);
  stop = true;
  for (auto& w : writers) w.join();
  // Every add that got in was whole: the record is readable and counts each one once at most.
  tdatabase check(0, "SRV1");
  ASSERT_TRUE(check.load());
  EXPECT_EQ(check.infra().numdb, 1);
  EXPECT_GE(check.getdatarecord("K")[365], 30);
  EXPECT_LE(check.getdatarecord("K")[365], adds.load());
}

}  // namespace
}  // namespace qorv::core
