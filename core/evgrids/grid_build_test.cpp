// The grid build of one server and postfix, the 30-day history thread with its flag and due
// date, the start-up copy to the "1" pair and the grid lines of the N commands.
#include "core/evgrids/grid_build.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/due_dates.h"
#include "core/base/runflags.h"
#include "core/evgrids/event_grid.h"
#include "core/min15/fake_tsm_server.h"
#include "platform/sys/instance_store.h"

namespace qorv::core {
namespace {

using testenv::FakeTsmServer;

// The range is the whole of yesterday, so with the test clock at 2026-12-16 the scripted event row
// is dated 12/15.
const std::string kBuildEv = "q ev * * begind=-1 endd=-1 begint=00:00 endt=23:59";

// Gives each test an online SERVER1 in slot 0 and an offline SERVER2 in slot 1. The due dates,
// server records and run flags are reached through global accessors and outlive a test, so the
// constructor sets known values and the destructor undoes them.
class GridBuild : public ::testing::Test {
 protected:
  // The dates are zeroed while no store is attached; the test's own store is attached only
  // afterwards, so later changes can be read back from it.
  GridBuild() : store((e.dir / "instancekey.txt").string()) {
    due_dates().attach(nullptr);
    due_dates().set_all_lastevgridupdate({});
    due_dates().set_nextevdata(0);
    due_dates().attach(&store);
    server.answer(kBuildEv, {{"12/15/2026 20:00:00", "12/15/2026 20:01:13", "DAILY", "NODE1", "Completed"}});
    // Slot 1 starts as a copy of slot 0's record, so only the name and the offline mark differ.
    tservrec second = servarr().get(0);
    second.name() = "SERVER2";
    second.perm = 1;  // offline by choice
    servarr().set(1, second);
  }
  // The store must be detached here: this body runs before the members are destroyed, and the
  // global due dates would otherwise keep a pointer to a dead store.
  ~GridBuild() override {
    due_dates().attach(nullptr);
    initservrec(1);
    clear_runflag(kRunGridBuild);
  }
  std::filesystem::path in(const std::string& server, const std::string& name) { return e.dir.path() / server / name; }

  // Must stay declared before `store`, whose path is built from `e.dir`; members are constructed
  // in declaration order.
  testenv::ChannelEnv e;  // 2026-12-16 06:00
  FakeTsmServer server;
  platform::InstanceStore store;
};

TEST_F(GridBuild, OneServerWithPostfix1RecordsYesterday) {
  buildevdataoneserver(0, "1");
  EXPECT_TRUE(std::filesystem::exists(in("SERVER1", "evgrid1.dat")));
  EXPECT_TRUE(std::filesystem::exists(in("SERVER1", "vmevgrid1.dat")));
  EXPECT_FALSE(std::filesystem::exists(in("SERVER1", "evgrid.dat")));
  EXPECT_NE(testing::read_all(in("SERVER1", "evgrid1.dat")).find("DAILY NODE1"), std::string::npos);
  // Dates count in days: the clock's 2026-12-16 is 46372, so yesterday is 46371.
  EXPECT_EQ(due_dates().lastevgridupdate(0), 46371.0);  // 2026-12-15
  std::array<platform::TDateTime, kSlots> stored{};
  ASSERT_TRUE(decode_grid_dates(store.read_binary("lastevgridupdate1").value_or(""), stored));
  EXPECT_EQ(stored[0], 46371.0);
  const std::string t = e.trace_text();
  for (const char* l : {"123 Entering buildevdataoneserver, server=SERVER1 postfix=1",
                        "123 Entering update_VMevgrid, postfix=1", "123 Leaving buildevdataoneserver nicely",
                        "123 Leaving buildevdataoneserver absolutely, server=SERVER1"})
    EXPECT_NE(t.find(l), std::string::npos) << l;
}

TEST_F(GridBuild, ThirtyDayThreadBuildsTheOnlineServersAndMovesItsDueDate) {
  // Compared with the count after the run, not with zero, so threads counted earlier do not
  // matter.
  const int before = active_threads();
  buildevdata30day();
  ASSERT_TRUE(wait_grid_build(20000));
  EXPECT_FALSE(runflags()[kRunGridBuild]);
  EXPECT_EQ(active_threads(), before);
  EXPECT_TRUE(std::filesystem::exists(in("SERVER1", "evgrid.dat")));
  EXPECT_FALSE(std::filesystem::exists(in("SERVER2", "evgrid.dat")));
  EXPECT_EQ(due_dates().nextevdata(), 46373.0);  // tomorrow
  EXPECT_EQ(store.read_datetime("nextevdata").value_or(0), 46373.0);
  EXPECT_EQ(due_dates().lastevgridupdate(0), 0);  // the plain pair leaves the report's date alone
  EXPECT_NE(e.trace_text().find("123 Leaving buildevdata30day absolutely"), std::string::npos);

  // While the flag is set a second build does not start.
  runflags()[kRunGridBuild] = true;
  // Drops the first build's commands, so that the empty list below speaks for the refused call
  // alone.
  server.clear_commands();
  buildevdata30day();
  EXPECT_NE(e.trace_text().find(">>> Buildevdata is exiting because the thread is already running"),
            std::string::npos);
  EXPECT_TRUE(server.commands().empty());
}

TEST_F(GridBuild, StopEndsTheBuildAndLeavesTheDueDate) {
  // Puts SERVER2 online, so that its missing grid can only come from the stop and not from the
  // offline mark.
  tservrec second = servarr().get(1);
  second.perm = 0;
  servarr().set(1, second);
  due_dates().set_nextevdata(46372.0);
  // The stop comes from inside the build, on its own thread, so it must not wait: the build cannot
  // end until this callback returns.
  server.on_command = [](const std::string&) { stop_grid_build(0); };
  runflags()[kRunGridBuild] = true;
  run_buildevdata30day();
  EXPECT_FALSE(runflags()[kRunGridBuild]);
  EXPECT_TRUE(std::filesystem::exists(in("SERVER1", "evgrid.dat")));
  EXPECT_FALSE(std::filesystem::exists(in("SERVER2", "evgrid.dat")));
  // A completed run would have moved the date to 46373.
  EXPECT_EQ(due_dates().nextevdata(), 46372.0);
}

TEST_F(GridBuild, StartCopiesOnlyMissingReportGrids) {
  std::filesystem::create_directories(e.dir.path() / "SERVER1");
  testing::write_all(in("SERVER1", "evgrid.dat"), "E\r\n");
  testing::write_all(in("SERVER1", "vmevgrid.dat"), "V\r\n");
  // Content unlike the plain file's, so an overwrite would show as "V".
  testing::write_all(in("SERVER1", "vmevgrid1.dat"), "V1\r\n");
  copy_event_grids(0);
  EXPECT_EQ(testing::read_all(in("SERVER1", "evgrid1.dat")), "E\r\n");
  EXPECT_EQ(testing::read_all(in("SERVER1", "vmevgrid1.dat")), "V1\r\n");
  copy_event_grids(5);  // a slot without a server: nothing
}

TEST_F(GridBuild, RowsOfTheNCommands) {
  EXPECT_TRUE(event_grid_rows(0, 'A').empty());
  std::filesystem::create_directories(e.dir.path() / "SERVER1");
  // One file ends its lines with CR LF, the other with LF alone; both endings are stripped, while
  // the two control bytes before them stay in the row.
  testing::write_all(in("SERVER1", "evgrid.dat"), "h\x07\x06\r\nr\x07\x06\r\n");
  testing::write_all(in("SERVER1", "vmevgrid.dat"), "v\x07\x06\n");
  EXPECT_EQ(event_grid_rows(0, 'A'), (std::vector<std::string>{"h\x07\x06", "r\x07\x06"}));
  EXPECT_EQ(event_grid_rows(0, 'b'), std::vector<std::string>{"v\x07\x06"});
  EXPECT_TRUE(event_grid_rows(0, 'C').empty());
  EXPECT_TRUE(event_grid_rows(-1, 'A').empty());
}

}  // namespace
}  // namespace qorv::core
