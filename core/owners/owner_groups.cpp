// Reading, converting and resolving owner groups; no select is built from the file.
#include "core/owners/owner_groups.h"

#include <algorithm>

#include "core/nodes/comma_text.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// The length test must come first: the sizes are unsigned, so a longer suffix would make the
// difference wrap and substr throw. For "db_prod" and "_PROD" the tail starts at 7 - 5 = 2 and
// "_prod" matches. An empty suffix matches every text.
bool ends_with_nocase(const std::string& text, const std::string& suffix) {
  if (suffix.size() > text.size()) return false;
  return platform::same_text(std::string_view(text).substr(text.size() - suffix.size()), suffix);
}

}  // namespace

std::vector<towner_group> parse_owner_lines(const std::vector<std::string>& lines, bool& converted) {
  converted = false;
  std::vector<towner_group> out;
  // Adding 5 on the left keeps the test right for files of fewer than five lines, where size() - 5
  // would wrap. With 7 lines the group at 0 is taken and the two lines left over are dropped.
  for (size_t i = 0; i + 5 <= lines.size(); i += 5) {
    towner_group g{lines[i], lines[i + 1], lines[i + 2], lines[i + 3], lines[i + 4]};
    if (g.kind.size() > 1) {
      g.kind = "0";
      converted = true;
    }
    if (g.options.size() == 3 || g.options.size() == 10) {
      // "101" becomes "1011" and "0110000000" becomes "0110": the fourth flag starts out equal to
      // the first.
      g.options = g.options.substr(0, 3) + g.options.substr(0, 1);
      converted = true;
    }
    out.push_back(std::move(g));
  }
  return out;
}

std::vector<std::string> owner_lines(const std::vector<towner_group>& groups) {
  std::vector<std::string> out;
  out.reserve(groups.size() * 5);
  for (const towner_group& g : groups) {
    out.push_back(g.kind);
    out.push_back(g.name);
    out.push_back(g.addresses);
    out.push_back(g.match);
    out.push_back(g.options);
  }
  return out;
}

std::vector<owner_entry> resolve_owner_groups(const std::vector<towner_group>& groups,
                                              const std::vector<owner_node>& nodes) {
  std::vector<owner_entry> out;
  for (size_t gi = 0; gi < groups.size(); ++gi) {
    const towner_group& g = groups[gi];
    const int group = static_cast<int>(gi);
    // This kind never looks at the node table, so its entries are complete even when the node
    // query failed; the owner list's build relies on that.
    if (g.kind == "0") {
      std::vector<std::string> names = parse_comma_text(g.match);
      names.erase(std::remove(names.begin(), names.end(), std::string()), names.end());
      // The tie-break on the exact text puts equal names side by side, which std::unique needs.
      // Names that differ only in case, such as "db01" and "DB01", stay as two entries.
      std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string ua = platform::upper1252(a), ub = platform::upper1252(b);
        return ua != ub ? ua < ub : a < b;
      });
      names.erase(std::unique(names.begin(), names.end()), names.end());
      for (std::string& n : names) out.push_back({std::move(n), group});
      continue;
    }
    for (const owner_node& n : nodes) {
      bool hit = false;
      // A name shorter than the value compares as unequal, and an empty value matches every node.
      if (g.kind == "1") hit = n.name.compare(0, g.match.size(), g.match) == 0;
      else if (g.kind == "2") hit = ends_with_nocase(n.name, g.match);
      else if (g.kind == "3") hit = n.domain == g.match;
      else if (g.kind == "4") hit = n.platform == g.match;
      if (hit) out.push_back({n.name, group});
    }
  }
  return out;
}

}  // namespace qorv::core
