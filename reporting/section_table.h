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
  bool devices = false;              // a z/OS server's ANR2939E answer in row 0 writes nothing
};

// Runs the query; when it gives rows, writes the title, the column titles, each row that row()
// gives (nullopt skips it; row r keeps its parity) with its notes, and the closing line. An
// empty query writes nothing. The number of rows the query gave.
int write_table_section(RepContext& c, const TableSection& t, const std::string& query,
                        const std::function<std::optional<SectionRow>(const core::WorkTable& g, int r)>& row);

// The cells of result row r, already HTML (data escaped).
using RowCells = std::function<std::vector<std::string>(const core::WorkTable& g, int r)>;
// Columns 0 .. n-1 of the row, escaped.
RowCells plain_cells(int n);

// Whether a result is the server's answer that it has no such device (a z/OS server).
bool unsupported_answer(const core::WorkTable& g, int rows);

// A table section for the full report and the definitions only, every row shown. An empty
// titles list writes no column-title row.
void table_section(RepContext& c, int section, const std::string& select, const std::string& title,
                   const std::vector<std::string>& titles, const RowCells& cells, bool devices = false);

}  // namespace qorv::reporting
