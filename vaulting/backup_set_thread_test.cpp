// The backup-set thread against a scripted server whose GENERATE BACKUPSET processes run on the
// fake clock: the hourly check, the parallelism over the window, the status table and file,
// the month recorded only after a verified run, the reruns and the stop.
#include "vaulting/backup_set_thread.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/text/format_settings.h"
#include "vaulting/backup_set_requests.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A server that runs each backup set as a process of `minutes` clock minutes.
class BusetServer {
 public:
  explicit BusetServer(std::vector<std::string> nodes) : nodes_(std::move(nodes)) {
    auto tsm = std::make_shared<ScriptedTsm>();
    tsm_ = tsm;
    tsm->on("select node_name from nodes", [this](const std::string&) {
      ScriptedTsm::Answer a;
      for (const auto& n : nodes_) a.out.push_back(row({n}));
      return a;
    });
    // One row per live process: its number and the fake-clock minutes since its start, given as
    // the files processed, so the count grows as the clock moves. settle() comes first so that a
    // process whose time is up is no longer listed.
    tsm->on("select process_num,files_processed", [this](const std::string&) {
      std::lock_guard l(mu_);
      settle();
      ScriptedTsm::Answer a;
      for (const auto& p : procs_)
        a.out.push_back(row({std::to_string(p.num), std::to_string(static_cast<int>((platform::now() - p.start) * 1440))}));
      if (a.out.empty()) a.rc = 11;
      return a;
    });
    tsm->on("gen backupset ", [this](const std::string& cmd) { return gen(cmd); });
    // Answers an activity log query from act_: the number after msgno= and, if present, the text
    // between the quotes of s='...' must both match. Without s= the text is empty and lines are
    // picked by message number alone. The time put before a line is fixed and does not follow the
    // fake clock.
    tsm->on("q act ", [this](const std::string& cmd) {
      std::lock_guard l(mu_);
      // Writes the completion messages that are due by now, so a query about an ended process
      // finds its 986 or 987 line.
      settle();
      // Starts as rc 11 with no rows, the same answer the process query gives for an empty list;
      // it turns to 0 only once a line matched.
      ScriptedTsm::Answer a{11, {}};
      const int msgno = std::stoi(cmd.substr(cmd.find("msgno=") + 6));
      const size_t s = cmd.find("s='");
      const std::string text = s == std::string::npos ? "" : cmd.substr(s + 3, cmd.find('\'', s + 3) - s - 3);
      for (const auto& [no, line] : act_)
        if (no == msgno && line.find(text) != std::string::npos) a.out.push_back("2026-12-01 06:00:00\t" + line);
      if (!a.out.empty()) a.rc = 0;
      return a;
    });
  }
  std::shared_ptr<ScriptedTsm> tsm() const { return tsm_; }
  // Public so that a test can put its own handler in front for one node and still pass the command
  // on. It takes mu_ itself, so the caller must not hold it.
  ScriptedTsm::Answer gen(const std::string& cmd) {
    std::lock_guard l(mu_);
    settle();
    // Recorded before the reachability check, so commands() also counts the commands that were
    // refused.
    commands_.push_back(cmd);
    // "gen backupset " is 14 characters long, so the node name runs from offset 14 to the next
    // space.
    const std::string node = cmd.substr(14, cmd.find(' ', 14) - 14);
    // A refused command starts no process and uses up no process number.
    if (unreachable_) return ScriptedTsm::Answer{9999, {}};
    Proc p{next_, node, platform::now()};
    next_ += 1;
    procs_.push_back(p);
    // The peak is taken when a process starts, with the new one counted, and is filed under the
    // hour of that start. An hour in which nothing started has no entry.
    peak_[platform::decode(p.start).hour] = std::max<int>(peak_[platform::decode(p.start).hour], static_cast<int>(procs_.size()));
    const std::string started = fmt::format("ANR0984I Process {} for GENERATE BACKUPSET started in the BACKGROUND.", p.num);
    // Leaves the 984 line out of act_, so the process number can be learned only from this output.
    // The completion line still reaches the log through settle().
    if (late_start_) return ScriptedTsm::Answer{0, {started}};  // its log entry falls outside the minute
    act_.push_back({984, started});
    // The ordinary answer carries no process number; it has to be looked up in the activity log
    // through the 984 line added just before.
    return ScriptedTsm::Answer{0, {"ANR2551I Backup set generation started."}};
  }
  std::vector<std::string> commands() {
    std::lock_guard l(mu_);
    return commands_;
  }
  std::map<int, int> peaks() {
    std::lock_guard l(mu_);
    return peak_;
  }
  void fail(const std::string& node) { failing_.insert(node); }
  void unreachable(bool u) { unreachable_ = u; }
  void late_start(bool l) { late_start_ = l; }
  // Read when processes are settled, not when they start, so a change also applies to those
  // already running.
  int minutes = 45;

 private:
  struct Proc {
    int num;
    std::string node;
    platform::TDateTime start;
  };
  // Ends the processes that have run for `minutes` or longer and logs how each finished. Nothing
  // runs in the background: a process ends only when a handler calls this. The caller must hold
  // mu_, which is not recursive.
  void settle() {
    for (auto it = procs_.begin(); it != procs_.end();) {
      // Times are in days, so 45 minutes are 45 / 1440 = 0.03125.
      if (platform::now() - it->start < minutes / 1440.0) {
        ++it;
        continue;
      }
      const bool ok = !failing_.count(it->node);
      // The number in the pair and the one in the text must agree: 987 with SUCCESS, 986 with
      // FAILURE. The query filters on the first and returns only the second.
      act_.push_back({ok ? 987 : 986,
                      fmt::format("ANR098{}I Process {} for GENERATE BACKUPSET running in the BACKGROUND processed 10 "
                                  "items with a completion state of {}.",
                                  ok ? 7 : 6, it->num, ok ? "SUCCESS" : "FAILURE")});
      it = procs_.erase(it);
    }
  }
  std::vector<std::string> nodes_;
  std::shared_ptr<ScriptedTsm> tsm_;
  std::mutex mu_;
  std::vector<Proc> procs_;
  // Message number and text, in the order logged. It is never emptied, so lines of an earlier run
  // stay available to a resumed one.
  std::vector<std::pair<int, std::string>> act_;
  std::vector<std::string> commands_;
  std::set<std::string> failing_;
  std::map<int, int> peak_;
  // Atomic because the test changes it on its own thread while a run may be inside gen().
  std::atomic<bool> unreachable_{false};
  std::atomic<bool> late_start_{false};
  // Five nodes take 248 to 252, so one run has numbers on both sides of 250.
  int next_ = 248;  // numbers pass 250 during a run
};

// Slot 0 is set up so that a check at 06:00 on 1 December starts a run over the five nodes of
// `server`. The tests then change only what they are about.
class BackupSetTest : public VaultTest {
 protected:
  BackupSetTest() {
    clock->set(platform::encode_date(2026, 12, 1) + 6.0 / 24);  // a Tuesday, 06:00
    loadbusetarr();
    tbusetrec r = default_busetrec(0);
    r.set_devclass("LTO");
    r.set_flag(tbusetrec::kEnabled, true);
    r.set_flag(tbusetrec::kAllNodes, true);
    r.set_int(tbusetrec::kParallelInside, 1);   // 2 inside 08-16
    r.set_int(tbusetrec::kParallelOutside, 0);  // 1 outside
    buset_table().set_record(0, r);
    // The slot is ignored, so whichever server is asked for, the scripted one answers.
    backup_sets().set_tsm_factory([this](int) { return server.tsm(); });
  }
  // The run has to end before `server` is destroyed, since its handlers point into that object.
  // Members go only after this body, so stopping here is early enough. The factory is cleared
  // because it captures this fixture.
  ~BackupSetTest() override {
    backup_sets().stop_all(5000);
    backup_sets().set_tsm_factory({});
  }
  // Polls in real time for about 10 seconds (2000 times 5 ms) and returns false if the run is
  // still going, so a stuck run fails the test and does not hang it.
  bool wait_done(int s = 0) {
    for (int i = 0; i < 2000 && backup_sets().running(s); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !backup_sets().running(s);
  }
  // The lines of the status file without their CRLF. Text after the last CRLF is dropped, so a row
  // that was not ended shows up as missing.
  std::vector<std::string> status_file() {
    std::vector<std::string> out;
    std::string text = file("SRV1/202612busetstat.dat");
    for (size_t a = 0, b; (b = text.find("\r\n", a)) != std::string::npos; a = b + 2) out.push_back(text.substr(a, b - a));
    return out;
  }
  // Cuts each row down to its first two fields, such as "N03=Failed". A node not yet started has
  // an empty status and gives "N03=".
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& l : status_file()) {
      const size_t a = l.find(core::delimit);
      out.push_back(l.substr(0, a) + "=" + l.substr(a + 1, l.find(core::delimit, a + 1) - a - 1));
    }
    return out;
  }
  BusetServer server{{"N01", "N02", "N03", "N04", "N05"}};
};

TEST(BackupSetRules, WindowMayPassMidnight) {
  tbusetrec r = default_busetrec(0);
  // The stored value is one less than the number of processes: 3 allows 4, and 0 still allows 1.
  r.set_int(tbusetrec::kParallelInside, 3);
  r.set_int(tbusetrec::kParallelOutside, 0);
  r.set_int(tbusetrec::kWindowStart, 22);
  r.set_int(tbusetrec::kWindowEnd, 6);
  // The start hour belongs to the window and the end hour does not: 22 gives 4 and 6 gives 1. With
  // the start after the end, both 23 and 2 lie inside.
  const std::pair<int, int> cases[] = {{23, 4}, {2, 4}, {12, 1}, {22, 4}, {6, 1}, {5, 4}};
  for (auto [hour, n] : cases) EXPECT_EQ(allowed_parallel(r, hour), n) << hour;
  r.set_int(tbusetrec::kWindowStart, 8);
  r.set_int(tbusetrec::kWindowEnd, 16);
  const std::pair<int, int> day[] = {{7, 1}, {8, 4}, {15, 4}, {16, 1}};
  for (auto [hour, n] : day) EXPECT_EQ(allowed_parallel(r, hour), n) << hour;
}

TEST(BackupSetRules, CommandRetentionTocAndNames) {
  tbusetrec r = default_busetrec(0);
  r.set_devclass("LTO");
  // Only July is changed: its value 6 comes out as ret=182, while December keeps the default and
  // gives ret=365.
  r.set_retention(7, 6);
  r.set_int(tbusetrec::kToc, 1);
  EXPECT_EQ(gen_backupset_command(r, "N1", 2024, 7, 3),
            "gen backupset N1 2024_7_3 dev=LTO desc='Backupset for N1 Jul-2024' ret=182 toc=yes");
  // A value with no matching option leaves the toc clause out altogether.
  r.set_int(tbusetrec::kToc, 7);
  EXPECT_EQ(gen_backupset_command(r, "N1", 2024, 12, 1),
            "gen backupset N1 2024_12_1 dev=LTO desc='Backupset for N1 Dec-2024' ret=365");
  // The month is not padded, so July 2024 gives 20247 and not 202407.
  EXPECT_EQ(busetstat_path("/d/S/", 2024, 7), "/d/S/20247busetstat.dat");
  EXPECT_EQ(buset_elapsed(0, 1.0 / 24 + 5.0 / 1440), "01:05");
  // The day count appears only from one full day on.
  EXPECT_EQ(buset_elapsed(0, 2 + 1.0 / 24 + 5.0 / 1440), "2 01:05");
  // The name stands unquoted in the command and again inside desc='...', so blanks, quotes,
  // commas, wildcards and control characters are refused.
  for (const char* bad : {"", "A B", "A'B", "A\"B", "A,B", "*", "N?", "N\x07"}) EXPECT_FALSE(plain_tsm_name(bad)) << bad;
  EXPECT_TRUE(plain_tsm_name("NODE_1.X-2"));
}

TEST_F(BackupSetTest, HourlyCheckConditionsInOrder) {
  struct Case {
    std::function<void(tbusetrec&)> change;
    int day, weekday, hour;
    const char* trace;
  };
  // Each case breaks one condition and leaves the others met, so the trace must name exactly that
  // one. The last case changes only the hour, 5 against a first hour of 6.
  const Case cases[] = {
      {[](tbusetrec& r) { r.set_flag(tbusetrec::kEnabled, false); }, 1, 2, 6, "because bol[13] is false"},
      {[](tbusetrec& r) { r.set_year_done(12, 2026); }, 1, 2, 6, "because year is not matching"},
      {[](tbusetrec& r) { r.set_int(tbusetrec::kWeekday, 3); }, 1, 2, 6, "because weekday does not match"},
      {[](tbusetrec& r) { r.set_month(12, false); }, 1, 2, 6, "because month is not matching"},
      {[](tbusetrec& r) { r.set_int(tbusetrec::kFirstDay, 2); }, 1, 2, 6, "because too early in month"},
      {[](tbusetrec&) {}, 1, 2, 5, "because too early in day"},
  };
  const tbusetrec base = buset_table().record(0);
  for (const auto& c : cases) {
    // Starts from the untouched record each time, so that one case's change cannot stop the next.
    tbusetrec r = base;
    c.change(r);
    buset_table().set_record(0, r);
    backup_sets().busetcheckstart(0, 2026, 12, c.day, c.weekday, c.hour);
    EXPECT_FALSE(backup_sets().running(0)) << c.trace;
    EXPECT_THAT(file("qorv_trace.txt"), HasSubstr(std::string("busetcheckstart exiting ") + c.trace));
  }
  EXPECT_TRUE(server.commands().empty());
  // Weekday 2 (Tuesday) matches 2026-12-01.
  tbusetrec r = base;
  r.set_int(tbusetrec::kWeekday, 2);
  buset_table().set_record(0, r);
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 6);
  EXPECT_TRUE(backup_sets().running(0));  // set before the thread runs
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 6);
  EXPECT_THAT(file("qorv_trace.txt"), HasSubstr("busetcheckstart exiting because it is already running"));
  ASSERT_TRUE(wait_done());
}

TEST_F(BackupSetTest, FullRunKeepsTheParallelLimitAndRecordsTheMonth) {
  server.fail("N03");
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 6);
  ASSERT_TRUE(wait_done());
  // One process at a time before 08:00, two inside the window.
  for (auto [hour, n] : server.peaks()) EXPECT_LE(n, hour < 8 ? 1 : 2) << hour;
  // The last hour with a start must reach the limit, not just keep below it. With 45-minute sets
  // from 06:00, the third starts at about 07:30 and still runs when the window opens at 08:00, so
  // the fourth joins it.
  EXPECT_EQ(server.peaks().rbegin()->second, 2);
  EXPECT_EQ(server.commands().front(),
            "gen backupset N01 2026_12_1 dev=LTO desc='Backupset for N01 Dec-2026' ret=365 toc=pref");
  EXPECT_THAT(statuses(), ElementsAre("N01=Success", "N02=Success", "N03=Failed", "N04=Success", "N05=Success"));
  // The failed N03 does not keep the month open; sets were made for the other nodes.
  EXPECT_EQ(buset_table().record(0).year_done(12), 2026);
  loadbusetarr();  // saved
  EXPECT_EQ(buset_table().record(0).year_done(12), 2026);
  // Each row: node, status, start, end, elapsed, files.
  const std::string first = status_file()[0];
  // Six fields and six delimiters: the last field is closed by one too.
  EXPECT_EQ(std::count(first.begin(), first.end(), core::delimit), 6);
  EXPECT_THAT(first, HasSubstr(std::string(1, core::delimit) + "00:45" + core::delimit));

  // The month is done: the hourly check starts nothing; mode 2 reruns only the failed node.
  const size_t sent = server.commands().size();
  // Hour 12 is late enough and the rest still matches, so only the recorded year holds this check
  // back.
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 12);
  EXPECT_FALSE(backup_sets().running(0));
  EXPECT_EQ(server.commands().size(), sent);
  server.minutes = 5;
  // N03 is still set to fail, so this run does not mend it; what counts is that one command goes
  // out, and for that node.
  ASSERT_TRUE(backup_sets().start(0, BusetMode::NotSucceeded));
  ASSERT_TRUE(wait_done());
  const auto cmds = server.commands();
  ASSERT_EQ(cmds.size(), sent + 1);
  EXPECT_THAT(cmds.back(), HasSubstr("gen backupset N03 "));
}

TEST_F(BackupSetTest, StartMessageOutsideTheMinuteComesFromTheCommandsOutput) {
  server.late_start(true);
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 6);
  ASSERT_TRUE(wait_done());
  for (auto [hour, n] : server.peaks()) EXPECT_LE(n, hour < 8 ? 1 : 2) << hour;
  EXPECT_THAT(statuses(), ElementsAre("N01=Success", "N02=Success", "N03=Success", "N04=Success", "N05=Success"));
}

TEST_F(BackupSetTest, UnreachableServerLeavesTheMonthOpen) {
  server.unreachable(true);
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 6);
  ASSERT_TRUE(wait_done());
  // With no set made at all the year stays 0, which is what lets the check at hour 7 start the run
  // again.
  EXPECT_EQ(buset_table().record(0).year_done(12), 0);
  EXPECT_THAT(statuses(), ElementsAre("N01=Failed", "N02=Failed", "N03=Failed", "N04=Failed", "N05=Failed"));
  EXPECT_THAT(file("qorv_trace.txt"), HasSubstr("month left open for server SRV1 : no backup set was made"));
  // The next hour tries again.
  server.unreachable(false);
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 7);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(buset_table().record(0).year_done(12), 2026);
}

TEST_F(BackupSetTest, NodeListFileWithABadNodeAndOneNodeRuns) {
  tbusetrec r = buset_table().record(0);
  r.set_flag(tbusetrec::kAllNodes, false);
  buset_table().set_record(0, r);
  // Both BAD'NODE and * must be dropped without ending the run: N02 comes after them and still
  // gets its command.
  write("SRV1/nodelist.dat", "N01\r\nBAD'NODE\r\n*\r\nN02\r\n");
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 6);
  ASSERT_TRUE(wait_done());
  const auto cmds = server.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_THAT(cmds[1], HasSubstr("gen backupset N02 "));
  EXPECT_THAT(file("qorv_trace.txt"), HasSubstr("not a plain TSM name : BAD'NODE"));
  // Mode 1 for a node without a row adds one; it never records the month.
  buset_table().set_year_done(0, 12, 0);
  ASSERT_TRUE(backup_sets().start(0, BusetMode::OneNode, "N09"));
  ASSERT_TRUE(wait_done());
  EXPECT_THAT(statuses().back(), "N09=Success");
  EXPECT_EQ(buset_table().record(0).year_done(12), 0);
}

TEST_F(BackupSetTest, StatusRequestsAndTermination) {
  server.minutes = 24 * 60;  // sets that would run for a day
  ASSERT_TRUE(backup_sets().start(0, BusetMode::Full));
  // W/A while it runs: the live table.
  core::VaultEntry::VaultReply reply;
  // The table is empty until the run has read its nodes, so the request is repeated for some 4
  // seconds at most. The reply is cleared each time so that only the last answer is left.
  for (int i = 0; i < 2000 && reply.rows.empty(); ++i) {
    reply = {};
    backup_set_request({"W/A", 0, "", "", "07"}, reply);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_EQ(reply.rows.size(), 5u);
  EXPECT_FALSE(backup_sets().start(0, BusetMode::OneNode, "N01"));  // W/B while it runs starts nothing
  core::VaultEntry::VaultReply ok;
  backup_set_request({"W/D", 0, "", "", "07"}, ok);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(buset_table().record(0).year_done(12), 2026);  // a run that W/D ended counts
  EXPECT_THAT(file("qorv_trace.txt"), HasSubstr("07 calling getstatus"));
  // W/A from the file now, after the same month a year before is deleted.
  write("SRV1/202512busetstat.dat", "old\x07\x06\r\n");
  core::VaultEntry::VaultReply fromfile;
  backup_set_request({"W/A", 0, "", "", "07"}, fromfile);
  EXPECT_EQ(fromfile.rows, status_file());
  EXPECT_FALSE(has("SRV1/202512busetstat.dat"));
}

TEST_F(BackupSetTest, CollectorStopEndsARunWithoutRecordingIt) {
  server.minutes = 24 * 60;
  ASSERT_TRUE(backup_sets().start(0, BusetMode::Full));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(backup_sets().stop_all(5000));
  EXPECT_FALSE(backup_sets().running(0));
  // Unlike a run ended by W/D, one ended by the collector's stop leaves the month open.
  EXPECT_EQ(buset_table().record(0).year_done(12), 0);
}

TEST_F(BackupSetTest, AStopDuringTheRunIsResumedWithoutASecondSet) {
  server.late_start(true);  // the process number comes in the command's own output
  server.tsm()->on("gen backupset N02 ", [this](const std::string& cmd) {
    // The handler runs inside the run's own command, so the run cannot end until it returns. A
    // wait above 0 would only run out.
    backup_sets().stop(0, 0);  // the collector stops while N02's set is made
    return server.gen(cmd);
  });
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 6);
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(buset_table().record(0).year_done(12), 0);
  // N02's process was started, so its row stays Running; the nodes after it were never begun and
  // have no status.
  EXPECT_THAT(statuses(), ElementsAre("N01=Success", "N02=Running", "N03=", "N04=", "N05="));
  // This file is what remains of an unfinished run; it is gone again once the resumed run
  // completes.
  EXPECT_TRUE(has("SRV1/202612busetrun.dat"));

  // After the restart the next hourly check goes on with the same table and follows N02's process.
  server.tsm()->on("gen backupset N02 ", [this](const std::string& cmd) { return server.gen(cmd); });
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 7);
  ASSERT_TRUE(wait_done());
  std::map<std::string, int> sets;
  // Counts the commands per node over both runs. Exactly one for N02 shows that the resumed run
  // followed the existing process and did not order a second set.
  for (const auto& c : server.commands()) ++sets[c.substr(14, c.find(' ', 14) - 14)];
  EXPECT_THAT(sets, ElementsAre(std::pair<const std::string, int>("N01", 1), std::pair<const std::string, int>("N02", 1),
                                std::pair<const std::string, int>("N03", 1), std::pair<const std::string, int>("N04", 1),
                                std::pair<const std::string, int>("N05", 1)));
  EXPECT_THAT(statuses(), ElementsAre("N01=Success", "N02=Success", "N03=Success", "N04=Success", "N05=Success"));
  EXPECT_EQ(buset_table().record(0).year_done(12), 2026);
  EXPECT_FALSE(has("SRV1/202612busetrun.dat"));
}

// A run inside a command when the stop's wait runs out: the stop says so at once, the run ends on
// what it holds once the command is back, and the next hourly check resumes the month.
TEST_F(BackupSetTest, ARunThatOverrunsTheStopsWaitEndsOnWhatItHolds) {
  std::mutex mu;
  std::condition_variable cv;
  // `in` tells the test that the command was entered, `hold` keeps it there. Both are guarded by
  // mu.
  bool in = false, hold = true;
  server.late_start(true);  // the process number comes in the command's own output
  server.tsm()->on("gen backupset N02 ", [&](const std::string& cmd) {
    {
      std::unique_lock l(mu);
      in = true;
      cv.notify_all();
      cv.wait(l, [&] { return !hold; });
    }
    return server.gen(cmd);
  });
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 6);
  {
    std::unique_lock l(mu);
    // Only now is the run certain to be inside the command, so the stops below cannot come too
    // early.
    cv.wait(l, [&] { return in; });
  }
  EXPECT_FALSE(backup_sets().stop_all(0));
  EXPECT_FALSE(backup_sets().stop(0, 0));
  EXPECT_TRUE(backup_sets().running(0));
  {
    std::lock_guard l(mu);
    hold = false;
  }
  cv.notify_all();
  // The stop was already asked for; this call gives the run time to end now that its command can
  // return.
  EXPECT_TRUE(backup_sets().stop_all(60'000));
  EXPECT_FALSE(backup_sets().running(0));
  EXPECT_EQ(buset_table().record(0).year_done(12), 0);
  EXPECT_TRUE(has("SRV1/202612busetrun.dat"));

  server.tsm()->on("gen backupset N02 ", [this](const std::string& cmd) { return server.gen(cmd); });
  backup_sets().busetcheckstart(0, 2026, 12, 1, 2, 7);
  ASSERT_TRUE(wait_done());
  EXPECT_THAT(statuses(), ElementsAre("N01=Success", "N02=Success", "N03=Success", "N04=Success", "N05=Success"));
  EXPECT_EQ(buset_table().record(0).year_done(12), 2026);
}

TEST_F(BackupSetTest, UploadChecksTheRecord) {
  tbusetrec r = default_busetrec(5);
  r.set_devclass("LTO");
  EXPECT_TRUE(store_backup_set_record("01", r.image(), 0, nullptr));
  // The record was made for slot 5 but stored for server 0: the slot it is stored under wins over
  // the one it carries.
  EXPECT_EQ(buset_table().record(0).slot(), 0);
  EXPECT_EQ(file("busetarr.dat").size(), kBusetarrFileSize);
  struct Bad {
    size_t off;
    int32_t v;
  };
  // Each value lies just outside its range, for example hour 24 or weekday 8, and is set on a
  // fresh copy so that it alone causes the refusal.
  for (Bad b : {Bad{tbusetrec::kFirstHour, 24}, Bad{tbusetrec::kWindowEnd, 25}, Bad{tbusetrec::kWeekday, 8},
                Bad{tbusetrec::kParallelInside, 10}, Bad{tbusetrec::kParallelOutside, -1}, Bad{tbusetrec::kFirstDay, 32}}) {
    tbusetrec x = r;
    x.set_int(b.off, b.v);
    EXPECT_FALSE(store_backup_set_record("01", x.image(), 0, nullptr)) << b.off;
  }
  tbusetrec x = r;
  // The class name goes into the command unquoted, so a blank in it would add a second dev=
  // option.
  x.set_devclass("LTO dev=FILE");
  EXPECT_FALSE(store_backup_set_record("01", x.image(), 0, nullptr));
  // A length byte past the field is cut to 207.
  platform::RecordImage img = r.image();
  img.put_u8(0, 255);
  EXPECT_EQ(tbusetrec(img).devclass().size(), kDevclassMax);
}

TEST(BusetRecord, GoldenBytesAndDefaults) {
  tbusetrec r = default_busetrec(3);
  r.set_devclass("LTO");
  r.set_year_done(2, 2026);
  r.set_int(tbusetrec::kToc, 2);
  r.set_flag(tbusetrec::kEnabled, true);
  const std::string b = r.image().str();
  ASSERT_EQ(b.size(), kBusetrecSize);
  // A length byte comes before the text. The explicit size keeps the trailing zero byte in the
  // compared string.
  EXPECT_EQ(b.substr(0, 5), std::string("\x03LTO\0", 5));
  EXPECT_EQ(b.substr(208, 8), std::string("\x0c\0\0\0\x0c\0\0\0", 8));
  // Month 2 is at 260, four bytes per month from 256 on, low byte first: 0x07ea is 2026.
  EXPECT_EQ(b.substr(260, 4), std::string("\xea\x07\0\0", 4));  // 2026
  EXPECT_EQ(b.substr(304, 8), std::string("\x01\0\0\0\x06\0\0\0", 8));
  // The first number is slot 3, then come the default window 8 to 16, and the 2 at the end is the
  // toc value set above.
  EXPECT_EQ(b.substr(324, 20), std::string("\x03\0\0\0\x08\0\0\0\x10\0\0\0\0\0\0\0\x02\0\0\0", 20));
  // Twelve month flags, then the enabled flag as the thirteenth, the one the trace calls bol[13].
  EXPECT_EQ(b.substr(408, 14), std::string(12, '\x01') + std::string("\x01\0", 2));
  // The 37 nonzero bytes are 4 for the class name, 12 from offset 208, 2 for the year, 2 from 304,
  // 4 from 324 and 13 flags. A stray byte elsewhere in the record changes the count.
  EXPECT_EQ(std::count(b.begin(), b.end(), '\0'), static_cast<long>(kBusetrecSize) - 37);
}

}  // namespace
}  // namespace qorv::vaulting
