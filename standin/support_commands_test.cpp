// The support-data commands of a simulated server: what each answers and with which code.
#include "standin/support_commands.h"

#include <gtest/gtest.h>

namespace qorv::standin {
namespace {

// Feeds a table of command lines through parse_command and support_command and compares whether
// each was taken, its code and its first line. The rows mix full and shortened words, absent or
// wrong operands and commands that must be turned down. Every case gets its own context and
// output, so no result carries over to the next.
TEST(SupportCommands, EachCommandOfTheCollectionAnswers) {
  struct Case {
    const char* cmd;
    bool served;
    int rc;
    const char* first;  // the first message line, "" for a table
  };
  const Case cases[] = {
      {"inst begin", true, 0, "ANR2017I Instrumentation started on server SERVER1."},
      {"INSTRUMENTATION END", true, 0, "Instrumentation report of server SERVER1"},
      {"inst", true, 3, "ANR2004E INSTRUMENTATION: Missing BEGIN or END."},
      {"inst sideways", true, 3, "ANR2000E Unknown command - INSTRUMENTATION SIDEWAYS."},
      {"SHOW LOCKS", true, 0, "LOCKS diagnostics of server SERVER1:"},
      {"Q PROCESS", true, 11, "ANR0944E QUERY PROCESS: No active processes found."},
      {"Q OPTION", true, 0, ""},
      {"Q SESSION F=D", true, 0, ""},
      {"Q DB F=D", true, 0, ""},
      {"Q DBVOLUME * F=D", true, 0, ""},
      {"Q LOG F=D", true, 0, ""},
      {"Q LOGVOLUME * F=D", true, 0, ""},
      {"Q STGPOOL * F=D", true, 0, ""},
      {"Q DEVCLASS * F=D", true, 0, ""},
      // Left to the other command files.
      {"Q STATUS", false, 0, ""},
      {"Q MOUNT", false, 0, ""},
      {"SHOW", false, 0, ""},
      {"select * from summary", false, 0, ""},
  };
  for (const auto& c : cases) {
    CommandContext ctx;
    CommandOutput out;
    ASSERT_EQ(support_command(ctx, parse_command(c.cmd), out), c.served) << c.cmd;
    // For a command that is turned down, rc and first are fillers and go unchecked.
    if (!c.served) continue;
    EXPECT_EQ(out.rc, c.rc) << c.cmd;
    // Fatal on purpose: the checks below read blocks[0].
    ASSERT_FALSE(out.blocks.empty()) << c.cmd;
    if (*c.first)
      EXPECT_EQ(out.blocks[0].lines.at(0), c.first) << c.cmd;
    else
      EXPECT_FALSE(out.blocks[0].rows.empty()) << c.cmd;
  }
}

}  // namespace
}  // namespace qorv::standin
