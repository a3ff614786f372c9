// Owner groups: reading "owners.txt" with its older forms, and matching groups to nodes.
#include "core/owners/owner_groups.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

TEST(OwnerGroups, CompleteGroupsAndOlderForms) {
  // Starts as true to show that the function clears the flag itself when nothing is converted.
  bool converted = true;
  auto g = parse_owner_lines({"0", "Finance", "a@x.com", "N1,N2", "1011", "3", "Ops"}, converted);
  EXPECT_FALSE(converted);
  ASSERT_EQ(g.size(), 1u);  // the incomplete last group is dropped
  EXPECT_EQ(g[0], (towner_group{"0", "Finance", "a@x.com", "N1,N2", "1011"}));

  struct Case {
    std::string kind, options, want_kind, want_options;
    bool converted;
  };
  // Each row changes the kind, the options or neither. "01" is longer than one character and so
  // becomes "0", not "1". Option lines of 2 or 5 characters and an empty kind pass through
  // untouched, because only lengths 3 and 10 mark an older form.
  for (const Case& c : {Case{"01", "1011", "0", "1011", true}, Case{"2", "101", "2", "1011", true},
                        Case{"2", "0110000000", "2", "0110", true}, Case{"3", "11", "3", "11", false},
                        Case{"", "10110", "", "10110", false}}) {
    g = parse_owner_lines({c.kind, "G", "m@x", "V", c.options}, converted);
    ASSERT_EQ(g.size(), 1u);
    EXPECT_EQ(g[0].kind, c.want_kind) << c.kind;
    EXPECT_EQ(g[0].options, c.want_options) << c.options;
    EXPECT_EQ(converted, c.converted) << c.kind << " " << c.options;
  }
  EXPECT_EQ(owner_lines({{"1", "G", "m@x", "DB", "1000"}}), (std::vector<std::string>{"1", "G", "m@x", "DB", "1000"}));
}

// The node names mix upper and lower case on purpose: the prefix kind tells "db01" from "DB02",
// while the suffix "_PROD" finds "db_prod" too. Domain and platform are compared exactly, so
// "linux" finds nothing. In the list kind, Ghost is kept though no such node exists.
TEST(OwnerGroups, MatchKinds) {
  const std::vector<owner_node> nodes = {{"db01", "DATABASES", "Linux"},
                                         {"DB02", "DATABASES", "WinNT"},
                                         {"db_prod", "UNIX", "AIX"},
                                         {"WEB_PROD", "WEB", "Linux"}};
  struct Case {
    towner_group group;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"0", "list", "", "ZZ, db01,\"A B\",db01,,Ghost", ""}, {"A B", "db01", "Ghost", "ZZ"}},  // sorted, distinct
      {{"1", "prefix", "", "DB", ""}, {"DB02"}},  // case counts: db01 is not matched
      {{"2", "suffix", "", "_PROD", ""}, {"db_prod", "WEB_PROD"}},  // case ignored
      {{"3", "domain", "", "DATABASES", ""}, {"db01", "DB02"}},
      {{"4", "platform", "", "Linux", ""}, {"db01", "WEB_PROD"}},
      {{"4", "platform", "", "linux", ""}, {}},
      {{"7", "other", "", "db01", ""}, {}},
  };
  // Each group is resolved alone, so its index must be 0.
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const owner_entry& e : resolve_owner_groups({c.group}, nodes)) {
      EXPECT_EQ(e.group, 0);
      got.push_back(e.node);
    }
    EXPECT_EQ(got, c.want) << c.group.name;
  }
  // A node in several groups is listed once per group, group by group.
  auto both = resolve_owner_groups({{"3", "a", "", "UNIX", ""}, {"2", "b", "", "prod", ""}}, nodes);
  // The pairs follow the order of the groups, not of the nodes, so db_prod comes up again under
  // group 1.
  EXPECT_EQ(both, (std::vector<owner_entry>{{"db_prod", 0}, {"db_prod", 1}, {"WEB_PROD", 1}}));
}

}  // namespace
}  // namespace qorv::core
