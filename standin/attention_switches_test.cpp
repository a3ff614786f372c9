// The attention switches make the collector's attention selects find their conditions, in both
// level shapes, and leave the stored tables as they were.
#include "standin/attention_switches.h"

#include <gtest/gtest.h>

#include "standin/generator.h"
#include "standin/sim_server.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

// A fixed clock keeps the generated history and the computed start times the same on every run.
const SimSeconds kSwitchNow = civil_to_seconds(2026, 12, 16, 6, 0, 0);
// The limit is one hour, so a wait switch must be above 60 minutes for its session to show up
// here.
constexpr const char* kWaiting =
    "select session_id,client_name,wait_seconds from sessions where upper(session_type)<>'ADMIN' and wait_seconds>3600";
// Grouping gives a row only for libraries that still have scratch volumes; a library with none is
// missing rather than shown as 0.
constexpr const char* kScratch =
    "select library_name,count(*) from libvolumes where status like 'Scratch%' group by library_name";
constexpr const char* kLibraries =
    "select library_name from libraries where library_type<>'FILE' and library_type<>'SHARED'";

// Each test gets its own directory and a newly generated server, so switches set in one test do
// not reach another.
class AttentionSwitches : public ::testing::Test {
 protected:
  AttentionSwitches() {
    GenOptions o;
    o.nodes = 20;
    o.name = "ATT1";
    o.level = "8.1.10";
    server = create_server((dir.path() / "ATT1.db").string(), o, kSwitchNow);
  }
  // Each call builds a new context but uses the same server object, so a command can meet
  // temporary tables left by the one before. That is what the switched-off checks rely on.
  CommandOutput run(const std::string& text) {
    CommandContext ctx;
    ctx.server = server.get();
    ctx.now = kSwitchNow;
    ctx.admin = "ADMIN";
    ctx.session = 4711;
    return execute_command(ctx, text);
  }
  // Gathers the rows of all table blocks and skips plain lines. A command that only prints
  // messages gives an empty list, and at(0) on it throws and fails the test.
  std::vector<std::vector<std::string>> rows(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    for (const auto& b : run(text).blocks)
      if (b.kind != OutputBlock::Kind::Lines) out.insert(out.end(), b.rows.begin(), b.rows.end());
    return out;
  }
  // Declared before the server so that it is destroyed after it: the database is closed before its
  // directory goes.
  qorv::testing::TempDir dir;
  std::unique_ptr<SimServer> server;
};

TEST_F(AttentionSwitches, EachSwitchShowsItsCondition) {
  // Off: nothing waits, drives and paths of the switches' kind are there.
  EXPECT_EQ(run("q req").rc, 11);
  EXPECT_TRUE(rows(kWaiting).empty());

  // All numeric switches are on together, which also checks that the two log switches keep each
  // other's change.
  server->set_meta("attention_db_pct", "97");
  server->set_meta("attention_log_pct", "96");
  server->set_meta("attention_archlog_free_mb", "1200");
  server->set_meta("attention_requests", "1");
  server->set_meta("attention_wait_minutes", "75");
  server->set_meta("attention_drives_offline", "1");
  server->set_meta("attention_paths_offline", "1");
  server->set_meta("attention_scratch", "1");
  EXPECT_EQ(rows("select pct_utilized from db").at(0).at(0), "97.0");
  const auto db6 = rows("select tot_file_system_mb,free_space_mb from db").at(0);
  const double total = std::stod(db6.at(0)), free = std::stod(db6.at(1));
  // Works the percentage back from the sizes: a total of 1000 with 30 free gives 970 / 10 = 97.
  // The tolerance allows for rounding in the stored sizes.
  EXPECT_NEAR((total - free) / (total / 100), 97, 0.5);
  EXPECT_EQ(rows("select pct_utilized from log").at(0).at(0), "96.0");
  const auto log6 = rows("select total_Space_mb,used_space_mb from log").at(0);
  // Whole-number arithmetic on both sides: a total of 102400 has 98304 used, and 98304 / 1024 =
  // 96.
  EXPECT_EQ(std::stoll(log6.at(1)) / (std::stoll(log6.at(0)) / 100), 96);
  EXPECT_EQ(rows("select archlog_free_fs_mb from log").at(0).at(0), "1200.0");
  const CommandOutput req = run("q req");
  EXPECT_EQ(req.rc, 0);
  EXPECT_EQ(req.blocks.at(0).lines.at(0), "ANR8352I Requests outstanding:");
  const auto waiting = rows(kWaiting);
  ASSERT_EQ(waiting.size(), 1u);
  // 75 minutes times 60.
  EXPECT_EQ(waiting[0][2], "4500");
  EXPECT_FALSE(rows("select library_name,drive_name from drives where online<>'YES'").empty());
  // Together with the line above, this shows that drives exist and that not one is still online.
  EXPECT_TRUE(rows("select library_name,drive_name from drives where online='YES'").empty());
  EXPECT_FALSE(rows("select source_name,destination_name from paths where online<>'YES'").empty());
  for (const auto& r : rows(kScratch)) EXPECT_EQ(r.at(1), "1") << r.at(0);

  // No scratch volume at all: the select finds nothing, the library list remains.
  server->set_meta("attention_scratch", "0");
  // Code 11 is the result of a select without rows.
  EXPECT_EQ(run(kScratch).rc, 11);
  EXPECT_FALSE(rows(kLibraries).empty());

  // Switched off again: the stored tables never changed.
  for (const std::string& k : attention_switch_keys()) server->set_meta(k, "");
  // This first command after clearing must drop the altered copies, or it would still read 97.0.
  EXPECT_NE(rows("select pct_utilized from db").at(0).at(0), "97.0");
  EXPECT_EQ(run("q req").rc, 11);
  EXPECT_FALSE(rows(kScratch).empty());
}

// The switch is set in lower case while the message names the word in upper case. The second
// select reads the same table without the word and must succeed.
TEST_F(AttentionSwitches, AFailingSelect) {
  server->set_meta("attention_fail_select", "archlog_free_fs_mb");
  const CommandOutput o = run("select archlog_free_fs_mb from log");
  EXPECT_EQ(o.rc, 3);
  EXPECT_EQ(o.blocks.at(0).lines.at(0), "ANR2939E The reference 'ARCHLOG_FREE_FS_MB' is an unknown SQL column name.");
  EXPECT_EQ(run("select pct_utilized from log").rc, 0);
}

}  // namespace
}  // namespace qorv::standin
