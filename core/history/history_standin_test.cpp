// The history run in-process against the stand-in client and three simulated servers of
// different levels: every select runs, the databases hold the keys of every step the levels
// allow, and sample values match what the servers' own SQLite tables imply.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/channel/channel_test_env.h"
#include "core/channel/submit_job.h"
#include "core/daydb/database_slots.h"
#include "core/history/history_run.h"
#include "core/history/history_selects.h"
#include "core/history/history_source.h"
#include "core/history/history_steps.h"
#include "core/history/history_test_support.h"
#include "core/log/audit_list.h"
#include "core/min15/log_max.h"
#include "core/min15/min15_collection.h"
#include "core/text/tsm_fields.h"
#include "platform/process/process_runner.h"

namespace qorv::core {
namespace {

namespace sql = history_sql;
using testenv::kPassword;

std::string standin(const std::string& name) { return (testing::build_dir() / "standin" / name).string(); }

// The fake clock's time for the simulated servers, held (nearly) still.
std::string sim_clock() {
  // The simulator and the client are separate processes that cannot see the fake clock, so they
  // get its time as text. Otherwise their "yesterday" would be that of the real clock.
  const platform::DateParts p = platform::decode(platform::now());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02} x0.0001", p.year, p.month, p.day, p.hour, p.minute,
                     p.second);
}

// One select the run made: its text, result code and first two columns.
struct Asked {
  int slot;
  std::string select;
  // The code from the grid's tag; for the directory space, which has no select, it is made up from
  // the number of rows.
  int rc;
  int rows;
  std::vector<std::string> col0, col1;
};

// The channel's source, with a record of every answer.
class RecordingSource : public HistorySource {
 public:
  // Asks the real channel first and copies the answer afterwards, because the tag and the cells
  // are filled by the call. The run sees exactly what it would see without the recorder.
  int query(std::string_view tag, int slot, std::string_view select, WorkTable& grid) override {
    const int n = HistorySource::query(tag, slot, select, grid);
    Asked a{slot, std::string(select), grid.tag(), n, {}, {}};
    for (int r = 0; r < n; ++r) {
      a.col0.push_back(grid.cell(0, r));
      a.col1.push_back(grid.cell(1, r));
    }
    // The lock covers only the append, so a slow server does not hold up the queries to the
    // others.
    std::lock_guard l(mu);
    asked.push_back(std::move(a));
    return n;
  }
  int dirspace(std::string_view tag, int slot, WorkTable& grid) override {
    const int n = HistorySource::dirspace(tag, slot, grid);
    std::lock_guard l(mu);
    // A fixed text takes the place of a select so that the key rules can name this request too. No
    // rows is recorded as 11, which the test accepts beside 0.
    asked.push_back(Asked{slot, "q dirspace", n > 0 ? 0 : 11, n, {}, {}});
    return n;
  }
  std::mutex mu;
  std::vector<Asked> asked;
};

// Rows of a simulated server's SQLite file, read directly.
class SimDb {
 public:
  explicit SimDb(const std::filesystem::path& path) {
    // Opened read-only, so a check cannot change what the server holds. A failed open marks the
    // test as failed but does not stop it.
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) ADD_FAILURE() << path;
  }
  // SQLite wants a handle closed even when the open failed, and closing a null handle does
  // nothing.
  ~SimDb() { sqlite3_close(db_); }
  std::vector<std::vector<std::string>> rows(const std::string& q) {
    std::vector<std::vector<std::string>> out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, q.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(db_) << " in " << q;
      return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::vector<std::string> row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        const unsigned char* t = sqlite3_column_text(st, c);
        // An SQL null becomes an empty string, so the checks cannot tell the two apart.
        row.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
      }
      out.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return out;
  }
  // The whole part of a number the table holds (a decimal sum may sit a hair below it).
  static int64_t whole(const std::string& v) { return static_cast<int64_t>(std::floor(std::stod(v) + 1e-6)); }

 private:
  sqlite3* db_ = nullptr;
};

// One simulated server. The level text goes to the simulator, while tsmvers goes into the server
// record and is the number the expectations below branch on; a changed level needs both.
struct Server {
  int slot;
  std::string name;
  std::string level;
  int tsmvers;
  int port;
  int nodes;
};

// The position in the list equals the slot, which the second test relies on when it adds entry 2
// and then queries slot 2. The three versions lie below 600, between 634 and 712, and above 712,
// so each asks a different licensed-occupancy select.
const std::vector<Server> kServers{{0, "SRVOLD", "5.5.7", 557, 1500, 12},
                                   {1, "SRVMID", "6.3.5", 635, 1501, 12},
                                   {2, "SRVNEW", "8.1.10", 820, 1502, 24}};

// The text of the day before is written out below and goes into the SQLite checks, so the two must
// change together.
const platform::TDateTime kStandinToday = platform::encode_date(2026, 12, 16);
constexpr const char* kStandinYesterday = "2026-12-15";

// Sets up the directories, client options, server records and day databases that the run needs,
// and clears the global state on both ends so that one test leaves nothing for the next.
class StandinServers : public testenv::ChannelEnv {
 public:
  StandinServers() : ChannelEnv(60000) {
    sims = dir.path() / "sims";
    client = dir.path() / "client";
    std::filesystem::create_directories(client);
    program = standin("dsmadmc");
    testing::write_all(client / "dsm.opt", "SErvername SRVOLD\n");
    clear_audit_list();
    clear_logmax();
    // The day databases get their server's name from the record in use; a slot that is not in use
    // has an empty name.
    databases().set_name_source([](int s) {
      const tservrec r = servarr().get(s);
      return r.inuse != 0 ? r.name() : std::string();
    });
  }
  ~StandinServers() {
    set_history_source(nullptr);
    databases().free_all();
    databases().set_name_source({});
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    clear_logmax();
    clear_audit_list();
  }

  // Creates one simulated server and makes it known to the client and the program. The assertions
  // in here only leave this method, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
  // as well.
  void add(const Server& v) {
    platform::ProcessSpec launch;
    // The seed follows from the slot (11, 12 and 13), so the servers hold different data but the
    // same data on each run. Three days of history leave a complete yesterday to check.
    launch.argv = {standin("qorvsim"), "--dir", sims.string(), "create", v.name, "--port", std::to_string(v.port),
                 "--level", v.level, "--nodes", std::to_string(v.nodes), "--days", "3", "--seed",
                 std::to_string(11 + v.slot), "--admin", std::string("ADMIN:") + kPassword};
    launch.env = {"QORV_CLOCK=" + sim_clock()};
    platform::RunOptions o;
    o.deadline_ms = 120000;
    auto r = platform::PosixProcessRunner().run(launch, o);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exit_code, 0u) << r.output;
    // The stanzas pile up over the calls and the whole file is written again each time, so servers
    // added earlier stay reachable.
    stanzas += fmt::format("SErvername {}\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n   TCPPort {}\n",
                           v.name, v.port);
    testing::write_all(client / "dsm.sys", stanzas);
    tservrec rec;
    initservrec(rec, v.slot);
    rec.inuse = 1;
    // Name, administrator and password must agree with those given to the simulator above, or the
    // client cannot log on.
    rec.con = {"127.0.0.1", v.name, "ADMIN", kPassword};
    rec.port = std::to_string(v.port);
    rec.tsmvers = v.tsmvers;
    // The record is stored before the database is created, because the name source set in the
    // constructor looks up the server's name there.
    servarr().set(v.slot, rec);
    databases().create(v.slot);
    databases().load(v.slot);
  }

  // Points the client at the simulated servers through its environment. The clock text is made
  // anew on each call, so it follows the time the test has moved to.
  ClientInvocation invocation(int s) override {
    ClientInvocation inv = ChannelEnv::invocation(s);
    inv.working_dir = client.string();
    inv.env = {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
               "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string(),
               "QORV_CLOCK=" + sim_clock()};
    return inv;
  }

  // The object is built directly in the caller's variable. A real copy would share the handle and
  // close it twice.
  SimDb sim(const Server& v) { return SimDb(sims / (v.name + ".db")); }

  std::filesystem::path sims, client;
  std::string stanzas;
};

class HistoryStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(standin("dsmadmc"))) << "build the stand-in first";
    set_history_source(&source);
  }
  // Index 365 fits the check that nextfree is 366 after the run: one day has been added behind the
  // 365 places a new database starts with.
  int32_t day_value(int slot, const std::string& key) {
    return databases().get(slot)->getdatarecord(key)[365];  // a new database's first day
  }
  std::vector<std::string> keys(int slot, const std::string& prefix = "") {
    std::vector<std::string> k;
    databases().get(slot)->getkeys(k, prefix, false);
    return k;
  }
  bool has_key(int slot, const std::string& key) { return databases().get(slot)->getindex(key) >= 0; }

  StandinServers e;
  RecordingSource source;
};

// The keys a select's rows must leave behind, by its text.
struct KeyRule {
  // The variants of one step; a rule applies when the recorded text equals one of them.
  std::vector<const char*> selects;
  std::vector<const char*> prefixes;  // one key beginning with one of them, other than "#TOTAL"
};

// The recorded select is a std::string, so it is compared with these by content and not by
// address. Selects without a rule, such as kMountTime and kOtherProcesses, are passed over by the
// key check.
const std::vector<KeyRule> kKeyRules{
    {{sql::kDbOld, sql::kDbNew}, {"D_DBUSAGE"}},
    {{sql::kOccLic20, sql::kOccLic21, sql::kOccLic22, sql::kOccLic23}, {"T_OCCLIC"}},
    {{sql::kFrontEnd}, {"T_OCCLICFE"}},
    {{sql::kNodeOccOld, sql::kNodeOccNew}, {"N_", "NF_", "NP_", "NR_"}},
    {{sql::kTypeOccOld, sql::kTypeOccNew}, {"NBKUPOCC_", "NARCHOCC_", "NSPMGOCC_"}},
    {{sql::kPoolOccOld, sql::kPoolOccNew}, {"NS_"}},
    {{sql::kArchive}, {"NARCH_"}},
    {{sql::kBackup}, {"N4954_"}},
    {{sql::kRateMessages}, {"N4966_"}},
    {{sql::kReductionMessages}, {"N4981_"}},
    {{sql::kNasBackup}, {"N4961_"}},
    {{sql::kVmBackup}, {"VMBA_"}},
    {{sql::kVmOcc}, {"VMOP_"}},
    {{sql::kPools}, {"S_"}},
    {{sql::kDedupPools}, {"SD_"}},
    {{sql::kDomainOccOld, sql::kDomainOccNew}, {"DOOCCGB_"}},
    {{sql::kDomainTransfer}, {"DOBAMB_", "DOARMB_", "DONASMB_"}},
    {{sql::kVolumes}, {"V_"}},
    {{sql::kNodeCount}, {"D_NODECOUNT"}},
    {{sql::kFilespaceUse}, {"D_NODECAP"}},
    {{sql::kFilespaceOccOld, sql::kFilespaceOccNew}, {"FAF_", "FBF_"}},
    {{"q dirspace"}, {"DSPAVAIL_"}},
    {{sql::kEvents}, {"EV_TOTAL"}},
    {{sql::kReclamation}, {"P_RECLAMATION#"}},
    {{sql::kOffsiteReclamation}, {"P_ORECLAMATION#"}},
    {{sql::kMigration}, {"P_MIGRATION#"}},
    {{sql::kPoolBackup}, {"P_STGPOOL BACKUP#"}},
    {{sql::kPoolProtection}, {"P_PROTECT STGPOOL#"}},
    {{sql::kExpiration}, {"P_EXPIRATION"}},
    {{sql::kMounts}, {"LIBMOUNTS_"}},
    {{sql::kScratch}, {"LIBSCRATCH_"}},
    {{sql::kPrivate}, {"LIBPRIV_"}},
    {{sql::kTotals}, {"T_BACKUP"}},
};

// The length test keeps size() - 6 from wrapping round on short keys. "P_MIGRATION#TOTAL" is a
// total here, "N_TOTAL" is not, as it lacks the "#".
bool is_total(const std::string& key) { return key.size() >= 6 && key.compare(key.size() - 6, 6, "#TOTAL") == 0; }

TEST_F(HistoryStandin, ThreeLevelsHoldTheKeysOfTheirStepsWithTheServersValues) {
  // The servers are made the evening before; the 15-minute collection samples the log until the
  // run of midnight closes the day, and the history runs at 06:00.
  e.clock->set(kStandinToday - 1 + platform::encode_time(23, 0, 0));
  for (const Server& v : kServers) ASSERT_NO_FATAL_FAILURE(e.add(v));
  std::map<int, std::pair<int64_t, int64_t>> logpeak;  // slot -> largest log and archive-log MB
  // Five samples: 23:00, 23:15, 23:30, 23:45 and midnight. The last one decodes to hour 0 and
  // minute 0 of the new day.
  for (int quarter = 0; quarter <= 4; ++quarter) {
    e.clock->set(kStandinToday - 1 + platform::encode_time(23, 0, 0) + quarter * 15 * platform::kOneMinute);
    const platform::DateParts p = platform::decode(platform::now());
    run_min15_collection(p.hour, p.minute);
    for (const Server& v : kServers) {
      // The log table is read at the same clock time as the collection, so the peaks kept here
      // come from the values the collection could see.
      auto rows = e.sim(v).rows("select used_space_mb, archlog_used_fs_mb from log");
      ASSERT_EQ(rows.size(), 1u);
      auto& peak = logpeak[v.slot];
      peak.first = std::max(peak.first, SimDb::whole(rows[0][0]));
      peak.second = std::max(peak.second, SimDb::whole(rows[0][1]));
    }
  }
  e.clock->set(kStandinToday + platform::encode_time(6, 0, 0));
  build365data(true);
  // The records are read without their lock from here on, so the run has to be finished first.
  ASSERT_TRUE(wait_history(600000));

  // Every select ran: none was refused by the server.
  std::set<std::string> failed;
  for (const Asked& a : source.asked)
    if (a.rc != 0 && a.rc != 11) failed.insert(std::to_string(a.slot) + " rc=" + std::to_string(a.rc) + " " + a.select);
  // The message is evaluated only when the check fails, so begin() is not dereferenced on an empty
  // set.
  EXPECT_TRUE(failed.empty()) << *failed.begin();

  EXPECT_EQ(e.error_text().find("exception"), std::string::npos) << e.error_text();
  for (const Server& v : kServers) {
    SCOPED_TRACE(v.name);
    // The name is searched with its separators on both sides, so a longer name containing it does
    // not match. Comparing the whole list also catches a second audit line or an error beside the
    // good one.
    std::vector<std::string> audits;
    for (const std::string& line : audit_lines())
      if (line.find("\x07" + v.name + "\x07") != std::string::npos) audits.push_back(getfield(line, 4));
    EXPECT_EQ(audits, std::vector<std::string>{"History collection ended OK"});
    EXPECT_EQ(databases().get(v.slot)->infra().nextfree, 366);

    // Each select that gave rows left the keys of its step.
    const std::vector<std::string> all = keys(v.slot);
    std::set<std::string> asked_here;
    for (const Asked& a : source.asked) {
      if (a.slot != v.slot) continue;
      asked_here.insert(a.select);
      // An empty answer still counts as asked but need not leave a key.
      if (a.rows == 0) continue;
      for (const KeyRule& rule : kKeyRules) {
        if (std::find(rule.selects.begin(), rule.selects.end(), a.select) == rule.selects.end()) continue;
        // Totals are skipped because "P_MIGRATION#TOTAL" also begins with "P_MIGRATION#" and would
        // satisfy the rule without any pool's own key.
        const bool found = std::any_of(all.begin(), all.end(), [&](const std::string& k) {
          return !is_total(k) && std::any_of(rule.prefixes.begin(), rule.prefixes.end(), [&](const char* p) {
                   return k.rfind(p, 0) == 0;
                 });
        });
        EXPECT_TRUE(found) << rule.prefixes[0] << " missing after " << a.select;
      }
    }
    // The steps of the level were asked, and those of other levels not.
    const bool old_db = v.tsmvers < 600;
    // The set holds each text once, so the count is 0 or 1 however often a select was sent.
    EXPECT_EQ(asked_here.count(sql::kDbOld), old_db ? 1u : 0u);
    EXPECT_EQ(asked_here.count(sql::kDbNew), old_db ? 0u : 1u);
    EXPECT_EQ(asked_here.count(sql::kOccLic20), v.tsmvers == 557 ? 1u : 0u);
    EXPECT_EQ(asked_here.count(sql::kOccLic22), v.tsmvers == 635 ? 1u : 0u);
    EXPECT_EQ(asked_here.count(sql::kOccLic23), v.tsmvers == 820 ? 1u : 0u);
    EXPECT_EQ(asked_here.count(sql::kFrontEnd), v.tsmvers == 820 ? 1u : 0u);
    EXPECT_EQ(asked_here.count(sql::kReductionMessages), old_db ? 0u : 1u);
    EXPECT_EQ(has_key(v.slot, "T_OCCLICFE"), v.tsmvers == 820);
    EXPECT_EQ(!keys(v.slot, "N4981_").empty(), !old_db);
    for (const char* total : {"N_TOTAL", "V_TOTAL", "P_RECLAMATION#TOTAL", "P_MIGRATION#TOTAL", "T_BACKUP",
                              "T_NASBACKUP", "D_DBUSAGE", "T_OCCLIC", "D_NODECOUNT", "EV_TOTAL"})
      EXPECT_TRUE(has_key(v.slot, total)) << total;

    SimDb db = e.sim(v);
    // Occupancy of every node, and the totals.
    int64_t total_gb = 0;
    for (auto& r : db.rows("select node_name, sum(logical_mb), sum(num_files), sum(physical_mb), sum(" +
                           std::string(old_db ? "logical_mb" : "reporting_mb") +
                           ") from occupancy where node_name<>'' group by node_name")) {
      SCOPED_TRACE(r[0]);
      // The sum is first cut to whole megabytes and then to whole gigabytes: 2047.9 becomes 2047
      // and then 1.
      EXPECT_EQ(day_value(v.slot, "N_" + r[0]), SimDb::whole(r[1]) / 1024);
      EXPECT_EQ(day_value(v.slot, "NF_" + r[0]), SimDb::whole(r[2]));
      EXPECT_EQ(day_value(v.slot, "NP_" + r[0]), SimDb::whole(r[3]) / 1024);
      EXPECT_EQ(day_value(v.slot, "NR_" + r[0]), SimDb::whole(r[4]) / 1024);
      // The total adds the values already cut per node. Two nodes of 1536 MB give 1 + 1 = 2,
      // although together they hold 3 GB.
      total_gb += SimDb::whole(r[1]) / 1024;
    }
    EXPECT_EQ(day_value(v.slot, "N_TOTAL"), total_gb);

    // Yesterday's migration per entity, with its minutes and hours.
    int64_t migrated = 0;
    // SQLite has no minute() or hour(), so both parts are worked out from seconds. A migration of
    // 7800 seconds gives 10 minutes and 2 hours, and 10 + 60 * 2 = 130.
    const auto migrations = db.rows(
        fmt::format("select entity, sum(bytes), sum(m) + 60 * sum(h) from (select coalesce(entity, '') as entity, "
                    "bytes, ((strftime('%s', end_time) - strftime('%s', start_time)) / 60) % 60 as m, "
                    "((strftime('%s', end_time) - strftime('%s', start_time)) / 3600) % 24 as h from summary where "
                    "activity = 'MIGRATION' and date(end_time) = '{}') group by entity",
                    kStandinYesterday));
    for (auto& r : migrations) {
      SCOPED_TRACE(r[0]);
      const int64_t mb = std::stoll(r[1]) / 1048576;
      EXPECT_EQ(day_value(v.slot, "P_MIGRATION#" + r[0]), mb);
      EXPECT_EQ(day_value(v.slot, "PT_MIGRATION#" + r[0]), std::stoll(r[2]));
      // As with occupancy, the total is the sum of the cut megabytes, not the cut sum of the
      // bytes.
      migrated += mb;
    }
    EXPECT_EQ(day_value(v.slot, "P_MIGRATION#TOTAL"), migrated);

    // Success rates of yesterday's events per domain and schedule, and of the client events.
    std::map<std::string, std::pair<int, int>> groups;  // good, bad
    // The groups count events with and without a node; these two count only those with one, for
    // EV_TOTAL.
    int good = 0, bad = 0;
    for (auto& r : db.rows(fmt::format("select coalesce(domain_name, ''), schedule_name, coalesce(status, ''), "
                                       "node_name is not null from events where scheduled_start between '{0} "
                                       "00:00:00' and '{0} 23:59:59'",
                                       kStandinYesterday))) {
      // Events without a status and schedules with "@" in their name enter neither rate.
      if (r[2].empty() || r[1].find('@') != std::string::npos || r[0] == "'") continue;
      // A status beginning with F or M in either case is a failure, and any other text counts as
      // good.
      const bool fails = r[2][0] == 'F' || r[2][0] == 'M' || r[2][0] == 'f' || r[2][0] == 'm';
      auto& g = groups[r[0] + "#" + r[1]];
      (fails ? g.second : g.first)++;
      if (r[3] == "1") (fails ? bad : good)++;
    }
    // Without this, an empty result would let the loop below pass with nothing checked.
    ASSERT_FALSE(groups.empty());
    for (auto& [group, n] : groups)
      EXPECT_EQ(day_value(v.slot, "EV_" + group), n.first * 100 / (n.first + n.second)) << group;
    ASSERT_GT(good + bad, 0);
    // Whole percent, rounded down: 7 good and 2 bad give 700 / 9 = 77. The assertion above keeps
    // the divisor from being zero.
    EXPECT_EQ(day_value(v.slot, "EV_TOTAL"), good * 100 / (good + bad));

    // The log use of the day before, as the quarter-hour samples saw it (levels from 634).
    if (v.tsmvers >= 634) {
      // The expected values are the peaks gathered during the evening, since the log table shows
      // only the use at the moment it is read.
      EXPECT_EQ(day_value(v.slot, "D_LOGUSAGE"), logpeak[v.slot].first);
      EXPECT_EQ(day_value(v.slot, "D_ARCHUSAGE"), logpeak[v.slot].second);
    } else {
      EXPECT_FALSE(has_key(v.slot, "D_LOGUSAGE"));
    }

    // Private library volumes, volumes, client nodes.
    for (auto& r : db.rows("select library_name, sum(lower(coalesce(last_use, '')) = 'dbbackup'), "
                           "sum(lower(coalesce(last_use, '')) <> 'dbbackup') from libvolumes where status = 'Private' "
                           "group by library_name"))
      EXPECT_EQ(day_value(v.slot, "LIBPRIV_" + r[0]), std::stoll(r[2]) * 65536 + std::stoll(r[1])) << r[0];
    EXPECT_EQ(day_value(v.slot, "V_TOTAL"), std::stoll(db.rows("select count(*) from volumes")[0][0]));
    EXPECT_EQ(day_value(v.slot, "D_NODECOUNT"),
              std::stoll(db.rows("select count(*) from nodes where nodetype = 'CLIENT'")[0][0]));

    // Objects backed up yesterday per node (entity cut at its bracket).
    std::map<std::string, int64_t> affected;
    // Several entities can be cut to the same node name, so their counts are added up before
    // comparing.
    for (auto& r : db.rows(fmt::format("select entity, sum(affected) from summary where activity = 'BACKUP' and "
                                       "date(end_time) = '{}' group by entity",
                                       kStandinYesterday)))
      affected[cutbracket(r[0])] += std::stoll(r[1]);
    ASSERT_FALSE(affected.empty());
    for (auto& [node, n] : affected) EXPECT_EQ(day_value(v.slot, "N4954_" + node), n) << node;
  }
}

// Every select text of every level, and the drives of a library, as a server answers it.
TEST_F(HistoryStandin, EverySelectOfEveryLevelRuns) {
  e.clock->set(kStandinToday + platform::encode_time(6, 0, 0));
  ASSERT_NO_FATAL_FAILURE(e.add(kServers[2]));
  histtest::ScriptedSource script;
  // The mount-time answer has to name a library, LIB1, so that there is one whose drives can be
  // asked for.
  script.answer(sql::kMountTime, {{"30", "LIB1", "1"}});
  WorkTable g1, g2;
  // These levels cover the four licensed-occupancy ranges: 557, 615 and 635 take one each, and 714
  // and 820 share the last.
  for (int level : {557, 615, 635, 714, 820}) {
    HistoryStepContext c;
    c.tag = "114";
    c.level = level;
    c.now = platform::now();
    c.grid = &g1;
    c.grid2 = &g2;
    c.source = &script;
    // The values are thrown away; this pass only collects the texts that the steps send.
    c.add = [](std::string_view, int64_t) {};
    for (const HistoryStep& s : history_steps()) s.run(c);
  }
  std::set<std::string> selects;
  for (const std::string& s : script.asked_selects())
    if (s != "q dirspace") selects.insert(s);
  // Pins the number of different texts over the five levels. A select added, removed or made equal
  // to another changes it, and this figure has to follow.
  EXPECT_EQ(selects.size(), 45u);
  for (const std::string& s : selects) {
    WorkTable grid;
    // Sent straight through the channel to the newest server, including the texts meant for older
    // levels. Code 11 passes, since a valid select may find no rows.
    localquery("114", 2, s, grid);
    EXPECT_TRUE(grid.tag() == 0 || grid.tag() == 11) << "rc=" << grid.tag() << " " << s;
  }
}

}  // namespace
}  // namespace qorv::core
