// The database file on disk: creation, the collection day with its ring, continuation and expiry,
// key changes, checks of damaged files, and the write order that keeps a new key after a crash.
#include "core/daydb/day_database.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <thread>

#include "core/daydb/daydb_test_util.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"

namespace qorv::core {
namespace {

using namespace testutil;

class DayDatabase : public DbTest {
 protected:
  // One collection day holding the given values.
  void day(tdatabase& db, std::initializer_list<std::pair<const char*, int32_t>> values) {
    db.startupdate();
    for (const auto& [k, v] : values) db.addvalue(k, v);
    db.endupdate();
  }
  void next_day() { clock->set(clock->now() + 1); }
};

TEST_F(DayDatabase, NewFileAndFirstDay) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  std::string b = bytes();
  ASSERT_EQ(b.size(), kHead);
  EXPECT_EQ(get_i32(b, 0), 0);
  EXPECT_EQ(get_i32(b, 4), 365);
  EXPECT_EQ(get_i32(b, 8), 4);

  day(db, {{"node_a", 50}});
  b = bytes();
  ASSERT_EQ(b.size(), kHead + kRec);
  EXPECT_EQ(get_i32(b, 0), 1);
  EXPECT_EQ(get_i32(b, 4), 366);
  EXPECT_EQ(get_f64(b, date_at(365)), kYesterday);
  EXPECT_EQ(get_f64(b, date_at(364)), 0.0);
  const size_t r = rec_at(0);
  EXPECT_EQ(b[r], 1);
  EXPECT_EQ(get_sstr(b, r + 1), "NODE_A");
  EXPECT_EQ(get_f64(b, r + 152), kToday);
  EXPECT_EQ(get_i32(b, r + value_at(365)), 50);
  EXPECT_EQ(get_i32(b, r + mean_at(72)), 0);
  EXPECT_EQ(get_i32(b, r + mean_at(0)), 5);  // the slot being filled ends the oldest run

  // The file reloads to the same state.
  tdatabase again(0, "SRV1");
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.getindex("Node_A"), 0);
  EXPECT_EQ(again.infra().nextfree, 366);
}

TEST_F(DayDatabase, SecondRunOnTheSameDayAddsToItsSlot) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  day(db, {{"K", 5}, {"K", 1}});
  clock->advance_ms(3600 * 1000);
  day(db, {{"k", 7}, {"NEW", 2}});
  const tdbinfra h = db.infra();
  EXPECT_EQ(h.nextfree, 366);
  EXPECT_EQ(h.dates[366], 0.0);
  EXPECT_EQ(db.getdatarecord("K")[365], 13);
  EXPECT_EQ(db.getdatarecord("NEW")[365], 2);
}

TEST_F(DayDatabase, RingWrapsFrom729To0AndNewDayZeroesItsSlot) {
  Bytes h = header(1, 729, 4);
  h.f64(date_at(728), kYesterday - 1);
  Bytes r = record(true, "K", kYesterday);
  r.i32(value_at(729), 99);  // the oldest day, about to be overwritten
  r.i32(value_at(0), 98);
  write("qorv_data.da4", h.b + r.b);

  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  day(db, {{"K", 1}});
  EXPECT_EQ(db.infra().nextfree, 0);
  EXPECT_EQ(db.infra().dates[729], kYesterday);
  EXPECT_EQ(db.getdatarecord("K")[729], 1);

  next_day();
  db.startupdate();
  db.endupdate();  // a day without values still zeroes its slot
  EXPECT_EQ(db.infra().nextfree, 1);
  EXPECT_EQ(db.infra().dates[0], kToday);
  EXPECT_EQ(db.getdatarecord("K")[0], 0);
}

// A new day's slot reads as 0 at once, and each record is written once: by its add of the day,
// or at the day's end when it got none.
TEST_F(DayDatabase, NewDaySlotReadsZeroAndIsWrittenOnce) {
  Bytes h = header(2, 365, 4);
  h.f64(date_at(364), kYesterday - 1);
  std::string file_bytes = h.b;
  for (const char* k : {"A", "B"}) {
    Bytes r = record(true, k, kYesterday);
    r.i32(value_at(365), 99);  // the day 730 days back, about to be replaced
    file_bytes += r.b;
  }
  write("qorv_data.da4", file_bytes);

  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.startupdate();
  EXPECT_EQ(db.getdatarecord("B")[365], 0);
  EXPECT_EQ(db.getfullrecord("B").dat[365], 0);
  tdbrec rec;
  ASSERT_TRUE(db.getrec(1, rec));
  EXPECT_EQ(rec.datrec[365], 0);
  EXPECT_EQ(get_i32(bytes(), rec_at(1) + value_at(365)), 99);  // not written yet
  db.addvalue("A", 5);
  EXPECT_EQ(db.getdatarecord("A")[365], 5);  // 5, not 99 + 5
  db.endupdate();
  const std::string b = bytes();
  EXPECT_EQ(get_i32(b, rec_at(0) + value_at(365)), 5);
  EXPECT_EQ(get_i32(b, rec_at(1) + value_at(365)), 0);
  EXPECT_EQ(get_i32(b, rec_at(1) + mean_at(0)), 0);  // the means of B are left as they were
  EXPECT_EQ(get_f64(b, rec_at(1) + 152), kYesterday);
}

// A day's run reads its records at once and carries the few between two adds, their day's 0 in
// them; a write of a record between the run's read and its add is what the add finds, and a crash
// after a carried record went out is collected again whole.
TEST_F(DayDatabase, RecordsBetweenAddsGoWithTheRunAndLaterWritesAreKept) {
  Bytes h = header(6, 365, 4);
  h.f64(date_at(364), kYesterday - 1);
  std::string file_bytes = h.b;
  for (const char* k : {"A", "B", "C", "D", "E", "F"}) {
    Bytes r = record(true, k, kYesterday);
    r.i32(value_at(365), 99);  // the day 730 days back, about to be replaced
    r.i32(value_at(100), 1);
    r.i32(mean_at(0), 42);
    file_bytes += r.b;
  }
  write("qorv_data.da4", file_bytes);
  {
    tdatabase db(0, "SRV1");
    ASSERT_TRUE(db.load());
    db.startupdate();
    db.addvalue("A", 5);
    db.addvalue("C", 5);           // B goes with the run
    db.replacevalue("D", 100, 7);  // D was read with the run before this
    db.addvalue("D", 5);
    db.addvalue("F", 5);  // E goes with the run
    EXPECT_EQ(db.getdatarecord("E")[365], 0);
    EXPECT_EQ(db.getdatarecord("D")[100], 7);
    // no endupdate: the process dies here, the runs written
  }
  std::string b = bytes();
  for (size_t i : {0, 2, 3, 5}) EXPECT_EQ(get_i32(b, rec_at(i) + value_at(365)), 5) << i;
  for (size_t i : {1, 4}) {
    EXPECT_EQ(get_i32(b, rec_at(i) + value_at(365)), 0) << i;  // carried with their day's 0
    EXPECT_EQ(get_i32(b, rec_at(i) + mean_at(0)), 42) << i;    // and otherwise as they were
    EXPECT_EQ(get_f64(b, rec_at(i) + 152), kYesterday) << i;
  }
  EXPECT_EQ(get_i32(b, rec_at(3) + value_at(100)), 7);
  EXPECT_EQ(get_i32(b, 4), 365);  // the header still names the closed day

  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  day(db, {{"A", 6}, {"C", 6}, {"D", 6}, {"F", 6}});
  b = bytes();
  for (size_t i : {0, 2, 3, 5}) EXPECT_EQ(get_i32(b, rec_at(i) + value_at(365)), 6) << i;  // not 5 + 6
  for (size_t i : {1, 4}) EXPECT_EQ(get_i32(b, rec_at(i) + value_at(365)), 0) << i;
  EXPECT_EQ(get_i32(b, rec_at(3) + value_at(100)), 7);
  EXPECT_EQ(get_i32(b, 4), 366);
}

TEST_F(DayDatabase, ExpiryFreesRecordsUnusedForMoreThan729Days) {
  struct Case {
    double days_ago;
    bool kept;
  };
  const Case cases[] = {{730, false}, {729, false}, {728, true}, {1, true}};
  Bytes h = header(4, 365, 4);
  std::string file_bytes = h.b;
  int i = 0;
  for (const auto& c : cases) file_bytes += record(true, "KEY" + std::to_string(i++), kToday - c.days_ago).b;
  write("qorv_data.da4", file_bytes);

  tdatabase db(0, "SRV1");  // the run at 06:00
  ASSERT_TRUE(db.load());
  db.startupdate();
  db.endupdate();
  const std::string b = bytes();
  i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.days_ago);
    EXPECT_EQ(db.getindex("KEY" + std::to_string(i)) >= 0, c.kept);
    EXPECT_EQ(b[rec_at(i)] == 1, c.kept);
    EXPECT_EQ(get_sstr(b, rec_at(i) + 1), c.kept ? "KEY" + std::to_string(i) : "qorv_empty");
    ++i;
  }
}

TEST_F(DayDatabase, KeysAreUpperCasedAndAtMost150Characters) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.addvalue("abc", 1);
  db.addvalue("ABC", 2);
  EXPECT_EQ(db.infra().numdb, 1);
  EXPECT_EQ(db.getdatarecord("aBc")[365], 3);

  db.addvalue(std::string(150, 'x'), 4);
  EXPECT_EQ(db.getindex(std::string(150, 'X')), 1);
  db.addvalue(std::string(151, 'y'), 5);
  EXPECT_EQ(db.infra().numdb, 2);
  EXPECT_EQ(bytes().size(), kHead + 2 * kRec);

  // The mark of free records is no key.
  db.addvalue("qorv_empty", 6);
  EXPECT_EQ(db.infra().numdb, 2);
  EXPECT_EQ(db.getindex("qorv_empty"), -1);
}

TEST_F(DayDatabase, FreedRecordIsReusedBeforeTheFileGrows) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.addvalue("A", 1);
  db.addvalue("B", 2);
  db.deleteentry("a");
  std::string b = bytes();
  EXPECT_EQ(b[rec_at(0)], 0);
  EXPECT_EQ(get_sstr(b, rec_at(0) + 1), "qorv_empty");
  EXPECT_EQ(get_i32(b, rec_at(0) + value_at(365)), 1);  // values stay until reuse
  EXPECT_EQ(db.getindex("A"), -1);

  db.addvalue("C", 3);
  EXPECT_EQ(db.getindex("C"), 0);
  EXPECT_EQ(db.infra().numdb, 2);
  EXPECT_EQ(db.getdatarecord("C")[365], 3);  // a fresh record: the old values are gone
  db.addvalue("D", 4);
  EXPECT_EQ(db.getindex("D"), 2);
  EXPECT_EQ(db.infra().numdb, 3);
}

// The adds of a day go out together; when that write fails, the day's memory is as before them.
TEST_F(DayDatabase, AddsThatCannotBeWrittenAreUndone) {
  Bytes h = header(1, 365, 4);
  h.f64(date_at(364), kYesterday - 1);
  Bytes r = record(true, "KEPT", kYesterday);
  r.i32(value_at(365), 99);
  write("qorv_data.da4", h.b + r.b);
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.startupdate();
  db.addvalue("KEPT", 5);
  db.addvalue("NEW1", 1);
  db.addvalue("NEW2", 2);
  {
    // The file may not grow: the write of the three records fails.
    struct Limit {
      rlimit old{};
      void (*old_handler)(int) = nullptr;
      explicit Limit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old);
        old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit l = old;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
      }
      ~Limit() {
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, old_handler);
      }
    } limit(kHead + kRec);
    db.endupdate();
  }
  EXPECT_EQ(db.getindex("NEW1"), -1);
  EXPECT_EQ(db.getindex("NEW2"), -1);
  EXPECT_EQ(db.infra().numdb, 1);
  EXPECT_EQ(db.getdatarecord("KEPT")[365], 0);  // the new day's slot, without the add
  EXPECT_EQ(bytes().size(), kHead + kRec);
  EXPECT_EQ(get_i32(bytes(), 0), 1);

  next_day();
  day(db, {{"NEW1", 7}});
  EXPECT_EQ(db.getindex("NEW1"), 1);
  tdatabase again(0, "SRV1");
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.infra().numdb, 2);
  EXPECT_EQ(again.getdatarecord("NEW1")[slot_before(again.infra().nextfree)], 7);
  EXPECT_EQ(again.getindex("NEW2"), -1);
}

TEST_F(DayDatabase, RenameChangesEachMatchingKeyOnce) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  for (const char* k : {"X_A", "Y_A", "Z_B"}) db.addvalue(k, 1);
  EXPECT_EQ(db.renameentry("_A", "_BA"), "2 entries changed");
  EXPECT_EQ(db.renameentry("_Q", "_R"), "No entries found");
  EXPECT_EQ(db.renameentry("", "_R"), "Both old and new must be specified");
  EXPECT_EQ(db.renameentry("_B", ""), "Both old and new must be specified");
  EXPECT_EQ(db.renameentry("_b", "_c"), "No entries found");        // the ending is compared with case
  EXPECT_EQ(db.renameentry("_BA", "_lower"), "2 entries changed");  // kept as given

  tdatabase again(0, "SRV1");
  ASSERT_TRUE(again.load());
  std::vector<std::string> keys;
  again.getkeys(keys, "", false);
  EXPECT_EQ(keys, (std::vector<std::string>{"X_lower", "Y_lower", "Z_B"}));
  EXPECT_EQ(get_sstr(bytes(), rec_at(0) + 1), "X_lower");
}

TEST_F(DayDatabase, ReplaceValueOnlyInsideTheRing) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.addvalue("K", 1);
  db.replacevalue("k", 10, 77);
  db.replacevalue("K", 729, 78);
  db.replacevalue("K", 730, 79);
  db.replacevalue("K", -1, 80);
  db.replacevalue("ABSENT", 10, 81);
  const std::string b = bytes();
  EXPECT_EQ(b.size(), kHead + kRec);
  EXPECT_EQ(get_i32(b, rec_at(0) + value_at(10)), 77);
  EXPECT_EQ(get_i32(b, rec_at(0) + value_at(729)), 78);
  EXPECT_EQ(get_i32(b, rec_at(0) + 3080), 0);  // what lies around the ring is untouched
  EXPECT_EQ(get_f64(b, rec_at(0) + 152), kToday);
}

TEST_F(DayDatabase, RecordNumbersOutsideTheFileAreRefused) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.addvalue("K", 1);
  tdbrec rec;
  EXPECT_TRUE(db.getrec(0, rec));
  EXPECT_EQ(rec.key, "K");
  for (int64_t bad : {-1LL, 1LL, 1LL << 40}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(db.getrec(bad, rec));
    EXPECT_FALSE(db.putrec(bad, rec));
  }
  EXPECT_EQ(bytes().size(), kHead + kRec);
}

TEST_F(DayDatabase, NewKeyOutlivesACrashBeforeTheDayEnds) {
  {
    tdatabase db(0, "SRV1");
    ASSERT_TRUE(db.load());
    db.startupdate();
    db.addvalue("FIRST", 1);
    db.addvalue("SECOND", 2);
    // no endupdate: the process dies here
  }
  const std::string b = bytes();
  EXPECT_EQ(get_i32(b, 0), 2);
  EXPECT_EQ(get_i32(b, 4), 365);
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  EXPECT_EQ(db.getdatarecord("SECOND")[365], 2);
}

TEST_F(DayDatabase, CrashDuringAContinuedDayKeepsTheEarlierRun) {
  {
    tdatabase db(0, "SRV1");
    ASSERT_TRUE(db.load());
    day(db, {{"A", 5}});
    db.startupdate();        // the same day again
    db.addvalue("B", 1);     // a new key writes the header
    EXPECT_TRUE(db.load());  // refused while the day is open: it stays as it is
    EXPECT_EQ(db.infra().nextfree, 365);
    EXPECT_EQ(get_i32(bytes(), 4), 366);  // the file still says the day is closed
    ASSERT_TRUE(db.fix());
    EXPECT_EQ(get_i32(bytes(), 4), 366);
    // the process dies here
  }
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  day(db, {{"A", 2}});
  EXPECT_EQ(db.infra().nextfree, 366);
  EXPECT_EQ(db.getdatarecord("A")[365], 7);
  EXPECT_EQ(db.getdatarecord("B")[365], 1);
}

TEST_F(DayDatabase, RecordWrittenBeyondTheHeaderCountIsIgnoredAndReused) {
  // A crash between the new record and the header: the header still says one record.
  Bytes h = header(1, 365, 4);
  write("qorv_data.da4", h.b + record(true, "OLD", kToday).b + record(true, "HALF", kToday).b);
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  EXPECT_EQ(db.getindex("HALF"), -1);
  db.addvalue("NEXT", 1);
  EXPECT_EQ(db.getindex("NEXT"), 1);
  EXPECT_EQ(bytes().size(), kHead + 2 * kRec);
}

TEST_F(DayDatabase, ShortFileIsRefusedAndNeverWritten) {
  const std::string shortfile(100, 'x');
  write("qorv_data.da4", shortfile);
  tdatabase db(0, "SRV1");
  EXPECT_FALSE(db.load());
  EXPECT_FALSE(db.dbloaded());
  db.startupdate();
  db.addvalue("K", 1);
  db.endupdate();
  EXPECT_TRUE(db.renameentry("K", "L") == "No entries found");
  EXPECT_FALSE(db.fix());
  EXPECT_EQ(bytes(), shortfile);
}

TEST_F(DayDatabase, NegativeRecordCountIsRefused) {
  write("qorv_data.da4", header(-3, 365, 4).b);
  tdatabase db(0, "SRV1");
  EXPECT_FALSE(db.load());
  db.addvalue("K", 1);
  EXPECT_EQ(bytes().size(), kHead);
}

TEST_F(DayDatabase, CountBeyondTheFileIsCutToTheWholeRecords) {
  Bytes h = header(5, 365, 4);
  const std::string rec2 = record(true, "TWO", kToday).b;
  write("qorv_data.da4", h.b + record(true, "ONE", kToday).b + rec2 + rec2.substr(0, 1000));
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  EXPECT_EQ(db.infra().numdb, 2);
  EXPECT_EQ(db.getindex("TWO"), 1);
  db.addvalue("THREE", 3);  // takes the place of the cut record, never a hole
  EXPECT_EQ(db.getindex("THREE"), 2);
  const std::string b = bytes();
  EXPECT_EQ(b.size(), kHead + 3 * kRec);
  EXPECT_EQ(get_i32(b, 0), 3);
  EXPECT_EQ(get_sstr(b, rec_at(2) + 1), "THREE");
}

TEST_F(DayDatabase, FreeIndexOutsideTheRingIsRepairedFromTheDates) {
  struct Case {
    int32_t nextfree;
    int newest;  // slot of the newest date, -1 for none
    int repaired;
  };
  for (const Case c : {Case{5000, 99, 100}, Case{-1, 729, 0}, Case{730, -1, 365}}) {
    SCOPED_TRACE(c.nextfree);
    Bytes h = header(1, c.nextfree, 4);
    if (c.newest >= 0) {
      h.f64(date_at(c.newest), kYesterday - 3);
      h.f64(date_at(slot_before(c.newest)), kYesterday - 4);
    }
    write("qorv_data.da4", h.b + record(true, "K", kToday).b);
    tdatabase db(0, "SRV1");
    ASSERT_TRUE(db.load());
    EXPECT_EQ(db.infra().nextfree, c.repaired);
    db.addvalue("K", 4);
    EXPECT_EQ(db.getdatarecord("K")[c.repaired], 4);
    EXPECT_EQ(bytes().size(), kHead + kRec);
  }
}

TEST_F(DayDatabase, FreeRecordsOfAnyKeyListAsEmpty) {
  // A record not in use is free whatever its key field holds (a zeroed record, say).
  Bytes h = header(2, 365, 4);
  write("qorv_data.da4", h.b + record(false, "", 0).b + record(true, "K", kToday).b);
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  std::vector<std::string> keys;
  db.getkeys(keys, "", true);
  EXPECT_EQ(keys, (std::vector<std::string>{"K  (1)", "qorv_empty  (0)"}));
  db.addvalue("NEW", 1);
  EXPECT_EQ(db.getindex("NEW"), 0);
}

TEST_F(DayDatabase, CollectionStartedDuringAnOpenDayJoinsIt) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.startupdate();  // the daily run
  db.addvalue("A", 5);
  db.startupdate();  // a client's single addition meanwhile
  db.addvalue("B", 123);
  db.endupdate();
  EXPECT_EQ(db.open_days(), 1);
  db.addvalue("C", 7);
  db.endupdate();
  const tdbinfra h = db.infra();
  EXPECT_EQ(h.nextfree, 366);
  EXPECT_EQ(h.dates[365], kYesterday);
  EXPECT_EQ(h.dates[366], 0.0);
  EXPECT_EQ(db.getdatarecord("A")[365], 5);
  EXPECT_EQ(db.getdatarecord("B")[365], 123);
  EXPECT_EQ(db.getdatarecord("C")[365], 7);
  EXPECT_EQ(db.open_days(), 0);

  {
    CollectionDay guard(db);  // the closing also on an early way out
    EXPECT_EQ(db.open_days(), 1);
  }
  EXPECT_EQ(db.open_days(), 0);
}

TEST_F(DayDatabase, WriterLoadsOnDemandBeforeItTakesARecordNumber) {
  Bytes h = header(2, 365, 4);
  write("qorv_data.da4", h.b + record(true, "ONE", kToday).b + record(true, "TWO", kToday).b);
  tdatabase db(0, "SRV1", [](int) { return std::string("SRV1"); });
  EXPECT_FALSE(db.dbloaded());
  EXPECT_EQ(db.getindex("ONE"), -1);  // readers do not load
  db.addvalue("NEW", 1);
  EXPECT_TRUE(db.dbloaded());
  EXPECT_EQ(db.getindex("NEW"), 2);
  EXPECT_EQ(get_sstr(bytes(), rec_at(0) + 1), "ONE");
}

TEST_F(DayDatabase, SlotWithoutServerIsNeverLoaded) {
  tdatabase db(3, "", [](int) { return std::string(); });
  EXPECT_FALSE(db.load());
  db.addvalue("K", 1);
  EXPECT_FALSE(std::filesystem::exists(tmp / "qorv_data.da4"));
}

TEST_F(DayDatabase, DestroyedDatabaseDoesNothing) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  db.addvalue("K", 1);
  const std::string before = bytes();
  db.destroy();
  db.addvalue("K", 2);
  db.startupdate();
  db.endupdate();
  EXPECT_FALSE(db.load());
  EXPECT_EQ(db.getdatarecord("K")[365], 0);
  EXPECT_EQ(bytes(), before);
}

TEST_F(DayDatabase, ConcurrentWritersAreSerialized) {
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&db, t] {
      for (int i = 0; i < 50; ++i) {
        db.addvalue("SHARED", 1);
        db.addvalue("OWN" + std::to_string(t), 1);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(db.infra().numdb, 5);
  EXPECT_EQ(db.getdatarecord("SHARED")[365], 200);
  EXPECT_EQ(db.getdatarecord("OWN3")[365], 50);
}

TEST_F(DayDatabase, TraceLinesNameTheServer) {
  qorv::testing::write_all(tmp / "trace", "");
  ASSERT_TRUE(open_logs());
  {
    tdatabase db(0, "SRV1");
    db.load();
    db.addvalue(std::string(151, 'k'), 1);
    write("qorv_data.da4", "short");
    db.load();
  }
  const auto tracefile = read_log(LogFile::trace);
  const auto errorlog = read_log(LogFile::error);
  close_logs();
  ASSERT_TRUE(tracefile && errorlog);
  for (const char* text : {"118 database (SRV1 ) started create", "118 database (SRV1 ) vstat=0",
                           "118 database (SRV1 ) ended loading, entries : 0 version=4",
                           "118 database (SRV1 ) addvalue, key is too long, key=kkk", " length=151",
                           "118 database (SRV1 ) ended destroy"}) {
    EXPECT_NE(tracefile->find(text), std::string::npos) << text;
  }
  EXPECT_NE(errorlog->find("118 database (SRV1 ) exception in loading : "), std::string::npos);
}

// The means as the file description gives them: from the slot before nextfree backwards, ten
// slots to a mean, the newest ten in [72].
std::array<int32_t, 73> means_by_walking_back(const std::array<int32_t, 730>& v, int nextfree) {
  std::array<int32_t, 73> m{};
  int s = slot_before(nextfree);
  for (int g = 72; g >= 0; --g) {
    int64_t sum = 0;
    for (int k = 0; k < 10; ++k, s = slot_before(s)) sum += v[static_cast<size_t>(s)];
    m[static_cast<size_t>(g)] = static_cast<int32_t>(sum / 10);
  }
  return m;
}

TEST_F(DayDatabase, AnAddWritesTheMeansOfTheRingAtEveryPosition) {
  for (const int nf : {0, 1, 5, 9, 10, 11, 364, 365, 719, 720, 725, 729}) {
    SCOPED_TRACE(nf);
    std::array<int32_t, 730> v{};
    for (int s = 0; s < 730; ++s) v[static_cast<size_t>(s)] = (s * 7919) % 100003 - 50000;
    for (int s : {0, 1, 2, 727, 728, 729}) v[static_cast<size_t>(s)] = s % 2 ? INT32_MAX : INT32_MIN;
    v[static_cast<size_t>((nf + 3) % 730)] = INT32_MAX;  // sums beyond 32 bits in the oldest mean
    v[static_cast<size_t>((nf + 4) % 730)] = INT32_MAX;
    Bytes h = header(1, nf, 4);
    h.f64(date_at(slot_before(nf)), kYesterday - 1);
    Bytes r = record(true, "K", kYesterday);
    for (int s = 0; s < 730; ++s) r.i32(value_at(s), v[static_cast<size_t>(s)]);
    write("qorv_data.da4", h.b + r.b);

    tdatabase db(0, "SRV1");
    ASSERT_TRUE(db.load());
    day(db, {{"K", 7}});
    v[static_cast<size_t>(nf)] = 7;  // the new day's slot: cleared, then the add
    const std::string b = bytes();
    for (int s = 0; s < 730; ++s) ASSERT_EQ(get_i32(b, rec_at(0) + value_at(s)), v[static_cast<size_t>(s)]) << s;
    const std::array<int32_t, 73> want = means_by_walking_back(v, slot_after(nf));  // as a reader sees them
    const std::array<int32_t, 73> at_add = means_by_walking_back(v, nf);           // as the add wrote them
    for (int g = 0; g < 73; ++g) EXPECT_EQ(get_i32(b, rec_at(0) + mean_at(g)), at_add[static_cast<size_t>(g)]) << g;
    EXPECT_EQ(get_f64(b, rec_at(0) + 152), kToday);
    tdbrec rec;
    ASSERT_TRUE(db.getrec(0, rec));
    db.calc_average(rec);
    for (int g = 0; g < 73; ++g) EXPECT_EQ(rec.avgrec[static_cast<size_t>(g)], want[static_cast<size_t>(g)]) << g;
  }
}

// A new key's record holds only the day's value, appended or in a free record whose old values
// it drops: its means are those of that ring.
TEST_F(DayDatabase, ANewKeysMeansAreThoseOfItsRingAtEveryPosition) {
  for (const bool reused : {false, true})
    for (const int nf : {0, 1, 9, 10, 364, 720, 729})
      for (const int32_t value : {50, -7, 9, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(::testing::Message() << "reused " << reused << " nextfree " << nf << " value " << value);
        Bytes h = header(reused ? 1 : 0, nf, 4);
        std::string file = h.b;
        if (reused) {
          Bytes r = record(false, "qorv_empty", kYesterday - 800);
          for (int s = 0; s < 730; ++s) r.i32(value_at(s), 1000 + s);
          file += r.b;
        }
        write("qorv_data.da4", file);
        tdatabase db(0, "SRV1");
        ASSERT_TRUE(db.load());
        day(db, {{"K", value}});
        std::array<int32_t, 730> v{};
        v[static_cast<size_t>(nf)] = value;
        const std::string b = bytes();
        ASSERT_EQ(b.size(), kHead + kRec);
        for (int s = 0; s < 730; ++s) ASSERT_EQ(get_i32(b, rec_at(0) + value_at(s)), v[static_cast<size_t>(s)]) << s;
        const std::array<int32_t, 73> at_add = means_by_walking_back(v, nf);
        for (int g = 0; g < 73; ++g) ASSERT_EQ(get_i32(b, rec_at(0) + mean_at(g)), at_add[static_cast<size_t>(g)]) << g;
        EXPECT_EQ(get_sstr(b, rec_at(0) + 1), "K");
        EXPECT_EQ(get_f64(b, rec_at(0) + 152), kToday);
      }
}

// A day's new keys go out in runs of consecutive records; a key met again, a record out of the run
// and the day's end all write the run first.
TEST_F(DayDatabase, ManyNewKeysOfADayReachTheFileWholeAndInOrder) {
  constexpr int kKeys = 1000;  // several runs
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  day(db, {{"FIRST", 1}});
  next_day();
  db.startupdate();
  for (int i = 0; i < kKeys; ++i) {
    db.addvalue("K" + std::to_string(i), i);
    if (i % 97 == 0) db.addvalue("FIRST", 1);      // record 0: the run is written first
    if (i % 131 == 0) db.addvalue("K" + std::to_string(i), 1);  // the record just queued
  }
  EXPECT_EQ(db.getdatarecord("K500")[366], 500);  // read while the run waits
  db.endupdate();
  const std::string b = bytes();
  ASSERT_EQ(b.size(), kHead + kRec * (kKeys + 1));
  EXPECT_EQ(get_i32(b, 0), kKeys + 1);
  EXPECT_EQ(get_i32(b, rec_at(0) + value_at(366)), (kKeys - 1) / 97 + 1);
  for (int i = 0; i < kKeys; ++i) {
    const size_t r = rec_at(static_cast<size_t>(i) + 1);
    ASSERT_EQ(get_sstr(b, r + 1), "K" + std::to_string(i)) << i;
    ASSERT_EQ(get_i32(b, r + value_at(366)), i + (i % 131 == 0 ? 1 : 0)) << i;
    ASSERT_EQ(get_f64(b, r + 152), kToday + 1) << i;
  }
}

// A process that dies in the middle of a day of new keys leaves a header that names only records
// that are whole on disk.
TEST_F(DayDatabase, ACrashAmongManyNewKeysLeavesOnlyWholeRecordsNamed) {
  constexpr int kKeys = 1000;
  const pid_t pid = fork();
  if (pid == 0) {
    tdatabase db(0, "SRV1");
    db.load();
    db.startupdate();
    for (int i = 0; i < kKeys; ++i) db.addvalue("K" + std::to_string(i), i);
    _exit(0);  // no destructor, no end of the day
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string b = bytes();
  const int32_t numdb = get_i32(b, 0);
  EXPECT_GT(numdb, 0);
  EXPECT_LT(numdb, kKeys);  // the last run was not written
  EXPECT_EQ(get_i32(b, 4), 365);  // the day is not closed
  ASSERT_GE(b.size(), kHead + kRec * static_cast<size_t>(numdb));
  for (int i = 0; i < numdb; ++i) {
    ASSERT_EQ(get_sstr(b, rec_at(static_cast<size_t>(i)) + 1), "K" + std::to_string(i)) << i;
    ASSERT_EQ(get_i32(b, rec_at(static_cast<size_t>(i)) + value_at(365)), i) << i;
  }
  tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  EXPECT_EQ(db.key_count(), static_cast<size_t>(numdb));
  const std::string lost = "K" + std::to_string(numdb);
  db.startupdate();
  db.addvalue(lost, 5);  // the lost key comes anew, in the place of its lost record
  db.endupdate();
  EXPECT_EQ(db.getindex(lost), numdb);
  EXPECT_EQ(get_i32(bytes(), 0), numdb + 1);
}

}  // namespace
}  // namespace qorv::core
