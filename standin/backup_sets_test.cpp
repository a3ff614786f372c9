// Backup sets in a simulated server: the GENERATE BACKUPSET process on the clock, its start and
// end messages, the volume history row, the failure switch, and the tape counter verbs.
#include "standin/backup_sets.h"

#include <gtest/gtest.h>

#include "standin/generator.h"
#include "standin/sim_server.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

// Drives the backup set process and the media verbs of a simulated server through its command
// interface, on a clock that moves only when a test adds to ctx.now. The fixture creates a small
// server, sets the clock a minute past its creation time and picks a node. Tests send commands
// through run, or set switches directly with media_verb, and then read results back with queries.
// A command settles what has fallen due by ctx.now, so the clock must be moved before the query
// that looks for the effect.
const SimSeconds kBusetT0 = civil_to_seconds(2026, 12, 1, 6, 0, 0);

// ctx holds a plain pointer to the server owned by s, so the two must live and die together, as
// they do as members of one fixture.
class SimBackupSets : public ::testing::Test {
 protected:
  qorv::testing::TempDir dir;
  std::unique_ptr<SimServer> s;
  CommandContext ctx;
  std::string node;
  SimBackupSets() {
    GenOptions o;
    o.nodes = 3;
    o.days = 1;
    s = create_server((dir / "B.db").string(), o, kBusetT0);
    ctx.server = s.get();
    ctx.now = kBusetT0 + 60;
    // Sorting makes the choice of node repeatable. If the table were empty, node would stay empty,
    // which the first test asserts against.
    Statement st(s->db(), "SELECT node_name FROM nodes ORDER BY node_name");
    if (st.step()) node = st.text(0);
  }
  CommandOutput run(const std::string& cmd) { return execute_command(ctx, cmd); }
  // Gives the rows of the first block only, and an empty table when the answer has no block, so a
  // test can check size or emptiness without looking at blocks itself.
  std::vector<std::vector<std::string>> rows(const std::string& cmd) {
    CommandOutput o = run(cmd);
    return o.blocks.empty() ? std::vector<std::vector<std::string>>{} : o.blocks[0].rows;
  }
  // Puts message lines and table cells into one text, so a search finds a message whether the
  // server answered in lines or in rows. It also serves as the failure text of the assertions.
  std::string lines(const CommandOutput& o) {
    std::string out;
    for (const auto& b : o.blocks)
      for (const auto& l : b.lines) out += l + "\n";
    for (const auto& b : o.blocks)
      for (const auto& r : b.rows)
        for (const auto& c : r) out += c + "\t";
    return out;
  }
};

TEST_F(SimBackupSets, ProcessRunsOnTheClockAndEndsWithItsMessages) {
  ASSERT_FALSE(node.empty());
  CommandOutput o = run("gen backupset " + node + " 2026_12_1 dev=LTO desc='Backupset for " + node +
                        " Dec-2026' ret=365 toc=pref");
  ASSERT_EQ(o.rc, 0) << lines(o);
  EXPECT_NE(lines(o).find("ANR0984I Process 251 for GENERATE BACKUPSET started"), std::string::npos) << lines(o);
  // Ten of the default twenty minutes: the process is still listed, and at 120 files a minute it
  // shows 1200.
  ctx.now += 10 * 60;
  auto p = rows("select process_num,files_processed from processes where process='GENERATE BACKUPSET'");
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p[0][0], "251");
  EXPECT_EQ(p[0][1], "1200");  // 120 a minute
  EXPECT_NE(lines(run("q act begint=-00:15 msgno=984 s='GENERATE BACKUPSET'")).find("Process 251 for GENERATE"),
            std::string::npos);
  // Now 21 minutes after the start, one past the duration, so the next query finds the process
  // ended.
  ctx.now += 11 * 60;
  EXPECT_TRUE(rows("select process_num from processes where process='GENERATE BACKUPSET'").empty());
  const std::string end = lines(run("q act begint=-00:10 s='Process 251 for GENERATE BACKUPSET' msgno=987"));
  EXPECT_NE(end.find("completion state of SUCCESS"), std::string::npos) << end;
  auto vh = rows("select volume_name,devclass from volhistory where type='BACKUPSET' and volume_name like 'BS%'");
  ASSERT_EQ(vh.size(), 1u);
  // The volume name carries the process number, 251, in four digits.
  EXPECT_EQ(vh[0][0], "BS0251L7");
  EXPECT_EQ(vh[0][1], "LTO");
}

TEST_F(SimBackupSets, FailureSwitchAndUnknownNode) {
  // Both switches are set before the commands because they apply to the sets that run next.
  ASSERT_EQ(media_verb(*s, ctx.now, {"backupset", "fail", node}), "");
  ASSERT_EQ(media_verb(*s, ctx.now, {"backupset", "minutes", "5"}), "");
  ASSERT_EQ(run("gen backupset " + node + " P dev=LTO").rc, 0);
  ASSERT_EQ(run("gen backupset " + node + " P dev=LTO").rc, 0);  // numbers go on: 252
  // Six minutes pass the five set above, so both processes are over. The second one is checked,
  // which also proves that numbering went on from 251.
  ctx.now += 6 * 60;
  const std::string end = lines(run("q act begint=-00:10 s='Process 252 for GENERATE BACKUPSET' msgno=986"));
  EXPECT_NE(end.find("completion state of FAILURE"), std::string::npos) << end;
  EXPECT_TRUE(rows("select volume_name from volhistory where type='BACKUPSET' and volume_name like 'BS%'").empty());
  EXPECT_EQ(run("gen backupset NOSUCHNODE P dev=LTO").rc, 11);
  EXPECT_EQ(run("gen backupset " + node + " P").rc, 3);  // no device class
}

TEST_F(SimBackupSets, TapeCounterVerbs) {
  auto vols = rows("select volume_name from volumes");
  ASSERT_FALSE(vols.empty());
  const std::string v = vols[0][0];
  ASSERT_EQ(media_verb(*s, ctx.now, {"volume", v, "3", "2", "40"}), "");
  auto c = rows("select write_errors,read_errors,times_mounted from volumes where volume_name='" + v + "'");
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], (std::vector<std::string>{"3", "2", "40"}));
  const std::string day_mounts = "select start_time from summary where activity='TAPE MOUNT' and "
                                 "start_time>(current_timestamp-1 day) and volume_name='" + v + "'";
  // The generated history may already hold mounts of this volume, so the test compares with a
  // count taken beforehand instead of a fixed number.
  const size_t before = rows(day_mounts).size();
  ASSERT_EQ(media_verb(*s, ctx.now, {"mount", v, "2"}), "");
  EXPECT_EQ(rows(day_mounts).size(), before + 2);
  // An unknown volume and a count that is not a number must each give an error text.
  EXPECT_NE(media_verb(*s, ctx.now, {"volume", "NOSUCHVOL", "1", "1", "1"}), "");
  EXPECT_NE(media_verb(*s, ctx.now, {"volume", v, "x", "1", "1"}), "");
}

}  // namespace
}  // namespace qorv::standin
