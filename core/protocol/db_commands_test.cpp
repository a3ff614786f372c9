// The day-series database commands through the command server: what each does to
// qorv_data.da4 (read by the layout's offsets), the growth lines of H/A, and the values that
// are refused before they reach the database.
#include <gtest/gtest.h>

#include "core/daydb/database_slots.h"
#include "core/protocol/command_server_test_env.h"
#include "core/protocol/db_file_test_util.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {
namespace {

using testenv::nul_text;
using testenv::read_day_file;

class DbCommandsTest : public testenv::ServerTest {
 protected:
  DbCommandsTest() {
    databases().set_name_source([](int s) { return servarr().get(s).name(); });
    databases().create(0);
    databases().load(0);
  }
  ~DbCommandsTest() override {
    settle();
    databases().free_all();
    databases().set_name_source({});
  }
  testenv::DiskDayFile disk() { return read_day_file(testing::read_all(chan.dir / "SERVER1" / "qorv_data.da4")); }
  std::string disk_bytes() { return testing::read_all(chan.dir / "SERVER1" / "qorv_data.da4"); }
};

TEST_F(DbCommandsTest, EachCommandChangesTheFileAsItSays) {
  // U/I/B: a collection day of its own; a new file fills slot 365 and dates it yesterday.
  EXPECT_EQ(ask("U", "SERVER1", "I", "B", "t_node#a").text(), "key added");
  auto f = disk();
  ASSERT_TRUE(f.ok);
  ASSERT_NE(f.find("T_NODE#A"), nullptr);
  EXPECT_EQ(f.find("T_NODE#A")->values[365], 123);
  EXPECT_EQ(f.nextfree, 366);
  EXPECT_EQ(f.dates[365], platform::date_of(platform::now()) - 1);

  // U/U: without a day, into slot nextfree.
  EXPECT_EQ(ask("u", "SERVER1", "u").text(), "OK");
  f = disk();
  ASSERT_NE(f.find("T_BACKUP"), nullptr);
  EXPECT_EQ(f.find("T_BACKUP")->values[366], 123);
  EXPECT_EQ(f.nextfree, 366);

  // U/I/A: the keys with the prefix, case as stored.
  EXPECT_EQ(ask("U", "SERVER1", "i", "a", "T_").text(), "T_BACKUP\r\nT_NODE#A\r\n");
  EXPECT_EQ(ask("U", "SERVER1", "I", "A", "t_").text(), "");

  // U/K: one ring slot; item outside the ring, negative or no numbers change nothing.
  EXPECT_EQ(ask("U", "SERVER1", "K", "T_BACKUP", "5", "77").text(), "OK");
  EXPECT_EQ(disk().find("T_BACKUP")->values[5], 77);
  const std::string before = disk_bytes();
  for (auto [item, value] : std::vector<std::pair<const char*, const char*>>{
           {"730", "1"}, {"-1", "1"}, {"5", "-1"}, {"x", "1"}, {"5", "1e3"}, {"99999999999", "1"}}) {
    EXPECT_EQ(ask("U", "SERVER1", "K", "T_BACKUP", item, value).text(), "OK") << item;
  }
  EXPECT_TRUE(disk_bytes() == before);  // (no dump of the whole file on failure)
  EXPECT_NE(error_text().find("U/K refused : item 730 lies outside the ring (0..729)"), std::string::npos);

  // H/A: one growth line per key of the prefix: key without prefix ("#" as blank), baseline,
  // window mean, latest, difference, percent ("100,0" for a baseline of 0). Period 30 days.
  // T_NODE#A: 123 in the newest slot, so the newest mean is 12. T_BACKUP: 123 in the oldest
  // slot and 77 in slot 5 (mean 7 in period 36 from the newest), none in the last three.
  ClientReply h = ask("H", "SERVER1", "a", "", "30", "T_");
  EXPECT_EQ(h.payload, "BACKUP\a0\a0\a0\a0\a100,0\a\x06NODE A\a0\a4\a12\a12\a100,0\a\x06");
  EXPECT_EQ(ask("H", "SERVER1", "A", "", "5", "T_").head.len, 0);  // fewer than 10 days

  // Y/F: endings renamed once.
  EXPECT_EQ(ask("Y", "SERVER1", "F", "#A", "#BA").text(), "1 entries changed");
  EXPECT_EQ(ask("Y", "SERVER1", "F", "#A", "#C").text(), "No entries found");
  EXPECT_EQ(ask("Y", "SERVER1", "F", "", "#C").text(), "Both old and new must be specified");
  ASSERT_NE(disk().find("T_NODE#BA"), nullptr);

  // U/I/C frees the record; U/I/D rewrites the file in key order, the free record still counted.
  EXPECT_EQ(ask("U", "SERVER1", "I", "C", "t_node#ba").text(), "OK");
  f = disk();
  EXPECT_EQ(f.numdb, 2);
  EXPECT_EQ(f.find("T_NODE#BA"), nullptr);
  EXPECT_EQ(ask("U", "SERVER1", "I", "D").text(), "OK");
  f = disk();
  EXPECT_EQ(f.numdb, 2);
  EXPECT_EQ(disk_bytes().size(), 5856u + 2 * 3376u);
  ASSERT_EQ(f.records.size(), 2u);
  EXPECT_EQ(f.records[0].key, "qorv_empty");  // Q sorts before T
  EXPECT_FALSE(f.records[0].inuse);
  ASSERT_NE(f.find("T_BACKUP"), nullptr);
  EXPECT_EQ(f.find("T_BACKUP")->values[5], 77);
  EXPECT_EQ(ask("U", "SERVER1", "I", "Z", "x").text(), "OK");  // another sub-letter does nothing
}

TEST_F(DbCommandsTest, KeysThatCannotBeStoredAreRefused) {
  EXPECT_EQ(ask("U", "SERVER1", "I", "B", "GOOD").text(), "key added");
  const std::string before = disk_bytes();
  struct Case {
    std::string key;
    std::string reply;
  } cases[] = {
      {"", "key not added : no key was given"},
      {std::string(151, 'K'), "key not added : the key has 151 characters, at most 150 fit"},
      {"A\x01B", "key not added : the key holds control characters"},
      {"A\x06", "key not added : the key holds control characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(ask("U", "SERVER1", "I", "B", c.key).text(), c.reply) << c.key;
  EXPECT_EQ(ask("Y", "SERVER1", "F", "GOOD", "X\x06Y").text(),
            "No entries changed : the new ending holds control characters");
  EXPECT_TRUE(disk_bytes() == before);  // (no dump of the whole file on failure)
  EXPECT_EQ(ask("U", "SERVER1", "I", "B", std::string(150, 'K')).text(), "key added");  // exactly 150 fits
  EXPECT_NE(disk().find(std::string(150, 'K')), nullptr);
}

TEST_F(DbCommandsTest, WithoutTheServerEachAnswersEmpty) {
  struct Case {
    std::vector<std::string> f;
    std::string payload;
  } cases[] = {
      {{"U", "NOSUCH", "I", "B", "KEY"}, nul_text("")},
      {{"U", "NOSUCH", "I", "A", ""}, nul_text("")},
      {{"U", "", "K", "KEY", "1", "1"}, nul_text("OK")},
      {{"U", "NOSUCH", "U"}, nul_text("OK")},
      {{"Y", "NOSUCH", "F", "A", "B"}, nul_text("")},
      {{"H", "NOSUCH", "A", "", "30", "T_"}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> a = c.f;
    a.resize(6);
    ClientReply r = ask(a[0], a[1], a[2], a[3], a[4], a[5]);
    EXPECT_EQ(r.retcode(), 0) << a[0] << a[2];
    EXPECT_EQ(r.payload, c.payload) << a[0] << a[2];
  }
  EXPECT_FALSE(std::filesystem::exists(chan.dir / "NOSUCH"));
  EXPECT_EQ(disk().numdb, 0);
}

}  // namespace
}  // namespace qorv::core
