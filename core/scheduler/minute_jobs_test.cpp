/*
 * Checks which jobs the minute table runs at a given logical minute, in what order, and what holds
 * a job back: server state, settings, due dates, run flags or a failure. The tests call
 * timerjobs() directly, so hour and minute are plain arguments while the fake clock stays near
 * 06:00. Calls into the subsystems land in the fake's list. Settings, run flags and due dates are
 * shared globals that a test changes between runs, so the order of runs inside a test matters: a
 * flag left by one run decides the next.
 */
#include "core/scheduler/minute_jobs.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/scheduler/scheduler_test_fixture.h"

namespace qorv::core {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class MinuteJobsTest : public SchedulerTest {
 protected:
  MinuteJobsTest() {
    add_server(0, "A");                // online, with a vault module
    add_server(1, "B", false, true);   // offline by fault: ready, not online
    add_server(2, "C", true, false);   // offline by choice
    // Slot 2 has a vault module too, so its absence from the expected vault calls comes from its
    // offline state.
    fake.vault_modules = {0, 1, 2};
  }
  std::vector<std::string> run(int h, int m) {
    // Clearing first makes the list cover this one minute, also for fake.only() and fake.called()
    // afterwards.
    fake.calls.clear();
    minute_scheduler().timerjobs(h, m);
    return fake.calls;
  }
};

// What runs at a given minute, in the order it runs (report hours 7, the vendor upload at 13).
TEST_F(MinuteJobsTest, TableRunsTheRightJobsInOrder) {
  setrec().update([](tsetrec& s) { s.vendor_upload_hour() = 13; });
  const std::vector<std::string> status = {"minute_status(0)", "minute_status(1)"};
  const std::vector<std::string> vaulting = {"save_slot_tables", "save_vendor_list", "save_vault_logs(0)",
                                             "start_due_vault_jobs(0)", "save_vault_logs(1)",
                                             "start_due_vault_jobs(1)"};
  // Takes head by value, so status and vaulting stay unchanged for the next case.
  auto with = [&](std::vector<std::string> head, std::initializer_list<std::vector<std::string>> rest) {
    for (const auto& r : rest) head.insert(head.end(), r.begin(), r.end());
    return head;
  };
  struct Case {
    int h, m;
    std::vector<std::string> want;
  };
  // Whole lists are compared, so an extra or misplaced call fails as well as a missing one.
  // Vaulting covers slots 0 and 1, while backup_set at 12:00 covers slot 2 as well. The h12 is the
  // hour passed in, since the clock still stands near 06:00.
  const std::vector<Case> cases = {
      {6, 1, status},
      {6, 3, with(status, {{"attention_check"}})},
      {6, 4, status},  // nothing audited: no save
      {5, 3, with(status, {{"start_library_sync", "attention_check"}})},
      {13, 3, with(status, {{"start_library_sync", "save_console_data(0)", "save_console_data(1)", "attention_check"}})},
      {19, 3, with(status, {{"save_console_data(0)", "save_console_data(1)", "attention_check"}})},
      {6, 5, with(status, {vaulting})},
      {7, 5, with(status, {vaulting, {"queue(a,0)", "queue(c,-1)"}})},
      {8, 2, with(status, {{"check_report_schedule"}})},
      {6, 10, with(status, {vaulting, {"sum_global_volume_stats"}})},
      {12, 0, with(status, {{"min15(12:0)"}, vaulting,
                            {"backup_set(0,2026-12-16,wd3,h12)", "backup_set(1,2026-12-16,wd3,h12)",
                             "backup_set(2,2026-12-16,wd3,h12)"}})},
      {13, 15, with(status, {{"min15(13:15)"}, vaulting, {"attention_check"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.h) + ":" + std::to_string(c.m));
    // The fake starts no thread that would clear this flag. Left set by 12:00, it would keep
    // min15(13:15) out of the last case.
    runflags()[kRunMin15] = false;
    EXPECT_THAT(run(c.h, c.m), ElementsAreArray(c.want));
  }
  runflags()[kRunMin15] = false;
  EXPECT_THAT(run(13, 0), ::testing::Contains("upload_vendor_list"));
  EXPECT_EQ(run(13, 0).back(), "upload_vendor_list");
  EXPECT_THAT(tracefile(), HasSubstr("ttt timer starting vaulting"));
  EXPECT_THAT(tracefile(), HasSubstr("ttt timer starting backupsets"));
  EXPECT_THAT(tracefile(), HasSubstr("ttt timer starting 15 minute collection"));
}

TEST_F(MinuteJobsTest, ReportsGoOnlyToOnlineServersOfTheirHour) {
  // The three slots share hour 9, so server state alone decides who gets a report; the
  // consolidated one has its own hour and slot -1.
  setrec().update([](tsetrec& s) {
    s.report_hour(0) = 9;
    s.report_hour(1) = 9;  // offline by fault: no report
    s.report_hour(2) = 9;  // offline by choice: none either
    s.consolidated_report_hour() = 10;
  });
  EXPECT_THAT(fake.only("queue"), IsEmpty());
  run(9, 5);
  EXPECT_THAT(fake.only("queue"), ElementsAre("queue(a,0)"));
  run(10, 5);
  EXPECT_THAT(fake.only("queue"), ElementsAre("queue(c,-1)"));
}

TEST_F(MinuteJobsTest, HistoryRunStartsBetweenMinutes28And45OnceDueAndIdle) {
  // One minute before the clock's 06:00, so the run is due while the minute passed in moves across
  // the window.
  due_dates().set_next365shot(clock->now() - platform::kOneMinute);
  run(6, 27);
  EXPECT_FALSE(fake.called("build365data"));
  run(6, 28);
  EXPECT_TRUE(fake.called("build365data"));
  runflags()[kRunHistory1] = true;  // a worker still runs
  run(6, 29);
  EXPECT_FALSE(fake.called("build365data"));
  runflags()[kRunHistory1] = false;
  // The flag was cleared first, so it is the minute, one past 45, that prevents the build.
  run(6, 46);
  EXPECT_FALSE(fake.called("build365data"));
  due_dates().set_next365shot(clock->now() + platform::kOneMinute);
  // Minute 30 is inside the window and the flag is clear, which leaves the future due date as the
  // reason for no build.
  run(6, 30);
  EXPECT_FALSE(fake.called("build365data"));
}

TEST_F(MinuteJobsTest, EventGridBuildOnlyAtMinutes2_22_42FromEight) {
  due_dates().set_nextevdata(platform::date_of(clock->now()));  // today
  // Minute 42 fits, so the hour alone holds the build back; 8:12 below has the hour but not the
  // minute.
  run(7, 42);
  EXPECT_FALSE(fake.called("buildevdata30day"));
  run(8, 2);
  EXPECT_TRUE(fake.called("buildevdata30day"));
  run(8, 12);
  EXPECT_FALSE(fake.called("buildevdata30day"));
  runflags()[kRunGridBuild] = true;
  run(8, 22);
  EXPECT_FALSE(fake.called("buildevdata30day"));
  runflags()[kRunGridBuild] = false;
  due_dates().set_nextevdata(platform::date_of(clock->now()) + 1);  // tomorrow
  // The flag is clear again, so tomorrow's date is what stops 8:42.
  run(8, 42);
  EXPECT_FALSE(fake.called("buildevdata30day"));
}

TEST_F(MinuteJobsTest, FifteenMinuteCollectionKeepsItsFlagOnlyWhenItsThreadStarted) {
  // The fake records the call before it answers false, so the attempt is seen although the flag
  // ends up clear.
  fake.min15_starts = false;
  run(6, 15);
  EXPECT_TRUE(fake.called("min15(6:15)"));
  EXPECT_FALSE(runflags()[kRunMin15]);
  fake.min15_starts = true;
  // Taken after the failed start, so the difference below measures the wait of the successful
  // start alone.
  const int64_t slept = clock->slept_ms();
  run(6, 30);
  EXPECT_TRUE(runflags()[kRunMin15]);
  EXPECT_EQ(clock->slept_ms() - slept, 100);
  run(6, 45);
  EXPECT_FALSE(fake.called("min15(6:45)"));
}

TEST_F(MinuteJobsTest, AlertCheckRunsEveryMinuteOnlyWhenAlertsAreOn) {
  run(6, 1);
  // The check has its own thread; waiting before reading the trace gives a wrongly started one
  // time to write its line.
  wait_alert_check(10000);
  EXPECT_THAT(tracefile(), ::testing::Not(HasSubstr("ccc Entering checkalert thread")));
  setrec().update([](tsetrec& s) { s.alert_mails_on() = 1; });
  run(6, 2);
  ASSERT_TRUE(wait_alert_check(10000));
  EXPECT_THAT(tracefile(), HasSubstr("ccc Leaving checkalert thread"));
}

TEST_F(MinuteJobsTest, FailingJobLeavesTheOthersRunning) {
  // attention_check comes after this call at 5:03, so its presence shows that the table went on
  // past the failure.
  fake.fail = "start_library_sync";
  EXPECT_THAT(run(5, 3), ::testing::Contains("attention_check"));
  EXPECT_THAT(errorlog(), HasSubstr("ttt timer job vault library sync exception : fake failure of start_library_sync"));

  // The vaulting job ends at its failure, with its own text.
  fake.fail = "save_vendor_list";
  const std::vector<std::string> calls = run(6, 5);
  EXPECT_FALSE(std::count(calls.begin(), calls.end(), "save_vault_logs(0)"));
  EXPECT_THAT(errorlog(), HasSubstr("ttt Exception 1 : fake failure of save_vendor_list"));
}

TEST_F(MinuteJobsTest, AuditListIsSavedWhenChangedAndKeptWhenTheSaveFails) {
  addaudit("admin", "A", "delete volume VOL1");
  ASSERT_TRUE(auditchanged());
  run(6, 3);  // (3 + 1) is not divisible by 5
  EXPECT_TRUE(auditchanged());
  // 4 + 1 is divisible by 5, so this minute saves; 9 and 14 below follow the same rule.
  run(6, 4);
  EXPECT_FALSE(auditchanged());
  EXPECT_THAT(file("auditcurrent.txt"), HasSubstr("delete volume VOL1"));

  // A save that cannot write keeps the entries and the mark for the next save.
  std::filesystem::remove(dir / "auditcurrent.txt");
  // A directory of that name makes writing the file fail.
  std::filesystem::create_directory(dir / "auditcurrent.txt");
  addaudit("admin", "A", "delete volume VOL2");
  run(6, 9);
  EXPECT_TRUE(auditchanged());
  // The saved VOL1 entry is still in the list, so the count is 2 and not 1.
  EXPECT_EQ(audit_lines().size(), 2u);
  EXPECT_THAT(errorlog(), HasSubstr("ttt timer (save auditlist) exception : "));
  EXPECT_THAT(errorlog(), HasSubstr("ttt timer (save auditlist) exception, auditlist.count=2"));
  std::filesystem::remove(dir / "auditcurrent.txt");
  run(6, 14);
  EXPECT_FALSE(auditchanged());
  EXPECT_THAT(file("auditcurrent.txt"), HasSubstr("delete volume VOL2"));
}

}  // namespace
}  // namespace qorv::core
