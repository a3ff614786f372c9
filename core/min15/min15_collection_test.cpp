// The 15-minute collection against a fake server: what one sample holds by server level, the
// name table upkeep, the ring, expiry, the save and its failure, and who is passed over.
#include "core/min15/min15_collection.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/runflags.h"
#include "core/min15/fake_tsm_server.h"
#include "core/min15/log_max.h"
#include "core/min15/min15_store.h"
#include "core/records/records_test_fixture.h"
#include "core/base/subsystem_entries.h"
#include "core/registry/server_registry.h"

namespace qorv::core {
namespace {

using testenv::FakeTsmServer;
using Rows = FakeTsmServer::Rows;

const std::string kLog3 = min15_log_select(714);
const std::string kPools713 = min15_pool_select(714);
const std::string kSessions = kMin15SessionSelect;

class Min15Pass : public ::testing::Test {
 protected:
  Min15Pass() {
    set_level(714);
    clear_logmax();
  }
  ~Min15Pass() override {
    for (int s = 0; s < kSlots; ++s) free_min15_store(s);
    clear_logmax();
    clear_runflag(kRunMin15);
  }
  void set_level(int level) {
    servarr().update([level](tservtable& t) { t[0].tsmvers = level; });
  }
  std::filesystem::path dir() const { return e.dir.path() / "SERVER1"; }
  std::filesystem::path file() const { return dir() / kMin15File; }
  tmin15rec store() { return min15_copy(0).value(); }
  static tmin15rec on_disk(const std::filesystem::path& p) {
    const std::string b = testing::read_all(p);
    EXPECT_EQ(b.size(), kMin15Size) << p;
    return tmin15rec::from_image(platform::RecordImage(b.data(), b.size()));
  }
  void write_store(const tmin15rec& r) {
    std::filesystem::create_directories(dir());
    testing::write_all(file(), r.to_image().str());
  }
  void run(int hour = 6, int minute = 0) {
    runflags()[kRunMin15] = true;
    run_min15_collection(hour, minute);
    EXPECT_FALSE(runflags()[kRunMin15]);
  }
  void answer_all() {
    server.answer(kLog3, {{"8192", "4096", "37", "2048.5"}});
    server.answer(kPools713, {{"DISKPOOL", "12.5", "No", "80.2"}, {"FILEPOOL", "0.0", "No", "33.0"}});
    server.answer(kSessions, {{"12"}});
  }

  testenv::ChannelEnv e;
  FakeTsmServer server;
};

TEST_F(Min15Pass, OneSampleOfALevel714Server) {
  answer_all();
  const double now = platform::now();
  run();
  EXPECT_EQ(server.commands(), (std::vector<std::string>{kLog3, kPools713, kSessions}));
  const tmin15rec r = store();
  EXPECT_EQ(r.nextfree, 1);
  const min15sample& s = r.samples[0];
  EXPECT_EQ(s.time, now);
  EXPECT_EQ(s.v[kElSessions], 12);
  EXPECT_EQ(s.v[kElLog], 50);  // 4096 div (8192 div 100)
  EXPECT_EQ(s.v[kElArchLog], 37);
  // New pools take the last empty entries, in row order.
  EXPECT_EQ(r.names[99], "DISKPOOL");
  EXPECT_EQ(r.names[98], "FILEPOOL");
  EXPECT_EQ(s.v[kElMigr + 99], 12);
  EXPECT_EQ(s.v[kElUtil + 99], 80);
  EXPECT_EQ(s.v[kElUtil + 98], 33);
  EXPECT_EQ(servarr().get(0).lastacc, now);
  EXPECT_EQ(logmax(0), (tlogmax{0, 0, 4096, 2048}));
  // Saved whole after the sample.
  EXPECT_EQ(testing::read_all(file()), r.to_image().str());
  const std::string t = e.trace_text();
  for (const char* line : {"106 Entering min15timer", "106 min15timer doing serv : SERVER1",
                           "106 loadmin15 initing : 0", "106 min15timer using nextfree : 0", "106 creating file  : ",
                           "106 file closed", "106 Leaving min15timer, progress=9"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
}

TEST_F(Min15Pass, TheMidnightRunClosesTheDay) {
  answer_all();
  run(0, 0);
  EXPECT_EQ(logmax(0), (tlogmax{4096, 2048, 0, 0}));
}

TEST_F(Min15Pass, SelectsByLevel) {
  struct Case {
    int level;
    std::vector<std::string> selects;
  };
  const std::string log1 = "select pct_utilized from log", log2 = "select total_Space_mb,used_space_mb from log";
  const std::string pools300 = min15_pool_select(712);
  for (const Case& c : {Case{550, {log1, pools300, kSessions}}, Case{620, {log2, pools300, kSessions}},
                        Case{712, {kLog3, pools300, kSessions}}, Case{810, {kLog3, kPools713, kSessions}},
                        Case{1000, {kSessions}}}) {
    set_level(c.level);
    server.answer(log1, {{"45.7"}});
    server.clear_commands();
    run();
    EXPECT_EQ(server.commands(), c.selects) << c.level;
  }
}

TEST_F(Min15Pass, Level550WithoutLogAnswerTakesNoSampleAndWritesNothing) {
  set_level(550);
  server.answer(kSessions, {{"3"}});
  const double before = servarr().get(0).lastacc;
  run();
  EXPECT_EQ(server.commands(), std::vector<std::string>{"select pct_utilized from log"});
  EXPECT_FALSE(std::filesystem::exists(file()));
  EXPECT_EQ(store().nextfree, 0);
  EXPECT_EQ(store().samples[0], min15sample{});
  EXPECT_EQ(servarr().get(0).lastacc, before);

  server.answer("select pct_utilized from log", {{"45.7"}});
  run();
  EXPECT_EQ(store().nextfree, 1);
  EXPECT_EQ(store().samples[0].v[kElLog], 45);
  EXPECT_EQ(store().samples[0].v[kElSessions], 3);
}

TEST_F(Min15Pass, SmallLogIsNotComputed) {
  set_level(620);
  server.answer("select total_Space_mb,used_space_mb from log", {{"50", "20"}});
  const double now = platform::now();
  run();
  EXPECT_EQ(store().samples[0].v[kElLog], 0);
  EXPECT_EQ(servarr().get(0).lastacc, now);
  EXPECT_EQ(store().nextfree, 1);
}

// A slot used again starts from zero: a select that fails does not pass values of 14 days ago
// off as new; an old sample loses its time when it is more than 14 days old, keeping its values.
TEST_F(Min15Pass, RingWrapsExpiresAndReusesSlotsFromZero) {
  const double now = platform::now();
  tmin15rec old;
  old.nextfree = 1343;
  old.samples[1343].v[kElSessions] = 99;
  old.samples[1343].v[kElUtil + 5] = 70;
  old.samples[1343].time = now - 14.01;
  old.samples[5].v[kElSessions] = 4;
  old.samples[5].time = now - 14.5;
  old.samples[6].time = now - 13.9;
  write_store(old);
  server.answer(kLog3, {{"8192", "4096", "37", "2048"}});
  run();
  tmin15rec r = store();
  EXPECT_EQ(r.nextfree, 0);
  EXPECT_EQ(r.samples[1343].time, now);
  EXPECT_EQ(r.samples[1343].v[kElSessions], 0);
  EXPECT_EQ(r.samples[1343].v[kElUtil + 5], 0);
  EXPECT_EQ(r.samples[5].time, 0);
  EXPECT_EQ(r.samples[5].v[kElSessions], 4);
  EXPECT_EQ(r.samples[6].time, now - 13.9);
  EXPECT_EQ(e.trace_text().find("106 loadmin15 reading : ") != std::string::npos, true);
}

TEST_F(Min15Pass, ServersNotOnlineArePassedOver) {
  answer_all();
  for (auto set : {+[](tservrec& r) { r.perm = 1; }, +[](tservrec& r) { r.temp = 1; },
                   +[](tservrec& r) { r.inuse = 0; }}) {
    tservrec saved = servarr().get(0);
    tservrec r = saved;
    set(r);
    servarr().set(0, r);
    run();
    servarr().set(0, saved);
  }
  EXPECT_TRUE(server.commands().empty());
  EXPECT_FALSE(min15_loaded(0));
}

TEST_F(Min15Pass, FailedSaveIsReportedAndTheNextSampleSavesAgain) {
  answer_all();
  std::filesystem::create_directories(file());  // a folder where the file should be
  run();
  EXPECT_NE(e.error_text().find("106 Min15thread exception B : "), std::string::npos);
  EXPECT_EQ(store().nextfree, 1);
  std::filesystem::remove(file());
  run(6, 15);
  EXPECT_EQ(on_disk(file()).nextfree, 2);
}

TEST_F(Min15Pass, ThreadClearsItsFlagAndCountsItselfOut) {
  answer_all();
  const int before = active_threads();
  runflags()[kRunMin15] = true;
  ASSERT_TRUE(start_min15_collection(6, 0));
  ASSERT_TRUE(wait_min15_collection(20000));
  EXPECT_FALSE(min15_collection_alive());
  EXPECT_FALSE(runflags()[kRunMin15]);
  EXPECT_EQ(active_threads(), before);
  EXPECT_EQ(store().nextfree, 1);
}

TEST_F(Min15Pass, StopEndsTheRunAfterTheServerInHand) {
  answer_all();
  tservrec second = servarr().get(0);
  second.name() = "SERVER2";
  servarr().set(1, second);
  server.on_command = [](const std::string&) { stop_min15_collection(0); };
  runflags()[kRunMin15] = true;
  ASSERT_TRUE(start_min15_collection(6, 0));
  EXPECT_TRUE(wait_min15_collection(20000));
  EXPECT_FALSE(runflags()[kRunMin15]);
  EXPECT_EQ(store().nextfree, 1);  // the server in hand finished its sample
  EXPECT_FALSE(min15_loaded(1));
  server.on_command = nullptr;
  run();  // a later run works again
  EXPECT_EQ(min15_copy(1).value().nextfree, 1);
  initservrec(1);
}

TEST_F(Min15Pass, DeleteDropsTheStoreAndTheNextServerLoadsItsOwnFile) {
  answer_all();
  run();
  unload_min15_store(0);
  EXPECT_FALSE(min15_loaded(0));
  servarr().update([](tservtable& t) { t[0].name() = "SERVER2"; });
  run();
  EXPECT_EQ(store().nextfree, 1);
  EXPECT_TRUE(std::filesystem::exists(e.dir.path() / "SERVER2" / kMin15File));
  EXPECT_EQ(on_disk(file()).nextfree, 1);
}

// The registry's delete drops the slot's store, as the service wires it.
class UnloadingCore : public CoreEntry {
 public:
  void unload_min15_store(int s) override { core::unload_min15_store(s); }
};

// A rename or delete landing while the pass is between taking the server and saving its sample:
// the sample goes to the server's folder under its name of that moment, never to a folder of
// the old name.
TEST_F(Min15Pass, RenameOrDeleteDuringThePassNeverRecreatesTheOldFolder) {
  namespace fs = std::filesystem;
  const fs::path data = e.dir.path();
  const tservrec orig = servarr().get(0);
  UnloadingCore core;
  const SubsystemEntries saved = entries();
  entries().core = &core;
  struct Case {
    std::string at;  // the select during which it lands
    bool remove;     // a delete, else a rename to RENAMED
  };
  for (const Case& c : {Case{kLog3, false}, Case{kPools713, false}, Case{kSessions, false}, Case{kSessions, true}}) {
    SCOPED_TRACE(c.at + (c.remove ? " delete" : " rename"));
    free_min15_store(0);
    fs::remove_all(data / "SERVER1");
    fs::remove_all(data / "RENAMED");
    servarr().set(0, orig);
    fs::create_directories(data / "SERVER1");
    answer_all();
    bool fired = false;
    server.on_command = [&](const std::string& cmd) {
      if (fired || cmd != c.at) return;
      fired = true;
      if (c.remove) {
        deleteserverinmem("SERVER1");
      } else {
        tservrec next = servarr().get(0);
        next.name() = "RENAMED";
        next.index = 0;
        EXPECT_EQ(updateserver(next), 0);
      }
    };
    run();
    server.on_command = nullptr;
    EXPECT_TRUE(fired);
    if (c.remove) {
      // A delete leaves the folder; the dropped sample is not written into it.
      EXPECT_FALSE(fs::exists(data / "SERVER1" / kMin15File));
      EXPECT_NE(e.trace_text().find("106 min15timer server gone or stopped, sample dropped : SERVER1"), std::string::npos);
    } else {
      EXPECT_FALSE(fs::exists(data / "SERVER1"));
      EXPECT_EQ(on_disk(data / "RENAMED" / kMin15File).nextfree, 1);
      EXPECT_EQ(store().nextfree, 1);
    }
  }
  entries() = saved;
  servarr().set(0, orig);
}

TEST(Min15Names, Upkeep) {
  std::array<std::string, 101> names{};
  names[3] = "DISKPOOL";
  names[7] = "DISKPOOL";  // held twice: keeps its first entry
  names[5] = "GONE";      // no longer returned
  names[99] = "FULL";
  names[100] = "UNUSED";  // outside the entries the collection uses
  std::vector<int> got = upkeep_pool_names(names, {"DISKPOOL", "NEWPOOL", "", "FULL"});
  EXPECT_EQ(got, (std::vector<int>{3, 98, -1, 99}));
  EXPECT_EQ(names[3], "DISKPOOL");
  EXPECT_EQ(names[5], "");
  EXPECT_EQ(names[7], "");
  EXPECT_EQ(names[98], "NEWPOOL");
  EXPECT_EQ(names[100], "UNUSED");

  // More than 100 rows: the rest are dropped; a long name is kept at 50 characters and found again.
  std::vector<std::string> rows;
  rows.push_back(std::string(60, 'L'));
  for (int i = 0; i < 120; ++i) rows.push_back("P" + std::to_string(i));
  std::array<std::string, 101> fresh{};
  got = upkeep_pool_names(fresh, rows);
  ASSERT_EQ(got.size(), 100u);
  EXPECT_EQ(got[0], 99);
  EXPECT_EQ(fresh[99], std::string(50, 'L'));
  EXPECT_EQ(got[99], 0);
  got = upkeep_pool_names(fresh, rows);
  EXPECT_EQ(got[0], 99);

  // No rows: every name is cleared.
  upkeep_pool_names(fresh, {});
  for (int e = 0; e < 100; ++e) EXPECT_EQ(fresh[e], "");
}

TEST_F(Min15Pass, StoreFileOfAClientIsCheckedOnLoad) {
  Raw bad(kMin15Size);
  bad.i32(5152, 99999);
  bad.u8(0, 255);
  std::filesystem::create_directories(dir());
  testing::write_all(file(), bad.b);
  ASSERT_TRUE(loadmin15(0));
  EXPECT_EQ(store().nextfree, 0);
  EXPECT_EQ(store().names[0].size(), 50u);
  EXPECT_NE(e.error_text().find("106 loadmin15 repaired"), std::string::npos);
  EXPECT_EQ(testing::read_all(file()), bad.b);  // the load leaves the file alone

  // A name that is no single path component never reaches the disk.
  free_min15_store(0);
  servarr().update([](tservtable& t) { t[0].name() = "../SERVER1"; });
  EXPECT_FALSE(loadmin15(0));
  EXPECT_NE(e.error_text().find("106 Loadmin15 exception : "), std::string::npos);
  EXPECT_FALSE(min15_loaded(0));
}

}  // namespace
}  // namespace qorv::core
