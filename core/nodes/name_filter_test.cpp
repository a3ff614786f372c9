// Tests of the name filter: the three pattern forms, the case of ASCII and Windows-1252 letters,
// and names with odd characters.
#include "core/nodes/name_filter.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

TEST(NameFilter, PatternForms) {
  struct Case {
    const char* name;
    const char* pattern;
    bool match;
  };
  const Case cases[] = {
      {"prod_srv", "*SRV", true},  // ends with, case ignored
      {"SRV1", "*SRV", false},
      {"DB01", "db*", true},  // begins with
      {"XDB01", "db*", false},
      {"NODE1", "node1", true},  // the whole name
      {"NODE10", "NODE1", false},
      {"NODE1", "NODE10", false},
      {"ab_anything", "ab*cd", false},  // a "*" inside: the whole name, not the text before it
      {"ABXCD", "ab*cd", false},
      {"AB*CD", "ab*cd", true},
      {"xcd", "ab*cd", false},
      {"anything", "*", true},
      {"", "*", true},
      {"", "", true},
      {"NODE", "", false},
      {"A*B", "*a*b", false},  // two "*": the whole name too
      {"*A*B", "*a*b", true},
      {"AXB", "*a*b", false},
      {"AB", "ab**", false},
      {"\xe4rger-01", "\xc4RGER*", true},  // Windows-1252 letters fold too
      {"O'BRIEN", "o'b*", true},
      {"MY NODE", "my node", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matchespattern(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
}

TEST(NameFilter, AnyPatternOfTheList) {
  const std::vector<std::string> patterns{"*SRV", "db*"};
  EXPECT_TRUE(matchesfilter("prod_srv", patterns));
  EXPECT_TRUE(matchesfilter("DB01", patterns));
  EXPECT_FALSE(matchesfilter("SRV1", patterns));
  EXPECT_FALSE(matchesfilter("NODE1", {}));
}

}  // namespace
}  // namespace qorv::core
