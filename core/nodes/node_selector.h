// Node selectors: which backup-client nodes a report or check covers (a comma text of kind, match
// text and node names), matched against a name or turned into the TSM selects that list them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// The kinds: the first character of the selector's first item.
constexpr char kSelAll = 'A';          // all nodes
constexpr char kSelCollocGroup = 'C';  // nodes of the collocation group named by the match text
constexpr char kSelDomain = 'D';       // nodes of the policy domain named by the match text
constexpr char kSelBeginsWith = 'E';   // names that begin with the match text
constexpr char kSelEndsWith = 'O';     // names that end with the match text
constexpr char kSelPlatform = 'P';     // nodes of the platform named by the match text
constexpr char kSelNamed = 'S';        // the nodes named in the items after the first

struct NodeSelector {
  char kind = '\0';                // '\0' for an empty selector
  std::string match;               // the second item, empty when there is none
  std::vector<std::string> items;  // every item after the first
};

NodeSelector parse_node_selector(std::string_view selector);

// True when the name (upper-cased) is selected; the match texts are compared as they stand (TSM
// node names are upper case). Kinds C, D and P need the server and give false, as do unknown kinds.
bool nodeselected(std::string_view name, std::string_view selector);

// A text as an SQL literal: in single quotes, each single quote in it doubled.
std::string sql_literal(std::string_view text);

// "(" and the items after the first as literals, joined by commas, then ")": S,NODE1,NODE2 gives
// ('NODE1','NODE2'). A selector without such items gives "()".
std::string selector_inlist(std::string_view selector);

// The select of getnodelist for a selector (node name, domain name); nullopt for kind S, which
// needs none, and for kinds without a select.
std::optional<std::string> nodelist_select(const NodeSelector& sel);
// The select of nodeselect_to_filespacelist (node name, file space name); nullopt for other kinds.
std::optional<std::string> filespacelist_select(const NodeSelector& sel);

// Adds the selected nodes of server serv to list: for kind S the list becomes the selector's
// items after the first; for the others each row of the select adds the node name, or with
// withdomain the node name, #7 and the domain name. A failed select adds nothing.
void getnodelist(int serv, std::string_view selector, std::vector<std::string>& list, bool withdomain);

// One entry of a file space list with its marker.
constexpr int kMarkNode = 1;       // text: the node name
constexpr int kMarkFilespace = 2;  // text: node, "#", file space
struct MarkedName {
  std::string text;
  int marker = 0;
  bool operator==(const MarkedName&) const = default;
};

// Adds, for the selected nodes of server serv in node and file-space order, each node once
// (kMarkNode) followed by its file spaces (kMarkFilespace). Nodes without file spaces do not
// appear; a failed select or a kind without a select adds nothing.
void nodeselect_to_filespacelist(int serv, std::string_view selector, std::vector<MarkedName>& list);

}  // namespace qorv::core
