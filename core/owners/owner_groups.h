// The owner groups of one server as "owners.txt" holds them (five lines a group), and their
// resolution against the server's node table into the node-to-group list.
#pragma once
#include <string>
#include <vector>

namespace qorv::core {

constexpr const char* kOwnersFile = "owners.txt";

// One group: its match kind ("0" node list, "1" node-name prefix, "2" suffix, "3" policy
// domain, "4" platform; another kind matches nothing) and the four lines that follow it.
struct towner_group {
  std::string kind;
  std::string name;       // line 2
  std::string addresses;  // line 3, comma text
  std::string match;      // line 4: node names as comma text (kind "0") or the value matched
  std::string options;    // line 5: flags "0"/"1"; 1 and 4 failed-schedule mails, 2 successful
                          // ones, 3 the daily sub-report
  bool operator==(const towner_group&) const = default;
};

// The groups of the file's lines, complete groups only. Older forms are converted and
// `converted` set: a kind line longer than one character becomes "0"; an option line of
// exactly 3 or 10 characters becomes its first three followed by its first.
std::vector<towner_group> parse_owner_lines(const std::vector<std::string>& lines, bool& converted);
// Five lines a group, in order.
std::vector<std::string> owner_lines(const std::vector<towner_group>& groups);

// One row of "select node_name,domain_name,platform_name from nodes".
struct owner_node {
  std::string name, domain, platform;
};
// One (node, group) pair of the node-to-group list; group indexes the groups in file order.
struct owner_entry {
  std::string node;
  int group = 0;
  bool operator==(const owner_entry&) const = default;
};

// The node-to-group list, group by group in order: kind "0" each distinct name of its list
// (sorted; the nodes need not exist), "1" each node whose name begins with the value (case
// counts), "2" each node whose name ends with it (case ignored), "3" each node of that domain,
// "4" each node of that platform.
std::vector<owner_entry> resolve_owner_groups(const std::vector<towner_group>& groups,
                                              const std::vector<owner_node>& nodes);

}  // namespace qorv::core
