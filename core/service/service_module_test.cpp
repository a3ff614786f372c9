/*
 * Runs the service module's create, start and stop against a real main loop and a temporary data
 * folder, with recording fakes in place of the console, reporting and core subsystems. The fixture
 * puts the fakes into the global entry table, and each fake call appends a line to one shared
 * list. The tests then compare positions in that list to prove the order of steps, or read the
 * error log and folder modes on disk. The list is written from the module's threads as well as
 * read by the test, so access to it goes through one mutex.
 */
#include "core/service/service_module.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/base/subsystem_entries.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"

using namespace qorv;
using namespace std::chrono_literals;

namespace {

std::mutex g_mu;
std::vector<std::string> g_calls;
void rec(const std::string& s) {
  std::lock_guard l(g_mu);
  g_calls.push_back(s);
}

// Slot 0 is the one slot that reports a console, so the stop has a single console to end.
struct RecConsole : core::ConsoleEntry {
  bool create_console(int s) override { rec("create_console " + std::to_string(s)); return true; }
  bool has_console(int s) override { return s == 0; }
  void start_console(int s) override { rec("start_console " + std::to_string(s)); }
  void stop_console(int s) override { rec("stop_console " + std::to_string(s)); }
  void save_global_stores() override { rec("save_global_stores"); }
  void free_global_stores() override { rec("free_global_stores"); }
  void load_global_stores() override { rec("load_global_stores"); }
};
struct RecReporting : core::ReportingEntry {
  void start_daily_report_thread() override { rec("start_dailyrep"); }
  bool stop_daily_report_thread() override {
    rec("stop_dailyrep");
    return !overrun;
  }
  bool stop_report_worker() override {
    rec("stop_report_worker");
    return !overrun;
  }
  // When set, both stops return false, which the module takes as a worker still running after its
  // wait.
  bool overrun = false;  // each stop's wait runs out
};
struct RecCore : core::CoreEntry {
  void load_database(int s) override { rec("load_database " + std::to_string(s)); }
  void free_database(int s) override {
    // Releases of other slots go unrecorded; the order checks look at slot 0.
    if (s == 0) rec("free_database 0");
  }
};

class ServiceModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      std::lock_guard l(g_mu);
      // The list is global and would otherwise carry calls over from the test before.
      g_calls.clear();
    }
    // The table is global while the fakes are members of the fixture, so the old pointers are put
    // back before the fakes are destroyed.
    saved_ = core::entries();
    core::entries().console = &console_;
    core::entries().reporting = &reporting_;
    core::entries().core = &core_;
  }
  void TearDown() override { core::entries() = saved_; }
  // The module's threads record calls while the test looks: under the same lock.
  size_t index_of(const std::string& s) {
    std::lock_guard l(g_mu);
    auto it = std::find(g_calls.begin(), g_calls.end(), s);
    // Gives the first occurrence, or SIZE_MAX for a call that never came. A missing call on the
    // left of EXPECT_LT therefore fails the check, as nothing is greater than SIZE_MAX.
    return it == g_calls.end() ? SIZE_MAX : static_cast<size_t>(it - g_calls.begin());
  }
  core::CommandLine cl(const qorv::testing::TempDir& d) {
    core::CommandLine c;
    c.instance = 3;
    c.data_dir = d.path().string();
    return c;
  }
  core::SubsystemEntries saved_{};
  RecConsole console_;
  RecReporting reporting_;
  RecCore core_;
};

core::ServiceModule::Options fast() {
  core::ServiceModule::Options o;
  o.console_start_delay_ms = 1;
  o.walk_pause_ms = 0;
  o.stop_wait_ms = 5000;
  return o;
}

TEST_F(ServiceModuleTest, StopEndsConsolesAndWorkersBeforeItFreesTheirStores) {
  qorv::testing::TempDir d;
  platform::MainLoop loop;
  // Declared after the loop because it keeps a reference to it: locals are destroyed in reverse,
  // so the module goes first.
  core::ServiceModule svc(loop, fast());
  std::string err;
  ASSERT_TRUE(svc.create(cl(d), d.str(), &err)) << err;
  core::tservrec r = core::servarr().get(0);
  r.inuse = true;
  r.name() = "SRV1";
  // The record is edited as a local and written back before the loop starts, so the start walk
  // finds slot 0 in use.
  core::servarr().set(0, r);
  loop.start();
  svc.service_start();
  // Polls for at most 500 times 5 ms, about 2.5 seconds, and ends early once the console start is
  // recorded.
  for (int i = 0; i < 500 && index_of("start_console 0") == SIZE_MAX; ++i) std::this_thread::sleep_for(5ms);
  ASSERT_NE(index_of("start_console 0"), SIZE_MAX);
  EXPECT_LT(index_of("create_console 0"), index_of("load_database 0"));
  EXPECT_LT(index_of("load_database 0"), index_of("load_global_stores"));
  svc.service_stop();
  EXPECT_LT(index_of("stop_console 0"), index_of("save_global_stores"));
  EXPECT_LT(index_of("stop_console 0"), index_of("free_global_stores"));
  EXPECT_LT(index_of("stop_dailyrep"), index_of("free_database 0"));
  EXPECT_EQ(svc.port_active(), false);
  loop.stop(2000);
  // The server array outlives this test, so slot 0 is emptied for the next one.
  core::servarr().set(0, core::tservrec{});
}

TEST_F(ServiceModuleTest, StopBeforeTheStartTimerRunsNoStartAndEndsCleanly) {
  qorv::testing::TempDir d;
  platform::MainLoop loop;
  auto opt = fast();
  // A minute is far longer than the test runs, so the stop comes while the start timer is still
  // pending.
  opt.console_start_delay_ms = 60000;
  core::ServiceModule svc(loop, opt);
  ASSERT_TRUE(svc.create(cl(d), d.str(), nullptr));
  loop.start();
  svc.service_start();
  svc.service_stop();
  svc.service_stop();  // a second stop changes nothing
  EXPECT_EQ(index_of("start_dailyrep"), SIZE_MAX);
  EXPECT_FALSE(svc.started());
  EXPECT_TRUE(loop.stop(2000));
}

// A worker that overruns its wait is traced by the stop's list, which goes on with the next one
// and to its end.
TEST_F(ServiceModuleTest, AWorkerThatOverrunsItsWaitIsTracedAndTheStopGoesOn) {
  qorv::testing::TempDir d;
  platform::MainLoop loop;
  core::ServiceModule svc(loop, fast());
  ASSERT_TRUE(svc.create(cl(d), d.str(), nullptr));
  reporting_.overrun = true;
  loop.start();
  // No service_start came before: the stop's list runs in full even when the start timer was never
  // armed.
  svc.service_stop();
  EXPECT_TRUE(loop.stop(2000));
  EXPECT_LT(index_of("stop_dailyrep"), index_of("stop_report_worker"));
  const std::string errors = qorv::testing::read_all(d.path() / "errorlog.txt");
  EXPECT_NE(errors.find("100 builddailyrep thread did not end in time"), std::string::npos);
  EXPECT_NE(errors.find("104 report worker did not end in time"), std::string::npos);
  EXPECT_LT(index_of("stop_report_worker"), index_of("free_database 0"));
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat st{};
  // The mask keeps the permission, set-id and sticky bits and drops the file type; a path that
  // cannot be read gives 0, which matches no expected mode.
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The data folder the collector makes is its user's and group's whatever the umask; a start on
// a folder that others may read says so in the error log.
TEST_F(ServiceModuleTest, TheDataFolderIsKeptFromOtherUsers) {
  qorv::testing::TempDir d;
  // With a umask of 0 nothing is taken off the requested modes, so 0750 can come only from the
  // collector itself. The umask belongs to the whole process and is restored after the block.
  const mode_t old_mask = ::umask(0);
  {
    platform::MainLoop loop;
    core::ServiceModule svc(loop, fast());
    core::CommandLine c = cl(d);
    c.data_dir = (d.path() / "made").string();
    ASSERT_TRUE(svc.create(c, d.str(), nullptr));
    core::close_logs();
  }
  ::umask(old_mask);
  EXPECT_EQ(mode_of(d.path() / "made"), 0750u);
  EXPECT_EQ(mode_of(d.path() / "made" / "schedules"), 0750u);
  EXPECT_EQ(qorv::testing::read_all(d.path() / "made" / "errorlog.txt").find("may be read by other users"),
            std::string::npos);

  // The mode is set by an explicit chmod, since the one create_directory gives depends on the
  // umask.
  std::filesystem::create_directory(d.path() / "open");
  ::chmod((d.path() / "open").c_str(), 0755);
  {
    platform::MainLoop loop;
    core::ServiceModule svc(loop, fast());
    core::CommandLine c = cl(d);
    c.data_dir = (d.path() / "open").string();
    ASSERT_TRUE(svc.create(c, d.str(), nullptr));
    core::close_logs();
  }
  EXPECT_EQ(mode_of(d.path() / "open"), 0755u) << "a folder made by hand is left as it is";
  EXPECT_NE(qorv::testing::read_all(d.path() / "open" / "errorlog.txt")
                .find("the data folder " + (d.path() / "open").string() + "/ may be read by other users (mode 0755)"),
            std::string::npos);
}


}  // namespace
