// The connection attempt's rules: the outcome of each result code, the select's quoting, the
// answers read from the probe output, the level and clock-offset rules.
#include "console/console_probe.h"

#include <gtest/gtest.h>

namespace qorv::console {
namespace {

// Checks the probe rules by calling them directly with literal values, so no channel, server or
// clock is involved. One test runs a table of result codes through the outcome rule, and the other
// takes the select text, the answer parsing, the level arithmetic and the clock offset in turn.
// Neither test leaves any state behind.
TEST(ConsoleProbe, OutcomeOfTheResultCode) {
  struct Case {
    int rc;
    bool connects, badlogon, temp;
  };
  // 9997 takes the default branch and still expects badlogon, so the row holds only while
  // core::kRcPasswordExpired has that value.
  const Case cases[] = {
      {0, true, false, false},    {52, false, true, false},    {53, false, true, true},
      {137, false, true, true},   {9997, false, true, true},   {206, false, false, true},
      {9999, false, false, true}, {9998, false, false, true},  {11, false, false, true},
  };
  for (const Case& c : cases) {
    // Puts the code into any failure message, as the expectations read the same for every row.
    SCOPED_TRACE(c.rc);
    const ProbeOutcome o = probe_outcome(c.rc);
    EXPECT_EQ(o.connects, c.connects);
    EXPECT_EQ(o.badlogon, c.badlogon);
    EXPECT_EQ(o.temp, c.temp);
  }
}

TEST(ConsoleProbe, AnswersLevelsAndOffsets) {
  EXPECT_EQ(system_priv_select("admin"), "select system_priv from admins where admin_name='ADMIN'");
  EXPECT_EQ(system_priv_select("o'neil"), "select system_priv from admins where admin_name='O''NEIL'");

  // Later rows are ignored, and both separators are cut off.
  EXPECT_EQ(first_cell({"Yes\x07\x06", "No\x07"}), "Yes");
  EXPECT_EQ(first_cell({}), "");
  EXPECT_TRUE(wants_console_event("Yes"));
  EXPECT_TRUE(wants_console_event("System"));
  EXPECT_FALSE(wants_console_event("No"));
  EXPECT_FALSE(wants_console_event("n"));
  EXPECT_FALSE(wants_console_event(""));

  EXPECT_TRUE(authentication_on({"On\x07"}));
  EXPECT_FALSE(authentication_on({"Off\x07"}));
  EXPECT_FALSE(authentication_on({"oFF\x07"}));
  EXPECT_TRUE(authentication_on({}));
  // One character is too short to hold the deciding second one, so the answer counts as on.
  EXPECT_TRUE(authentication_on({"O"}));

  EXPECT_EQ(server_level("7", "1", "7"), 717);
  EXPECT_EQ(server_level("8", "1", "12"), 822);
  // The blanks are trimmed and "x" counts as 0: 800 + 0 + 10 = 810.
  EXPECT_EQ(server_level(" 8 ", "x", "10"), 810);
  EXPECT_EQ(server_level("", "", ""), 0);
  EXPECT_TRUE(store_level(717, 600, "Linux"));
  EXPECT_FALSE(store_level(717, 717, "Linux"));
  EXPECT_FALSE(store_level(530, 600, "Linux"));
  EXPECT_FALSE(store_level(999, 600, "Linux"));
  EXPECT_TRUE(store_level(530, 600, ""));  // an empty platform takes even such a level
  EXPECT_TRUE(store_level(1000, 600, ""));

  EXPECT_DOUBLE_EQ(clock_offset(46372.5, 46372.25), 0.25);
  // The sign is kept: here the collector is three quarters of a day behind the server.
  EXPECT_DOUBLE_EQ(clock_offset(46372.25, 46373.0), -0.75);
  EXPECT_DOUBLE_EQ(clock_offset(46372.25, 46371.0), 0.0);  // more than a day: 0
  EXPECT_DOUBLE_EQ(clock_offset(46372.25, 0), 0.0);        // an unreadable server time
}

}  // namespace
}  // namespace qorv::console
