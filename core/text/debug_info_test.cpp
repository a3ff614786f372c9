// Tests of the per-minute diagnostic lines over a fake process table and set counters.
// Also the word-size answer of is64bit.
#include "core/text/debug_info.h"

#include <gtest/gtest.h>

#include "core/base/service_env.h"
#include "core/text/grid_pool.h"
#include "core/text/text_test_fixture.h"
#include "platform/tdatetime.h"

namespace qorv::core {
namespace {

class DebugInfoTest : public TextTest {};

TEST_F(DebugInfoTest, WritesTheFiveLines) {
  platform::FakeProcessTable table;
  platform::ProcessInfo client;
  client.pid = 100;
  client.exe = "/opt/tivoli/tsm/client/ba/bin/dsmadmc";
  client.exe_name = "dsmadmc";
  client.argv = {"dsmadmc", "-se=TSM1"};
  platform::ProcessInfo other;
  other.pid = 101;
  other.exe = "/usr/bin/bash";
  other.exe_name = "bash";
  other.argv = {"bash"};
  table.processes = {client, client, other};
  table.processes[1].pid = 102;

  env().start_time = platform::encode({2026, 12, 16, 5, 59, 0});
  active_threads() = 4;
  client_connections() = 2;
  PooledGrid held = getgrid();

  extradebuginfo("8.1.23.0", table);
  active_threads() = 0;
  client_connections() = 0;

  const auto lines = trace_lines();
  ASSERT_GE(lines.size(), 5u);  // the pool may trace its own lines first
  const std::vector<std::string> tail(lines.end() - 5, lines.end());
  EXPECT_EQ(tail[0], "ttt dsmadmc(8.1.23.0) actual PIDs in Windows: (2) ");
  EXPECT_EQ(tail[1], "ttt active threads:4");
  EXPECT_EQ(tail[2], "ttt collector start: 2026-12-16 05:59:00");
  EXPECT_EQ(tail[3], "ttt client connections: 2");
  EXPECT_EQ(tail[4], "ttt " + gridpoolstatus());
}

TEST(Is64bitTest, MatchesTheBuild) { EXPECT_EQ(is64bit(), sizeof(void*) == 8); }

}  // namespace
}  // namespace qorv::core
