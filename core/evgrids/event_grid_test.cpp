// The 30-day grids: status precedence, VM names, the day shift, the merge of a day's events,
// old keys, sorting, dropped rows, the "already done" rule and files that are not ours.
#include "core/evgrids/event_grid.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/base/row_text.h"
#include "core/min15/fake_tsm_server.h"
#include "core/text/row_text.h"

namespace qorv::core {
namespace {

using testenv::FakeTsmServer;

const std::string kEv = "q ev * * begind=-1 endd=-1 begint=00:00 endt=23:59";

// A row text line of n cells: the given ones at their columns, the others empty.
std::string line(int n, std::vector<std::pair<int, std::string>> cells) {
  std::vector<std::string> v(n);
  for (auto& [c, t] : cells) v[c] = t;
  std::string s;
  for (const auto& c : v) s += c + delimit;
  return s + rowdelimit;
}

// The header of an event grid whose newest column stands for `last`, the day numbers counting
// back one a column.
std::string header(int n, int last) {
  std::vector<std::pair<int, std::string>> cells;
  for (int c = 1; c <= 30; ++c) cells.push_back({c, std::to_string(((last - (30 - c) - 1) % 31 + 31) % 31 + 1)});
  return line(n, cells);
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

TEST(EventGrid, StatusPrecedence) {
  struct Case {
    std::string events;
    char want;
  };
  for (const Case& c : {Case{"CF", 'F'}, Case{"FC", 'F'}, Case{"MC", 'M'}, Case{"CM", 'M'}, Case{"IC", 'C'},
                        Case{"CI", 'C'}, Case{"PS", 'S'}, Case{"SP", 'S'}, Case{"IR", 'I'}, Case{"FMCSP", 'F'},
                        Case{"R", 'R'}}) {
    char cell = 0;
    for (char e : c.events) cell = merge_status(cell, e);
    EXPECT_EQ(cell, c.want) << c.events;
  }
}

TEST(EventGrid, VmNamesAndTheBackupRange) {
  EXPECT_EQ(hyperv_vm_name("\\Hyper-V\\{4C1D-9A2E}\\VM1\\Disk0\\"), "VM1");
  EXPECT_EQ(hyperv_vm_name("\\Hyper-V\\{4C1D}\\VM1"), "VM1");
  EXPECT_EQ(hyperv_vm_name("\\Hyper-V\\VM1\\"), "");
  EXPECT_EQ(vmware_vm_name("\\VMFULL-WEBVM02"), "WEBVM02");
  EXPECT_EQ(vmware_vm_name("\\VMFULL-WEB-VM"), "WEB-VM");
  EXPECT_EQ(vmware_vm_name("NOHYPHEN"), "");
  // 2026-12-16 06:00: backups that ended yesterday or today before the run.
  EXPECT_EQ(vm_backup_range(46372.25), " between '2026-12-15 00:00:00' and '2026-12-16 23:59:59'");
  EXPECT_EQ(vm_backup_range(46388.5), " between '2026-12-31 00:00:00' and '2027-01-01 23:59:59'");
}

class EventGridUpdate : public ::testing::Test {
 protected:
  EventGridUpdate() : dir(e.dir.str() + "SERVER1/") { std::filesystem::create_directories(dir); }
  std::string file(const std::string& name) { return testing::read_all(dir + name); }
  void write(const std::string& name, const std::string& text) { testing::write_all(dir + name, text); }
  static FakeTsmServer::Rows events(std::vector<std::vector<std::string>> ssn) {
    FakeTsmServer::Rows rows;
    for (auto& r : ssn) rows.push_back({"12/15/2026 20:00:00", "12/15/2026 20:01:13", r[0], r[1], r[2]});
    return rows;
  }

  testenv::ChannelEnv e;
  FakeTsmServer server;
  WorkTable qgrid;
  std::string dir;
};

TEST_F(EventGridUpdate, AddsYesterdaysColumn) {
  write("evgrid.dat", crlf({header(31, 14), line(31, {{0, "DAILY-NODE1"}, {30, "C"}}),
                            line(31, {{0, "DAILY NODE2"}, {1, "F"}}), line(31, {{0, "WEEKLY NODE3"}, {29, "M"}}),
                            line(31, {{0, "archive NODE4"}, {30, "C"}})}));
  server.answer(kEv, events({{"DAILY", "NODE1", "Completed"},
                             {"DAILY", "NODE1", "Failed"},
                             {"DAILY", "NEWNODE", "In Progress"},
                             {"DAILY", "NEWNODE", "Completed"},
                             {"WEEKLY", "NODE3", "Missed"},
                             {"WEEKLY", "NODE3", "Completed"},
                             {"DAILY", "GHOST", ""}}));
  update_evgrid(0, dir, "", 15, qgrid);

  EXPECT_EQ(file("evgrid.dat"),
            crlf({header(31, 15),
                  line(31, {{0, "archive NODE4"}, {29, "C"}}),  // sorted without regard to case
                  line(31, {{0, "DAILY NEWNODE"}, {30, "C"}}),
                  line(31, {{0, "DAILY NODE1"}, {29, "C"}, {30, "F"}}),  // the old key got its blank
                  line(31, {{0, "WEEKLY NODE3"}, {28, "M"}, {30, "M"}})}));
  // NODE2's only day moved out of the grid, so its row is gone; GHOST had no status.
  EXPECT_EQ(server.commands(), std::vector<std::string>{kEv});

  // The same day again (or the same day of the month in a later month) is taken as done.
  const std::string before = file("evgrid.dat");
  server.clear_commands();
  update_evgrid(0, dir, "", 15, qgrid);
  EXPECT_EQ(file("evgrid.dat"), before);
  EXPECT_TRUE(server.commands().empty());
  EXPECT_NE(e.trace_text().find("123 Leaving update_evgrid because this day (15) has already been done"),
            std::string::npos);
}

TEST_F(EventGridUpdate, ARowWithoutEventsForThirtyRunsDisappears) {
  server.answer(kEv, events({{"DAILY", "NODE1", "Completed"}}));
  update_evgrid(0, dir, "1", 1, qgrid);  // no file yet: header only, then the day's events
  EXPECT_EQ(file("evgrid1.dat"), crlf({line(31, {{30, "1"}}), line(31, {{0, "DAILY NODE1"}, {30, "C"}})}));
  server.forget(kEv);
  for (int day = 2; day <= 30; ++day) update_evgrid(0, dir, "1", day, qgrid);
  EXPECT_NE(file("evgrid1.dat").find("DAILY NODE1"), std::string::npos);  // in column 1 now
  update_evgrid(0, dir, "1", 31, qgrid);
  EXPECT_EQ(file("evgrid1.dat"), crlf({header(31, 31)}));
}

TEST_F(EventGridUpdate, VmGridMarksTheDaysBackups) {
  write("vmevgrid.dat", crlf({header(32, 14), line(32, {{0, "OLDVM"}, {30, "1"}, {31, "DM1"}}),
                              line(32, {{0, "WEBVM02"}, {29, "1"}, {31, "DM0"}})}));
  const std::string range = " between '2026-12-15 00:00:00' and '2026-12-16 23:59:59'";
  const std::string vmware =
      "select filespace_name,node_name from filespaces where filespace_type='API:TSMVM' and backup_end " + range;
  const std::string hyperv =
      "select filespace_name,node_name from filespaces where filespace_name like '%Hyper-V%' and backup_end " + range;
  server.answer(vmware, {{"\\VMFULL-WEBVM02", "DM2"}, {"\\VMFULL-DBVM01", "DM2"}, {"NOHYPHEN", "DM2"}});
  server.answer(hyperv, {{"\\Hyper-V\\{4C1D-9A2E}\\VM1\\Disk0\\", "HV1"}});
  update_vmevgrid(0, dir, "", 15, platform::now(), qgrid);

  EXPECT_EQ(server.commands(), (std::vector<std::string>{vmware, hyperv}));
  EXPECT_EQ(file("vmevgrid.dat"), crlf({header(32, 15), line(32, {{0, "DBVM01"}, {30, "1"}, {31, "DM2"}}),
                                        line(32, {{0, "OLDVM"}, {29, "1"}, {31, "DM1"}}),
                                        line(32, {{0, "VM1"}, {30, "1"}, {31, "HV1"}}),
                                        line(32, {{0, "WEBVM02"}, {28, "1"}, {30, "1"}, {31, "DM2"}})}));
}

// Files that a client uploaded: more cells than the grid has, a line without row end, LF line
// ends; the grid keeps its own width. A file that cannot be written is traced and left alone.
TEST_F(EventGridUpdate, FilesNotOfOurMaking) {
  std::string wide = header(40, 14);
  write("evgrid.dat", wide + "\n" + line(40, {{0, "DAILY NODE1"}, {30, "C"}, {35, "X"}}) + "\nGARBAGE\n");
  update_evgrid(0, dir, "", 15, qgrid);
  EXPECT_EQ(file("evgrid.dat"), crlf({header(31, 15), line(31, {{0, "DAILY NODE1"}, {29, "C"}})}));

  std::filesystem::create_directories(dir + "vmevgrid.dat");
  update_vmevgrid(0, dir, "", 15, platform::now(), qgrid);
  EXPECT_NE(e.error_text().find("123 update_vmevgrid exception : "), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir + "vmevgrid.dat"));
}

}  // namespace
}  // namespace qorv::core
