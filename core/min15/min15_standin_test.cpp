// The 15-minute collection against the stand-in client and two simulated servers of different
// levels: each quarter-hour sample holds what the simulated server answers, and lands in the
// server's min15.da3.
#include <filesystem>

#include <gtest/gtest.h>

#include "core/min15/log_max.h"
#include "core/min15/min15_collection.h"
#include "core/min15/min15_store.h"
#include "core/min15/standin_servers.h"
#include "core/channel/submit_job.h"
#include "core/text/tsm_numbers.h"
#include "core/text/work_table.h"

namespace qorv::core {
namespace {

class Min15Standin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(testenv::standin_program("dsmadmc"))) << "build the stand-in first";
    clear_logmax();
    e.add_server(0, "SERVER1", 1500, "8.1.10", 820, {"--nodes", "8", "--days", "2"});
    e.add_server(1, "SERVER2", 1501, "7.1.4", 714, {"--nodes", "5", "--days", "2", "--seed", "7"});
  }
  void TearDown() override {
    for (int s = 0; s < kSlots; ++s) free_min15_store(s);
    clear_logmax();
  }

  // What the simulated server answers now to the select.
  WorkTable ask(int s, const std::string& sql) {
    WorkTable g;
    localquery("test", s, sql, g);
    return g;
  }

  // The sample in ring slot i of server s against the simulated server's answers.
  // Returns the used log MB of the answer.
  int64_t expect_sample(int s, int i, double when) {
    const tmin15rec r = min15_copy(s).value();
    const min15sample& smp = r.samples[i];
    const int level = servarr().get(s).tsmvers;
    EXPECT_EQ(smp.time, when);
    const WorkTable log = ask(s, min15_log_select(level));
    EXPECT_EQ(log.row_count(), 1);
    const int64_t total = mystrtoint(log.cell(0, 0)), used = mystrtoint(log.cell(1, 0));
    EXPECT_GT(total, 100);
    EXPECT_EQ(smp.v[kElLog], used / (total / 100));
    EXPECT_EQ(smp.v[kElArchLog], mystrtoint(log.cell(2, 0)));
    const WorkTable sessions = ask(s, kMin15SessionSelect);
    EXPECT_EQ(sessions.row_count(), 1);
    EXPECT_EQ(smp.v[kElSessions], mystrtoint(sessions.cell(0, 0)));
    const WorkTable pools = ask(s, min15_pool_select(level));
    EXPECT_GT(pools.row_count(), 0);
    for (int k = 0; k < pools.row_count(); ++k) {
      const int entry = 99 - k;  // a new store: rows take the last empty entries in order
      EXPECT_EQ(r.names[entry], pools.cell(0, k));
      EXPECT_EQ(smp.v[kElMigr + entry], mystrtoint(pools.cell(1, k)));
      EXPECT_EQ(smp.v[kElUtil + entry], mystrtoint(pools.cell(3, k)));
    }
    return used;
  }

  testenv::StandinServers e;
};

TEST_F(Min15Standin, QuarterHourSamplesHoldTheSimulatedServersValues) {
  const double first = platform::now();
  run_min15_collection(6, 0);
  int64_t used[2][2];
  for (int s : {0, 1}) {
    SCOPED_TRACE(servarr().get(s).name());
    used[s][0] = expect_sample(s, 0, first);
  }
  e.clock->advance_ms(15 * 60 * 1000);
  const double second = platform::now();
  run_min15_collection(6, 15);

  for (int s : {0, 1}) {
    SCOPED_TRACE(servarr().get(s).name());
    used[s][1] = expect_sample(s, 1, second);
    const tmin15rec r = min15_copy(s).value();
    EXPECT_EQ(r.nextfree, 2);
    EXPECT_EQ(r.samples[0].time, first);
    EXPECT_EQ(servarr().get(s).lastacc, second);
    EXPECT_EQ(logmax(s)[2], std::max(used[s][0], used[s][1]));
    const std::string disk = testing::read_all(e.dir.path() / servarr().get(s).name() / kMin15File);
    EXPECT_EQ(disk, r.to_image().str());
  }
  EXPECT_EQ(e.error_text().find("106 Min15thread exception"), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
