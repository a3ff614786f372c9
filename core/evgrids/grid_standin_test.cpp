// The grid build against the stand-in client and a simulated server over several simulated
// days: each day's column of the grids holds the events and VM backups the server reports for
// that day.
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/channel/submit_job.h"
#include "core/evgrids/event_grid.h"
#include "core/evgrids/grid_build.h"
#include "core/min15/standin_servers.h"
#include "core/text/row_text.h"
#include "core/text/work_table.h"

namespace qorv::core {
namespace {

const std::string kStandinEv = "q ev * * begind=-1 endd=-1 begint=00:00 endt=23:59";

class GridStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(testenv::standin_program("dsmadmc"))) << "build the stand-in first";
    e.clock->set(46372.0 + 8.0 / 24);  // 2026-12-16 08:00
    e.add_server(0, "SERVER1", 1500, "8.1.10", 820, {"--nodes", "60", "--days", "4"});
  }

  // What the grids should gain for yesterday, as the simulated server reports it now.
  struct Day {
    int day = 0;
    std::map<std::string, char> events;  // key -> letter after the day's precedence
    std::map<std::string, std::string> vms;  // VM -> node
  };
  Day expected() {
    Day d;
    d.day = platform::decode(platform::date_of(platform::now()) - 1).day;
    WorkTable g;
    const int n = localquery("test", 0, kStandinEv, g);
    for (int i = 0; i < n; ++i) {
      if (g.cell(4, i).empty()) continue;
      char& c = d.events[g.cell(2, i) + " " + g.cell(3, i)];
      c = merge_status(c, static_cast<char>(std::toupper(static_cast<unsigned char>(g.cell(4, i)[0]))));
    }
    const std::string range = vm_backup_range(platform::now());
    const int vmw = localquery("test", 0,
                               "select filespace_name,node_name from filespaces where filespace_type='API:TSMVM' and "
                               "backup_end " + range, g);
    for (int i = 0; i < vmw; ++i) d.vms[vmware_vm_name(g.cell(0, i))] = g.cell(1, i);
    const int hv = localquery("test", 0,
                              "select filespace_name,node_name from filespaces where filespace_name like '%Hyper-V%' "
                              "and backup_end " + range, g);
    for (int i = 0; i < hv; ++i) d.vms[hyperv_vm_name(g.cell(0, i))] = g.cell(1, i);
    return d;
  }

  WorkTable grid(const std::string& name) {
    WorkTable g;
    const auto lines = read_grid_lines((e.dir.path() / "SERVER1" / name).string());
    EXPECT_TRUE(lines.has_value()) << name;
    if (lines) strlisttogrid(*lines, g);
    return g;
  }
  static int row_of(const WorkTable& g, const std::string& key) {
    for (int r = 1; r < g.row_count(); ++r)
      if (g.cell(0, r) == key) return r;
    return -1;
  }

  testenv::StandinServers e;
};

TEST_F(GridStandin, GridsHoldTheEventsOfEachSimulatedDay) {
  std::vector<Day> days;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) e.clock->advance_ms(24 * 3600 * 1000LL);
    days.push_back(expected());
    buildevdataoneserver(0, "");
  }
  const WorkTable ev = grid("evgrid.dat");
  const WorkTable vm = grid("vmevgrid.dat");
  for (size_t i = 0; i < days.size(); ++i) {
    const Day& d = days[i];
    const int col = 30 - static_cast<int>(days.size() - 1 - i);
    SCOPED_TRACE("day " + std::to_string(d.day));
    EXPECT_EQ(ev.cell(col, 0), std::to_string(d.day));
    EXPECT_EQ(vm.cell(col, 0), std::to_string(d.day));
    EXPECT_FALSE(d.events.empty());
    for (const auto& [key, letter] : d.events) {
      const int r = row_of(ev, key);
      ASSERT_GE(r, 0) << key;
      EXPECT_EQ(ev.cell(col, r), std::string(1, letter)) << key;
    }
    EXPECT_FALSE(d.vms.empty());
    for (const auto& [name, node] : d.vms) {
      const int r = row_of(vm, name);
      ASSERT_GE(r, 0) << name;
      EXPECT_EQ(vm.cell(col, r), "1") << name;
    }
  }
  // A row of the event grid holds a letter only on days the server reported an event for it.
  for (int r = 1; r < ev.row_count(); ++r) {
    for (size_t i = 0; i < days.size(); ++i) {
      const int col = 30 - static_cast<int>(days.size() - 1 - i);
      if (!ev.cell(col, r).empty()) {
        EXPECT_TRUE(days[i].events.count(ev.cell(0, r))) << ev.cell(0, r);
      }
    }
  }
  // The newest node that backed a VM up is in the last column.
  for (const auto& [name, node] : days.back().vms) EXPECT_EQ(vm.cell(31, row_of(vm, name)), node);
  EXPECT_EQ(e.error_text().find("exception"), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
