/*
 * Checks that the running-process list sorts ids as text, lets a relisted id take its new kind,
 * and traces each change without touching the error log.
 */
#include "core/log/process_list.h"

#include <gtest/gtest.h>

#include "core/log/log_test_fixture.h"

namespace qorv::core {
namespace {

using ProcessListTest = LogTest;

TEST_F(ProcessListTest, KeepsIdsSortedAsTextWithTheirKinds) {
  open_with_tracing();
  addpid(" PID=99 connect initiated on port 2100", 99, kPidConsoleClient);
  addpid(" PID=100 command", 100, kPidAdminCommand);
  addpid(" PID=5 command", 5, kPidAdminCommand);
  addpid(" PID=99 again", 99, kPidAdminCommand);  // a reused id takes the new kind
  const std::vector<RunningProcess> list = running_processes();
  ASSERT_EQ(list.size(), 3u);
  // Compared as text, "100" comes before "5" and "5" before "99"; by number the order would be 5,
  // 99, 100.
  EXPECT_EQ(list[0].id, "100");
  EXPECT_EQ(list[1].id, "5");
  EXPECT_EQ(list[2].id, "99");
  EXPECT_EQ(list[2].kind, kPidAdminCommand);

  delpid(" PID=5 ended", 5);
  // Removing an id that is not listed leaves the other two in place.
  delpid(" PID=7 never listed", 7);
  ASSERT_EQ(running_processes().size(), 2u);
  EXPECT_EQ(running_processes()[1].id, "99");
  EXPECT_EQ(file("qorv_trace.txt").find(line(" PID=5 ended")) != std::string::npos, true);
  EXPECT_EQ(file("errorlog.txt"), "");
}

}  // namespace
}  // namespace qorv::core
