/*
 * Drives the scheduler through on_timer() with a fake clock and checks which logical minutes run:
 * normal ticks, a late tick, a repeated minute, the clock set back or forward, midnight and a
 * stop. tick_at() sets the time and fires one tick; logical_minutes() reads the minutes back from
 * the trace, and the fake's list shows the jobs they ran. State carries over between the ticks of
 * a test, so the first tick sets the starting minute and later ones are judged against it.
 */
#include "core/scheduler/minute_scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include "core/scheduler/scheduler_test_fixture.h"

namespace qorv::core {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using MinuteSchedulerTest = SchedulerTest;

// Builds the expected list with from as its first entry, in the unpadded form of the trace:
// minutes({2, 59}, 2) gives 2:59 and 3:0.
std::vector<std::string> minutes(MinuteOfDay from, int count) {
  std::vector<std::string> v;
  for (int i = 0; i < count; ++i, from = next_minute(from))
    v.push_back(std::to_string(from.hour) + ":" + std::to_string(from.minute));
  return v;
}

TEST(MinuteOfDayTest, StepsWrapAtTheHourAndTheDay) {
  EXPECT_EQ(next_minute({6, 59}), (MinuteOfDay{7, 0}));
  EXPECT_EQ(next_minute({23, 59}), (MinuteOfDay{0, 0}));
  EXPECT_EQ(previous_minute({0, 0}), (MinuteOfDay{23, 59}));
  EXPECT_EQ(previous_minute({7, 0}), (MinuteOfDay{6, 59}));
}

TEST_F(MinuteSchedulerTest, EachMinuteRunsOnceAndTheFirstTickOnlyItsOwn) {
  add_server(0, "A");
  tick_at(at(6, 0, 5));
  tick_at(at(6, 1, 5));
  tick_at(at(6, 2, 59));
  EXPECT_THAT(logical_minutes(), ElementsAre("6:0", "6:1", "6:2"));
  EXPECT_THAT(fake.only("minute_status"), ElementsAre("minute_status(0)", "minute_status(0)", "minute_status(0)"));
  const std::string t = tracefile();
  EXPECT_THAT(t, HasSubstr("ttt timer start, physical : 6:0\r\n"));
  // The first and the last match share one position when the line was written once.
  EXPECT_EQ(t.find("ttt timer init"), t.rfind("ttt timer init"));  // once
  EXPECT_THAT(t, HasSubstr("ttt timer end"));
  EXPECT_THAT(t, HasSubstr("ttt active threads:"));  // the diagnostic lines while tracing
  EXPECT_TRUE(runflags()[kRunMinuteClock]);
}

TEST_F(MinuteSchedulerTest, FirstTickAtMidnightStartsFromTheMinuteBefore) {
  tick_at(at(0, 0));
  EXPECT_THAT(logical_minutes(), ElementsAre("0:0"));
  EXPECT_EQ(minute_scheduler().logical_clock(), (MinuteOfDay{0, 0}));
}

TEST_F(MinuteSchedulerTest, LateTickMakesUpTheMissedMinutesOldestFirst) {
  add_server(0, "A");
  tick_at(at(6, 1));
  tick_at(at(6, 5, 10));  // three minutes missed
  EXPECT_THAT(logical_minutes(), ElementsAre("6:1", "6:2", "6:3", "6:4", "6:5"));
  // The jobs of each minute run within it: the vaulting of 6:5 comes after the attention check
  // of 6:3.
  const auto& c = fake.calls;
  const auto attention = std::find(c.begin(), c.end(), "attention_check");
  const auto vaulting = std::find(c.begin(), c.end(), "save_slot_tables");
  ASSERT_NE(vaulting, c.end());
  // A missing attention_check would leave attention at end(), which is not below vaulting, so this
  // line catches that too.
  EXPECT_LT(attention, vaulting);
}

TEST_F(MinuteSchedulerTest, SecondTickInTheSameMinuteRunsNothing) {
  tick_at(at(6, 1, 10));
  tick_at(at(6, 1, 50));
  EXPECT_THAT(logical_minutes(), ElementsAre("6:1"));
  EXPECT_THAT(tracefile(), HasSubstr("ttt timer is skipping this timestamp because of repeat time"));
}

// The change to winter time: at 03:00 the clock goes back to 02:00. Nothing runs until the wall
// clock passes the last run again, and no minute of the repeated hour runs twice.
TEST_F(MinuteSchedulerTest, ClockSetBackOneHourSkipsTheRepeatedHour) {
  tick_at(at(2, 58));
  tick_at(at(2, 59));
  tick_at(at(3, 0));
  // These sixty ticks, 2:00:40 to 2:59:40, lie before the last run at 3:00. The tick at 3:00:40 is
  // later than that run, but its minute equals the clock's, so it is skipped as a repeat; 3:01 is
  // the first new minute.
  for (int m = 0; m < 60; ++m) tick_at(at(2, m, 40));
  tick_at(at(3, 0, 40));
  tick_at(at(3, 1, 30));
  EXPECT_THAT(logical_minutes(), ElementsAre("2:58", "2:59", "3:0", "3:1"));
  EXPECT_THAT(tracefile(),
              HasSubstr("ttt timer is skipping this timestamp because we are ahead (change to winter time)"));
}

// The change to summer time: the 60 skipped minutes run on the next tick; the 15-minute
// collection, still running, starts only once.
TEST_F(MinuteSchedulerTest, ClockMovedForwardRunsTheSkippedMinutes) {
  tick_at(at(2, 0, 30));
  tick_at(at(3, 1, 30));
  // 2:00 from the first tick and 2:01 to 3:01 from the second make 1 + 61 = 62 minutes.
  EXPECT_EQ(logical_minutes(), minutes({2, 0}, 62));
  // 2:15, 2:30, 2:45 and 3:00 find the flag set at 2:00 and start nothing.
  EXPECT_THAT(fake.only("min15"), ElementsAre("min15(2:0)"));
  EXPECT_TRUE(runflags()[kRunMin15]);  // the collection's thread clears it at its end
}

TEST_F(MinuteSchedulerTest, MidnightCarriesOnIntoTheNewDay) {
  add_server(4, "D");
  tick_at(at(23, 58));
  tick_at(at(0, 1, 30, 17));
  EXPECT_THAT(logical_minutes(), ElementsAre("23:58", "23:59", "0:0", "0:1"));
  // The call belongs to logical minute 0:00, hence h0, though the tick came at 0:01.
  EXPECT_THAT(fake.only("backup_set"), ElementsAre("backup_set(4,2026-12-17,wd4,h0)"));  // a Thursday
}

TEST_F(MinuteSchedulerTest, HousekeepingRunsAtTenPastMidnight) {
  add_server(0, "A");
  testing::write_all(dir / "client" / "log" / "dsmerror.log", "old");
  testing::write_all(dir / "client" / "dsmcrash.dmp", "dump");
  testing::write_all(dir / "qorvmgr_serv", "program");
  // A fixed modification time for the program file, which the cleanup is expected to turn into
  // env().build_date.
  struct utimbuf times {1700000000, 1700000000};
  ::utime((dir / "qorvmgr_serv").c_str(), &times);
  tick_at(at(0, 9, 30, 17));
  EXPECT_FALSE(fake.called("trim_attention_log"));
  tick_at(at(0, 10, 30, 17));
  EXPECT_THAT(logical_minutes(), ElementsAre("0:9", "0:10"));
  EXPECT_THAT(tracefile(), HasSubstr(">>> starting dailycleanup"));
  EXPECT_THAT(tracefile(), HasSubstr(">>> leaving dailycleanup"));
  EXPECT_TRUE(fake.called("trim_attention_log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "client" / "log" / "dsmerror.log"));
  EXPECT_FALSE(std::filesystem::exists(dir / "client" / "dsmcrash.dmp"));
  EXPECT_DOUBLE_EQ(env().build_date, platform::from_unix_local(1700000000));
}

TEST_F(MinuteSchedulerTest, StopEndsACatchUpAndLaterTicks) {
  tick_at(at(6, 0));
  minute_scheduler().request_stop();
  // Without the stop this tick would make up 6:01 to 6:30; on_timer() returns at its first test
  // instead.
  tick_at(at(6, 30));
  EXPECT_THAT(logical_minutes(), ElementsAre("6:0"));
}

}  // namespace
}  // namespace qorv::core
