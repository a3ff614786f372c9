/*
 * Turns the rows of one query into the lines of a report section. The query fills the shared
 * c.querygrid, a callback makes each grid row into cells and a node, and addline files the result
 * under the section number. table_section is the shorter way in, for sections that stay in the
 * full report and skip no row. The callback reads the live grid, so it must not run another query
 * into it.
 */
#include "reporting/section_table.h"

#include "core/mail/html_head.h"
#include "reporting/report_blocks.h"
#include "reporting/report_routing.h"

namespace qorv::reporting {

SelectContext select_context(const RepContext& c) {
  SelectContext x;
  x.level = c.snap.server.tsmvers;
  x.zos = c.snap.server.os390 != 0;
  x.settings = &c.snap.settings;
  return x;
}

int write_table_section(RepContext& c, const TableSection& t, const std::string& query,
                        const std::function<std::optional<SectionRow>(const core::WorkTable& g, int r)>& row) {
  if (query.empty()) return 0;
  core::WorkTable& g = *c.querygrid;
  const int n = c.query(c.servslot, query, g);
  // A refusal for missing devices arrives as an ordinary row, so the count alone does not show it.
  // Returning here keeps its text out of the table.
  if (n <= 0 || (t.devices && unsupported_answer(g, n))) return 0;
  addline(c, t.section, sectionheader(c, t.title), t.routed ? kSubTitle : kFullOnly);
  if (!t.columns.empty()) addline(c, t.section, column_titles(t.columns), t.routed ? kAllSubs : kFullOnly);
  for (int r = 0; r < n; ++r) {
    std::optional<SectionRow> one = row(g, r);
    if (!one) continue;
    const int mode = t.routed ? kSubRow : kFullOnly;
    addline(c, t.section, data_row(one->cells, r), mode, one->node);
    if (t.note_span > 0) addnotes(c, t.section, one->node, r, t.note_span, mode);
  }
  addline(c, t.section, kSectionClose, t.routed ? kSubClose : kFullOnly);
  // Skipped rows count too: 5 rows with 2 skipped give 5, and the title and closing line are
  // written even when all are skipped.
  return n;
}

RowCells plain_cells(int n) {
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
  TableSection t;
  t.section = section;
  t.title = title;
  t.columns = titles;
  t.devices = devices;
  write_table_section(c, t, select, [&](const core::WorkTable& g, int r) {
    return std::optional<SectionRow>(SectionRow{cells(g, r), {}});
  });
}

}  // namespace qorv::reporting
