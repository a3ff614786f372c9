// Backup sets and volume statistics against the real qorvmgr_serv on the test clock, with
// simulated servers and the real stand-in client: the 06:00 check starts the month's run, the
// parallel limit follows the window, the status shows through W/A and the month is recorded;
// an unreachable server's month stays open; W/C, W/D and the stop. Then the volume statistics
// over two history runs with a counter reset between them, the global sum and a deletion.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/base/row_text.h"
#include "core/protocol/collector_e2e_fixture.h"
#include "testsupport/sim_db.h"
#include "vaulting/backup_set_records.h"
#include "vaulting/volume_stats.h"

namespace qorv::vaulting {
namespace {

using namespace std::chrono_literals;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::count_of;
using core::testenv::e2e::RunningCollector;
namespace fs = std::filesystem;


// The cells of each row of a rows reply.
std::vector<std::vector<std::string>> reply_cells(const std::string& payload) {
  std::vector<std::vector<std::string>> out;
  std::vector<std::string> row;
  std::string cell;
  for (char ch : payload) {
    if (ch == core::delimit) {
      row.push_back(cell);
      cell.clear();
    } else if (ch == core::rowdelimit) {
      out.push_back(row);
      row.clear();
    } else {
      cell += ch;
    }
  }
  return out;
}

tbusetrec month_record(int slot, bool all_nodes) {
  tbusetrec r = default_busetrec(slot);
  r.set_devclass("LTOCLASS");
  r.set_flag(tbusetrec::kEnabled, true);
  r.set_flag(tbusetrec::kAllNodes, all_nodes);
  r.set_int(tbusetrec::kParallelInside, 1);   // 2 inside 08-16
  r.set_int(tbusetrec::kParallelOutside, 0);  // 1 outside
  return r;
}

class BackupSetsEndToEnd : public ::testing::Test {
 protected:
  RunningCollector c;
  fs::path sim(const char* name) const { return c.sims() / (std::string(name) + ".db"); }
  core::ClientReply ask(std::vector<std::string> f) { return RunningCollector::ask(f); }
  int media(std::vector<std::string> args) {
    std::vector<std::string> argv = {core::testenv::e2e::standin("qorvsim"), "--dir", c.sims().string(), "media"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qorv::testing::run_to_end(argv, c.dir.path() / "qorvsim-media.txt", {});
  }
  // The backup-set lines of the trace, for a failure's message.
  std::string buset_trace() const {
    std::string out;
    const std::string t = c.trace();
    size_t a = 0;
    while (a < t.size()) {
      size_t b = t.find('\n', a);
      if (b == std::string::npos) b = t.size();
      const std::string line = t.substr(a, b - a);
      if (line.find("ackupset") != std::string::npos || line.find(" 108 ") != std::string::npos) out += line + "\n";
      a = b + 1;
    }
    return out;
  }
  bool wait_count(const std::string& text, size_t n, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (count_of(c.trace(), text) < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    return count_of(c.trace(), text) >= n;
  }
  void start(const std::string& clock, std::function<void(const fs::path&)> files, bool unreachable = true) {
    CollectorSetup s;
    s.servers = {{"SRV1", 1651, "8.1.10", 820, 12}, {"SRV2", 1652}};
    if (unreachable) {
      s.servers.push_back({"SRV3", 1653});
      s.sim_sets = {{"SRV3", {"unreachable=1"}}};
    }
    s.clock = clock;
    s.files = std::move(files);
    std::string err;
    ASSERT_TRUE(c.start(s, &err)) << err;
  }
};

TEST_F(BackupSetsEndToEnd, MonthlyRunWithinTheWindow) {
  // Spawning the client takes seconds on a loaded machine: the clock runs 20 times faster only,
  // and the run starts twenty minutes before the window opens.
  std::string srv2_node;
  start("2026-12-01T07:38:00 x20", [&](const fs::path& data) {
    platform::RecordImage img(kBusetarrFileSize);
    for (int s = 0; s < 31; ++s) img.put_bytes(static_cast<size_t>(s) * kBusetrecSize, default_busetrec(s).image().str());
    img.put_bytes(0, month_record(0, true).image().str());
    img.put_bytes(kBusetrecSize, month_record(1, false).image().str());
    img.put_bytes(2 * kBusetrecSize, month_record(2, true).image().str());
    qorv::testing::write_all(data / "busetarr.dat", img.str());
    const auto nodes = testing::simdb::rows(sim("SRV2"), "SELECT node_name FROM nodes WHERE nodetype='CLIENT' ORDER BY node_name");
    ASSERT_FALSE(nodes.empty());
    srv2_node = nodes[0][0];
    fs::create_directories(data / "SRV2");
    qorv::testing::write_all(data / "SRV2" / "nodelist.dat", srv2_node + "\r\nBAD'NODE\r\n");
  });
  const auto clients = testing::simdb::rows(sim("SRV1"), "SELECT node_name FROM nodes WHERE nodetype='CLIENT' ORDER BY node_name");
  ASSERT_GE(clients.size(), 3u);
  const std::string failing = clients[2][0];
  ASSERT_EQ(media({"SRV1", "backupset", "fail", failing}), 0);
  ASSERT_EQ(media({"SRV1", "backupset", "minutes", "6"}), 0);
  ASSERT_EQ(media({"SRV2", "backupset", "minutes", "6"}), 0);

  // SRV1's full run starts now (W/T); the 08:00 check then finds it running and starts the
  // other two servers' runs.
  ASSERT_EQ(ask({"W", "SRV1", "T"}).text(), "OK");
  ASSERT_TRUE(c.wait_trace(">>> Starting backupset for server : SRV1", 60s));
  // W/A while it runs: the live table, with Running, Success and Failed rows as sets end.
  std::set<std::string> seen;
  const auto until = std::chrono::steady_clock::now() + 600s;
  while (count_of(c.trace(), ">>> Ended backupset for server : SRV1") == 0 && std::chrono::steady_clock::now() < until) {
    for (const auto& r : reply_cells(ask({"W", "SRV1", "A"}).payload))
      if (r.size() > 1) seen.insert(r[1]);
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_EQ(count_of(c.trace(), ">>> Ended backupset for server : SRV1"), 1u);
  EXPECT_TRUE(seen.count("Running") && seen.count("Success") && seen.count("Failed")) << buset_trace();
  EXPECT_NE(c.trace().find(" calling getstatus"), std::string::npos);

  // One process at a time before 08:00, two at a time after (times are of the simulated day).
  const auto procs = testing::simdb::rows(sim("SRV1"), "SELECT start_time % 86400, end_time % 86400, node_name FROM sim_buset_procs");
  ASSERT_EQ(procs.size(), clients.size());
  int most_before = 0, most_after = 0;
  for (const auto& p : procs) {
    const long s = std::stol(p[0]);
    int overlap = 0;
    for (const auto& o : procs)
      if (std::stol(o[0]) <= s && s < std::stol(o[1])) ++overlap;
    (s < 8 * 3600 ? most_before : most_after) = std::max(s < 8 * 3600 ? most_before : most_after, overlap);
  }
  EXPECT_EQ(most_before, 1);
  EXPECT_EQ(most_after, 2);

  // The status file, W/A from it, and the month recorded.
  ASSERT_TRUE(fs::exists(c.data() / "SRV1" / "202612busetstat.dat"));
  const auto rows = reply_cells(ask({"W", "SRV1", "A"}).payload);
  ASSERT_EQ(rows.size(), clients.size());
  for (const auto& r : rows) EXPECT_EQ(r[1], r[0] == failing ? "Failed" : "Success") << r[0];
  const auto m = ask({"X", "SRV1", "M"});
  ASSERT_EQ(m.payload.size(), kBusetrecSize);
  EXPECT_EQ(tbusetrec(platform::RecordImage(m.payload.data(), m.payload.size())).year_done(12), 2026);

  EXPECT_NE(c.trace().find("busetcheckstart exiting because it is already running"), std::string::npos);
  // The unreachable server: nothing recorded, tried again the next hour.
  EXPECT_NE(c.trace().find("month left open for server SRV3 : no backup set was made"), std::string::npos);
  ASSERT_TRUE(wait_count(">>> Starting backupset for server : SRV3", 2, 300s)) << buset_trace();
  EXPECT_EQ(tbusetrec(platform::RecordImage(ask({"X", "SRV3", "M"}).payload.data(), kBusetrecSize)).year_done(12), 0);
  // The node with a quote got no command.
  EXPECT_NE(c.trace().find("not a plain TSM name : BAD'NODE"), std::string::npos);
  const auto srv2 = testing::simdb::rows(sim("SRV2"), "SELECT node_name FROM sim_buset_procs");
  ASSERT_EQ(srv2.size(), 1u);
  EXPECT_EQ(srv2[0][0], srv2_node);

  // Later checks start nothing; W/C reruns only the failed node.
  ASSERT_TRUE(wait_count("busetcheckstart exiting because year is not matching", 1, 300s));
  ASSERT_EQ(media({"SRV1", "backupset", "ok", failing}), 0);
  ASSERT_EQ(ask({"W", "SRV1", "C"}).text(), "OK");
  ASSERT_TRUE(wait_count(">>> Ended backupset for server : SRV1", 2, 120s));
  const auto again = testing::simdb::rows(sim("SRV1"), "SELECT node_name FROM sim_buset_procs ORDER BY process_num DESC LIMIT 1");
  EXPECT_EQ(again[0][0], failing);
  EXPECT_EQ(testing::simdb::rows(sim("SRV1"), "SELECT count(*) FROM sim_buset_procs")[0][0], std::to_string(clients.size() + 1));

  // W/D ends a run promptly, and so does the collector's stop.
  ASSERT_EQ(media({"SRV1", "backupset", "minutes", "600"}), 0);
  const size_t starts = count_of(c.trace(), ">>> Backupset process # start : ");
  ASSERT_EQ(ask({"W", "SRV1", "T"}).text(), "OK");
  ASSERT_TRUE(wait_count(">>> Backupset process # start : ", starts + 1, 60s));
  ASSERT_EQ(ask({"W", "SRV1", "D"}).text(), "OK");
  ASSERT_TRUE(wait_count(">>> Ended backupset for server : SRV1", 3, 30s));
  ASSERT_EQ(ask({"W", "SRV1", "T"}).text(), "OK");
  ASSERT_TRUE(wait_count(">>> Backupset process # start : ", starts + 2, 60s));
  const auto before = std::chrono::steady_clock::now();
  c.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 40s);
  EXPECT_EQ(count_of(c.trace(), ">>> Ended backupset for server : SRV1"), 4u);
}

TEST_F(BackupSetsEndToEnd, VolumeStatisticsOverTwoHistoryRuns) {
  start("2026-12-16T09:00:00 x60", {}, false);
  const std::string tape =
      "SELECT v.volume_name FROM volumes v JOIN devclasses d ON v.devclass_name = d.devclass_name WHERE d.devtype NOT "
      "IN ('SERVER','FILE') AND upper(d.access_strategy) = 'SEQUENTIAL' AND length(v.volume_name) < 15 ORDER BY 1";
  const auto vols1 = testing::simdb::rows(sim("SRV1"), tape);
  ASSERT_GE(vols1.size(), 2u);
  const std::string vol = vols1[0][0];
  // Before the first run: 3 write and 1 read errors, 40 mounts, and 2 mounts in the last day.
  ASSERT_EQ(media({"SRV1", "volume", vol, "3", "1", "40"}), 0);
  ASSERT_EQ(media({"SRV1", "mount", vol, "2"}), 0);
  ASSERT_EQ(ask({"U", "", "R"}).text(), "OK");
  // Each server's run ends with its daily check; the next run starts only once both ended.
  ASSERT_TRUE(wait_count("build365data finished serv : ", 2, 400s));
  auto find = [&](const std::string& payload) {
    for (const auto& r : reply_cells(payload))
      if (!r.empty() && r[0] == vol) return r;
    return std::vector<std::string>{};
  };
  const auto first = find(ask({"Q", "SRV1", "A"}).payload);
  ASSERT_EQ(first.size(), 4u);
  EXPECT_EQ(first[2], "3");
  EXPECT_EQ(first[3], "1");
  const int mounts_first = std::stoi(first[1]);
  EXPECT_GE(mounts_first, 42);  // times_mounted plus the last day's mounts (the generator's among them)

  // TSM reset the write counter and counted 2 new errors; the read counter stays.
  ASSERT_EQ(media({"SRV1", "volume", vol, "2", "1", "41"}), 0);
  ASSERT_EQ(ask({"U", "", "R"}).text(), "OK");
  ASSERT_TRUE(wait_count("build365data finished serv : ", 4, 400s));
  const auto second = find(ask({"Q", "SRV1", "A"}).payload);
  ASSERT_EQ(second.size(), 4u);
  EXPECT_EQ(second[2], "5");
  EXPECT_EQ(second[3], "1");

  // The global sum: every volume of both servers once, this one with its sums.
  ASSERT_EQ(ask({"U", "", "V"}).text(), "OK");
  const auto global = reply_cells(ask({"Q", "", "M"}).payload);
  std::set<std::string> names;  // the servers' volumes (those only in the day's mounts among them)
  for (const char* server : {"SRV1", "SRV2"})
    for (const auto& r : reply_cells(ask({"Q", server, "A"}).payload)) names.insert(r[0]);
  EXPECT_EQ(global.size(), names.size());
  const auto on2 = find(ask({"Q", "SRV2", "A"}).payload);
  const auto summed = find(ask({"Q", "", "M"}).payload);
  ASSERT_EQ(summed.size(), 4u);
  EXPECT_EQ(std::stoi(summed[2]), 5 + (on2.empty() ? 0 : std::stoi(on2[2])));

  // Y/D deletes the volume; the files hold what the collector keeps across a restart.
  ASSERT_EQ(ask({"Y", "SRV1", "D", vol}).text(), "OK");
  EXPECT_TRUE(find(ask({"Q", "SRV1", "A"}).payload).empty());
  const size_t kept = reply_cells(ask({"Q", "SRV1", "A"}).payload).size();
  c.stop();
  EXPECT_EQ(fs::file_size(c.data() / "SRV1" / "volcol.dat"), kept * kVolobjSize);
  EXPECT_EQ(fs::file_size(c.data() / "globvolcol.dat"), names.size() * kVolobjSize);
}

}  // namespace
}  // namespace qorv::vaulting
