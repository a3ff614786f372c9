// The simulated console's own lines: every number the collector classifies is said on a day of
// activity, one emitted line reaches the log, the mount table answers "query mount", and the
// EBCDIC text of a z/OS relay.
#include "standin/console_lines.h"

#include <gtest/gtest.h>

#include <set>

#include "standin/generator.h"
#include "standin/server_commands.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

// Each server in these tests is created at this fixed noon in its own temporary directory. Tests
// that emit lines then work an hour later, at kT0 + 3600, and remove the generated lines that
// would mix with theirs before they run a command.
const SimSeconds kT0 = civil_to_seconds(2026, 12, 16, 12, 0, 0);

// Collects message lines only; the rows of table blocks don't show up here.
std::vector<std::string> lines_of(const CommandOutput& o) {
  std::vector<std::string> out;
  for (const auto& b : o.blocks) out.insert(out.end(), b.lines.begin(), b.lines.end());
  return out;
}

TEST(ConsoleLines, ADayOfActivitySaysEveryClassifiedNumber) {
  testing::TempDir dir;
  GenOptions o;
  o.nodes = 25;
  o.seed = 3;
  o.days = 3;
  auto s = create_server((dir / "A.db").string(), o, kT0);
  std::set<int> said;
  Statement st(s->db(), "SELECT DISTINCT msgno FROM actlog");
  while (st.step()) said.insert(static_cast<int>(st.integer(0)));
  // The log stores numbers as integers, so ANR0405I appears as 405 and ANR0102S as 102.
  // daily_console_lines has no line for 2578, 2579, 2507, 8337 or 985, so those must come from the
  // server's other activity.
  for (int n : {8300, 8301, 8302, 8303, 8304, 8305, 8944, 2578, 2579, 2580, 2507, 405,  407,  944,  2000, 2022,
                2034, 482,  568,  1695, 8345, 8337, 8493, 8468, 984,  985,  986,  987,  988,  8430, 1496, 9999, 102, 1025})
    EXPECT_TRUE(said.count(n)) << n;
  Statement ane(s->db(), "SELECT count(*) FROM actlog WHERE message LIKE 'ANE%Node: %'");
  // count(*) yields a row even when nothing matches, so the step needs no check.
  ane.step();
  EXPECT_GT(ane.integer(0), 0);
}

TEST(ConsoleLines, EmittedMountsMakeTheMountTable) {
  testing::TempDir dir;
  GenOptions o;
  o.nodes = 3;
  o.days = 1;
  auto s = create_server((dir / "A.db").string(), o, kT0);
  const SimSeconds now = kT0 + 3600;
  // The generated history may hold mounts of its own; without this delete, the first query could
  // find drives in use and not answer 11.
  s->exec("DELETE FROM actlog WHERE msgno IN (8337, 8493, 8468)");
  CommandContext ctx;
  ctx.server = s.get();
  ctx.now = now;
  CommandOutput none = cmd_query_mount(ctx);
  EXPECT_EQ(none.rc, 11);
  EXPECT_EQ(lines_of(none), (std::vector<std::string>{"ANR2034E QUERY MOUNT: No match found using this criteria."}));
  // All three lines carry the same stamp, equal to the query's time. That checks both that a line
  // stamped exactly `now` counts and that the order of writing decides between mount and dismount.
  emit_console_line(*s, now, "ANR8337I LTO volume VOL001 mounted in drive DRV1 (/dev/st0).");
  emit_console_line(*s, now, "ANR8337I LTO volume VOL002 mounted in drive DRV2 (/dev/st1).");
  emit_console_line(*s, now, "ANR8468I LTO volume VOL001 dismounted from drive DRV1 (/dev/st0) in library LIB1.");
  // The dismount cleared DRV1, so only VOL002 in DRV2 is left.
  CommandOutput one = cmd_query_mount(ctx);
  EXPECT_EQ(one.rc, 0);
  EXPECT_EQ(lines_of(one),
            (std::vector<std::string>{"ANR8330I LTO volume VOL002 is mounted R/W in drive DRV2 (/dev/st1), status: IN USE."}));
  // Reads the row back to check the number and severity that emit_console_line took from the text.
  Statement st(s->db(), "SELECT msgno, severity FROM actlog WHERE message LIKE 'ANR8337I LTO volume VOL002%'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.integer(0), 8337);
  EXPECT_EQ(st.text(1), "I");
}

TEST(ConsoleLines, AnEmittedClientMessageIsTheNodesLastHour) {
  testing::TempDir dir;
  GenOptions o;
  o.nodes = 3;
  o.days = 1;
  auto s = create_server((dir / "A.db").string(), o, kT0);
  const SimSeconds now = kT0 + 3600;
  // Clears the generated client messages so that the first query finds nothing and the later one
  // sees only the lines emitted here.
  s->exec("DELETE FROM actlog WHERE originator = 'CLIENT'");
  CommandContext ctx;
  ctx.server = s.get();
  ctx.now = now;
  CommandOutput none = execute_command(ctx, "q act or=cl node=LNX0001");
  EXPECT_EQ(none.rc, 11);
  EXPECT_EQ(lines_of(none), (std::vector<std::string>{"ANR2034E QUERY ACTLOG: No match found using this criteria."}));
  emit_console_line(*s, now - 7200, "ANE4952I (Session: 1, Node: LNX0001) too old", "LNX0001");
  emit_console_line(*s, now - 60, "ANE4005E (Session: 9, Node: LNX0001) Error processing '<script>'", "LNX0001");
  emit_console_line(*s, now - 30, "ANE4952I (Session: 9, Node: LNX0002) other node", "LNX0002");
  // Names LNX0001 in its text but is emitted without a node, so it is stored as a SERVER message.
  // It shows that the query goes by originator and not by the message text.
  emit_console_line(*s, now - 20, "ANR0406I Session 9 started for node LNX0001", "");
  // The node is in lower case here, yet has to match the lines stored under LNX0001.
  CommandOutput one = execute_command(ctx, "q act or=cl node=lnx0001");
  EXPECT_EQ(one.rc, 0);
  std::string all;
  // The message text is the second column; `at` throws if a row is shorter.
  for (const auto& b : one.blocks)
    for (const auto& row : b.rows) all += row.at(1) + "\n";
  EXPECT_NE(all.find("ANE4005E (Session: 9, Node: LNX0001) Error processing '<script>'"), std::string::npos) << all;
  EXPECT_EQ(all.find("too old"), std::string::npos);
  EXPECT_EQ(all.find("other node"), std::string::npos);
  EXPECT_EQ(all.find("ANR0406I"), std::string::npos);
}

TEST(ConsoleLines, EbcdicOfAZosConsole) {
  EXPECT_EQ(to_ebcdic500("ANR0406I a|~"), "\xC1\xD5\xD9\xF0\xF4\xF0\xF6\xC9\x40\x81\x6A\xA1");
  // A byte above 127 has no table entry and becomes 0x6F, the same byte the table gives for '?'.
  EXPECT_EQ(to_ebcdic500("\xE9"), "\x6F");
  EXPECT_EQ(line_msgno("ANR8302E I/O"), 8302);
  EXPECT_EQ(line_severity("ANR8302E I/O"), 'E');
  // Long enough to be examined, but position 3 holds 'l' and not a digit, so the result is 0.
  EXPECT_EQ(line_msgno("hello world"), 0);
}

}  // namespace
}  // namespace qorv::standin
