#include "reporting/section_table.h"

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
  if (n <= 0) return 0;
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
  return n;
}

}  // namespace qorv::reporting
