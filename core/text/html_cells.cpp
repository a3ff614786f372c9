// Table cell openers of the HTML reports: a class of its own for row -1, else the two
// alternating row classes.
#include "core/text/html_cells.h"

namespace qorv::core {

std::string tdclass(std::string_view cls, int row) {
  if (row == -1) return "<td class=tab" + std::string(cls) + ">";
  return row % 2 != 0 ? "<td class=tabeven>" : "<td class=tabodd>";
}

std::string nexttd(std::string_view cls, int row) { return "</td>" + tdclass(cls, row); }

}  // namespace qorv::core
