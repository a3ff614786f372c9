/*
 * Turns the result of one select into report lines: the query fills the context's querygrid, a
 * RowCells function makes the cells of each row from it, and addline takes the heading, titles,
 * rows and closing in that order.
 */
#include "reporting/table_section.h"

#include "core/mail/html_head.h"
#include "reporting/report_blocks.h"
#include "reporting/report_routing.h"

namespace qorv::reporting {

RowCells plain_cells(int n) {
  // n is captured by value, since the returned function is called after plain_cells has ended.
  return [n](const core::WorkTable& g, int r) {
    std::vector<std::string> cells;
    cells.reserve(static_cast<size_t>(n));
    for (int col = 0; col < n; ++col) cells.push_back(core::html_escape(g.cell(col, r)));
    return cells;
  };
}

bool unsupported_answer(const core::WorkTable& g, int rows) {
  return rows > 0 && g.cell(0, 0).find("ANR2939E") != std::string::npos;
}

void table_section(RepContext& c, int section, const std::string& select, const std::string& title,
                   const std::vector<std::string>& titles, const RowCells& cells, bool devices) {
  core::WorkTable& g = *c.querygrid;
  const int n = c.query(c.servslot, select, g);
  // Leaves before the heading, so an empty result adds no lines at all.
  if (n <= 0 || (devices && unsupported_answer(g, n))) return;
  addline(c, section, sectionheader(c, title), kFullOnly);
  if (!titles.empty()) addline(c, section, column_titles(titles), kFullOnly);
  for (int r = 0; r < n; ++r) addline(c, section, data_row(cells(g, r), r), kFullOnly);
  addline(c, section, kSectionClose, kFullOnly);
}

}  // namespace qorv::reporting
