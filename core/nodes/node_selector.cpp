// Node selectors: the match rules and the selects, one table entry per kind, so that a reader
// sees in one place which select each kind runs.
#include "core/nodes/node_selector.h"

#include "core/base/row_text.h"
#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/nodes/comma_text.h"
#include "core/text/grid_pool.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

constexpr const char* kTag = "111";

// One select per kind: the text before the quoted match text and the text after it; no match
// text at all when `quoted` is false.
struct SelectForm {
  // The key of the table: select_for takes the first entry with the selector's kind, so a kind
  // should stand only once in each table.
  char kind;
  const char* before;
  const char* after;
  // True puts the match text in as a complete literal. False puts in the bare text, quotes
  // doubled, because before and after already hold the quotes of the LIKE; only kSelAll leaves the
  // text out.
  bool quoted;
};

// kSelNamed has no entry, as getnodelist takes those names from the selector itself. There is no
// "order by", so the rows come in whatever order the server gives them.
constexpr SelectForm kNodeSelects[] = {
    {kSelAll, "select node_name,domain_name from nodes", "", false},
    {kSelCollocGroup, "select node_name,domain_name from nodes where collocgroup_name=", "", true},
    {kSelDomain, "select node_name,domain_name from nodes where domain_name=", "", true},
    {kSelBeginsWith, "select node_name,domain_name from nodes where node_name like '", "%'", false},
    {kSelEndsWith, "select node_name,domain_name from nodes where node_name like '%", "'", false},
    {kSelPlatform, "select node_name,domain_name from nodes where platform_name=", "", true},
};

// Every entry sorts by node name first. nodeselect_to_filespacelist relies on it to find where a
// node's rows begin, so a new entry needs the same order.
constexpr SelectForm kFilespaceSelects[] = {
    {kSelAll, "select node_name,filespace_name from filespaces order by node_name,filespace_name", "", false},
    {kSelCollocGroup,
     "select n.node_name,f.filespace_name from nodes n,filespaces f where n.node_name=f.node_name and "
     "n.collocgroup_name=",
     " order by n.node_name,filespace_name", true},
    {kSelDomain,
     "select n.node_name,f.filespace_name from nodes n,filespaces f where n.node_name=f.node_name and "
     "n.domain_name=",
     " order by n.node_name,filespace_name", true},
    {kSelPlatform,
     "select n.node_name,f.filespace_name from nodes n,filespaces f where n.node_name=f.node_name and "
     "n.platform_name=",
     " order by n.node_name,filespace_name", true},
    {kSelBeginsWith, "select node_name,filespace_name from filespaces where node_name like '",
     "%' order by node_name,filespace_name", false},
    {kSelEndsWith, "select node_name,filespace_name from filespaces where node_name like '%",
     "' order by node_name,filespace_name", false},
};

// The match text inside a LIKE literal: quotes doubled, the quotes themselves in the form.
std::string doubled(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (char c : text) {
    // O'B becomes O''B, which SQL reads as one quote inside the literal and not as its end.
    if (c == '\'') s += '\'';
    s += c;
  }
  return s;
}

// Each item is a literal of its own, so a comma inside a name can't split it: A and O'B give
// ('A','O''B').
std::string in_list(const std::vector<std::string>& items) {
  std::string s = "(";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) s += ',';
    s += sql_literal(items[i]);
  }
  s += ')';
  return s;
}

// Taking the array by reference lets N follow from the table, so one function serves both. A kind
// without an entry gives nullopt, and the callers then run no query.
template <size_t N>
std::optional<std::string> select_for(const SelectForm (&forms)[N], const NodeSelector& sel) {
  for (const SelectForm& f : forms) {
    if (f.kind != sel.kind) continue;
    std::string sql = f.before;
    // With the match text O'B, a domain select ends in domain_name='O''B' and a begins-with select
    // in like 'O''B%'.
    if (f.kind != kSelAll) sql += f.quoted ? sql_literal(sel.match) : doubled(sel.match);
    sql += f.after;
    return sql;
  }
  return std::nullopt;
}

}  // namespace

NodeSelector parse_node_selector(std::string_view selector) {
  NodeSelector sel;
  std::vector<std::string> items = parse_comma_text(selector);
  // Leaves the default selector, and keeps begin() + 1 below from stepping past the end of an
  // empty list.
  if (items.empty()) return sel;
  // Only the first character of the first item decides the kind; further characters of it are
  // ignored.
  if (!items[0].empty()) sel.kind = items[0][0];
  sel.items.assign(items.begin() + 1, items.end());
  // The kinds with a single text use match, kSelNamed uses all the items; both come from the same
  // place, so match is also the first name.
  if (!sel.items.empty()) sel.match = sel.items[0];
  return sel;
}

bool nodeselected(std::string_view name, std::string_view selector) {
  const NodeSelector sel = parse_node_selector(selector);
  // Only the name is upper-cased. The selector's texts are compared as given, so they must already
  // be in upper case to fit.
  const std::string up = platform::upper1252(name);
  const std::string_view n(up);
  switch (sel.kind) {
    case kSelAll:
      return true;
    case kSelBeginsWith:
      // substr stops at the end of a short name: "AB" against "ABC" compares "AB" and fails. An
      // empty match text fits every name.
      return n.substr(0, sel.match.size()) == sel.match;
    case kSelEndsWith:
      // The length is checked first, because the unsigned subtraction would wrap for a shorter
      // name and substr would throw.
      return n.size() >= sel.match.size() && n.substr(n.size() - sel.match.size()) == sel.match;
    case kSelNamed:
      for (const std::string& item : sel.items)
        if (n == item) return true;
      return false;
    default:
      // Domain, platform and collocation group end here too: the name alone can't tell whether a
      // node belongs to one.
      return false;
  }
}

std::string sql_literal(std::string_view text) { return "'" + doubled(text) + "'"; }

std::string selector_inlist(std::string_view selector) { return in_list(parse_node_selector(selector).items); }

std::optional<std::string> nodelist_select(const NodeSelector& sel) { return select_for(kNodeSelects, sel); }

std::optional<std::string> filespacelist_select(const NodeSelector& sel) {
  // Handled apart from the table, whose entries have room for one match text and not for a list.
  if (sel.kind == kSelNamed) {
    return "select n.node_name,f.filespace_name from nodes n,filespaces f where n.node_name=f.node_name and "
           "n.node_name in " +
           in_list(sel.items) + " order by n.node_name,filespace_name";
  }
  return select_for(kFilespaceSelects, sel);
}

void getnodelist(int serv, std::string_view selector, std::vector<std::string>& list, bool withdomain) {
  const NodeSelector sel = parse_node_selector(selector);
  // The names are already in the selector, so no query goes to the server.
  if (sel.kind == kSelNamed) {
    list = sel.items;
    return;
  }
  const auto sql = nodelist_select(sel);
  if (!sql) return;
  PooledGrid grid = getgrid();
  const int rows = localquery(kTag, serv, *sql, *grid);
  for (int r = 0; r < rows; ++r) {
    if (withdomain) {
      // Cells are addressed by column, then row. Column 1 is the domain name, which every select
      // in kNodeSelects gives second.
      list.push_back(grid->cell(0, r) + delimit + grid->cell(1, r));
    } else {
      list.push_back(grid->cell(0, r));
    }
  }
}

void nodeselect_to_filespacelist(int serv, std::string_view selector, std::vector<MarkedName>& list) {
  trace("104 Entering nodeselect_to_filespacelist");
  const auto sql = filespacelist_select(parse_node_selector(selector));
  if (sql) {
    PooledGrid grid = getgrid();
    const int rows = localquery(kTag, serv, *sql, *grid);
    for (int r = 0; r < rows; ++r) {
      const std::string& node = grid->cell(0, r);
      // A node's own entry goes in once, before its first filespace. Rows (A,/home), (A,/var),
      // (B,/opt) give A, A#/home, A#/var, B, B#/opt. The test for r == 0 comes first so that row
      // -1 is never read.
      if (r == 0 || node != grid->cell(0, r - 1)) list.push_back({node, kMarkNode});
      list.push_back({node + "#" + grid->cell(1, r), kMarkFilespace});
    }
  }
  trace("104 Leaving nodeselect_to_filespacelist");
}

}  // namespace qorv::core
