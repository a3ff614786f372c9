// What the table sections of the daily report share: the select context of the run's server and
// the shape of a section that lists the rows of one query.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/text/grid_pool.h"
#include "reporting/report_context.h"
#include "reporting/select_context.h"

namespace qorv::reporting {

SelectContext select_context(const RepContext& c);

// One data row of a table section: its cells (already HTML: escaped data or own markup) and the
// node that routes it to the owner groups' sub-reports.
struct SectionRow {
  std::vector<std::string> cells;
  std::string node;
};

struct TableSection {
  int section = 0;
  std::string title;
  std::vector<std::string> columns;  // none: no column titles line
  bool routed = false;               // sub-reports by the rows' nodes, else the full report only
  int note_span = 0;                 // note rows after each data row (0: none)
};

// Runs the query; when it gives rows, writes the title, the column titles, each row that row()
// gives (nullopt skips it; row r keeps its parity) with its notes, and the closing line. An
// empty query writes nothing. The number of rows the query gave.
int write_table_section(RepContext& c, const TableSection& t, const std::string& query,
                        const std::function<std::optional<SectionRow>(const core::WorkTable& g, int r)>& row);

}  // namespace qorv::reporting
