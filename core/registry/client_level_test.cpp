// Client levels: the traced number, the part-by-part comparison and the option file it picks.
#include "core/registry/client_level.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

TEST(ClientLevelTest, TableOfLevels) {
  struct Case {
    const char* ptflevel;
    int32_t versint;    // the traced number
    bool own_optfile;   // "qorvane.opt" with -optfile
    int level;          // for the command channel
  };
  const Case cases[] = {
      {"7.1.8.0", 7180, true, 7180},
      {"7.1.9.2", 7192, true, 7192},
      {"8.1.2.0", 8120, false, 8120},
      {"8.1.2", 812, false, 8120},
      {"8.1.2.1", 8121, true, 8121},
      {"8.1.4.0", 8140, true, 8140},
      {"8.1.10.0", 81100, true, 8190},
      {"8.1.0.0", 8100, false, 8100},
      {"7.1.7.300", 717300, false, 7179},  // a longer last group is still older than 8.1.2
      {"6.3.5.100", 635100, false, 6359},
      {"7.1.10.0", 71100, true, 7190},
      {"9", 9, true, 9000},
      {"", 0, false, 0},
      {"0", 0, false, 0},
      {"8.1.x", 0, false, 0},
      {"8..1", 0, false, 0},
      {"8.1.2.0.1", 0, false, 0},
      {"999999999.999999999.9.9", 2147483647, true, 2000000999},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dsmadmcversint_of(c.ptflevel), c.versint) << c.ptflevel;
    EXPECT_EQ(level_uses_own_optfile(c.ptflevel), c.own_optfile) << c.ptflevel;
    EXPECT_EQ(client_level_number(c.ptflevel), c.level) << c.ptflevel;
  }
}

TEST(ClientLevelTest, ComparesGroupByGroup) {
  auto lv = [](const char* t) { return *parse_client_level(t); };
  EXPECT_LT(compare_levels(lv("7.1.7.300"), lv("8.1.2")), 0);
  EXPECT_GT(compare_levels(lv("8.1.10.0"), lv("8.1.9.9")), 0);
  EXPECT_EQ(compare_levels(lv("8.1"), lv("8.1.0.0")), 0);
  EXPECT_FALSE(parse_client_level("1234567890"));  // more than nine digits in a group
}

}  // namespace
}  // namespace qorv::core
