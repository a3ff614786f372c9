/*
 * Runs the whole cleanup against the fixture's fake subsystems and fake clock, then checks what it
 * left in the logs, flags, files and the fake's call list. The step order is read back from the
 * trace file, and one fake call is made to fail to show that later steps still run. Log trimming
 * is tested on real files, which have to be written while the logs are closed.
 */
#include "core/scheduler/daily_cleanup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/scheduler/scheduler_test_fixture.h"

namespace qorv::core {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

using DailyCleanupTest = SchedulerTest;

// Cuts each piece from ">>> " up to the carriage return, so whatever stands before the marker on a
// line does not matter. Searching on from p + 1 finds the next marker.
std::vector<std::string> step_lines(const std::string& trace) {
  std::vector<std::string> out;
  for (size_t p = trace.find(">>> "); p != std::string::npos; p = trace.find(">>> ", p + 1))
    out.push_back(trace.substr(p, trace.find('\r', p) - p));
  return out;
}

TEST_F(DailyCleanupTest, EightStepsEachOnItsOwn) {
  add_server(0, "A");
  add_server(1, "B", false, true);  // offline by fault: still ready
  add_server(2, "C", true);         // offline by choice
  // Slot 3 has a vault module but no server, and slot 0 is made to fail. Slot 3 is therefore
  // missing from the expected calls: the failure ended the loop.
  fake.vault_modules = {0, 3};
  fake.fail = "vault_daily_cleanup(0)";
  testing::write_all(dir / "client" / "dsmcrash.dmp", "dump");
  testing::write_all(dir / "client" / "log" / "dsmcrash.dmp", "dump");
  // Only the difference is checked, so sleeps during the setup do not count.
  const int64_t slept = clock->slept_ms();

  dailycleanup();

  EXPECT_THAT(step_lines(tracefile()),
              ElementsAre(">>> starting dailycleanup", ">>> dailycleanup-1", ">>> dailycleanup-2",
                          ">>> dailycleanup-2a", ">>> dailycleanup-3", ">>> dailycleanup-5", ">>> dailycleanup-6",
                          ">>> dailycleanup-7", ">>> dailycleanup-8", ">>> leaving dailycleanup"));
  // A failure ends its own step only.
  EXPECT_THAT(errorlog(), HasSubstr("dailycleanup 5 exception : fake failure of vault_daily_cleanup(0)"));
  EXPECT_THAT(fake.calls, ElementsAre("trim_attention_log", "vault_daily_cleanup(0)", "reload_owner_list(0)",
                                      "reload_owner_list(1)", "stop_daily_report_thread",
                                      "start_daily_report_thread"));
  EXPECT_EQ(clock->slept_ms() - slept, 2000);  // one second after each owner list
  EXPECT_FALSE(std::filesystem::exists(dir / "client" / "dsmcrash.dmp"));
  EXPECT_FALSE(std::filesystem::exists(dir / "client" / "log" / "dsmcrash.dmp"));
}

// Only a flag whose thread has ended is cleared: a second collection must not start beside a
// running one.
TEST_F(DailyCleanupTest, RunningFlagsAreClearedOnlyWhenTheirThreadEnded) {
  runflags()[kRunMin15] = true;
  // No alert check is running, so one call shows both outcomes: the first flag kept, the second
  // cleared.
  runflags()[kRunAlertCheck] = true;
  fake.min15_alive = true;
  dailycleanup();
  EXPECT_TRUE(runflags()[kRunMin15]);
  EXPECT_FALSE(runflags()[kRunAlertCheck]);  // no alert check runs
  EXPECT_THAT(tracefile(), HasSubstr(">>> dailycleanup-3 15 minute collection still running, its flag is kept"));
  fake.min15_alive = false;
  dailycleanup();
  EXPECT_FALSE(runflags()[kRunMin15]);
}

TEST_F(DailyCleanupTest, LogsAreTrimmedAndGoOn) {
  std::string lines;
  // 1,200 lines: the error log keeps its last 1,000, so "old 201" must come first.
  for (int i = 1; i <= 1200; ++i) lines += "old " + std::to_string(i) + "\r\n";
  close_logs();
  testing::write_all(dir / "errorlog.txt", lines);
  testing::write_all(dir / "maillog.txt", lines);
  open_logs();
  dailycleanup();
  trace("after", true);
  const std::string err = errorlog();
  // rfind with position 0 looks only at the start of the text, so this means "begins with".
  EXPECT_EQ(err.rfind("old 201\r\n", 0), 0u);
  EXPECT_THAT(err, HasSubstr("after"));
  EXPECT_EQ(file("maillog.txt"), lines);  // 1,200 lines are within the mail log's 5,000
}

}  // namespace
}  // namespace qorv::core
