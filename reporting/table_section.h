// The plain section of the daily report: one select, and when it gives rows the opening, the
// column titles, a row per result row and the closing line, all for the full report and the
// definitions only.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include "core/text/work_table.h"
#include "reporting/report_context.h"

namespace qorv::reporting {

// The cells of result row r, already HTML (data escaped).
using RowCells = std::function<std::vector<std::string>(const core::WorkTable& g, int r)>;
// Columns 0 .. n-1 of the row, escaped.
RowCells plain_cells(int n);

// Whether a result is the server's answer that it has no such device (a z/OS server).
bool unsupported_answer(const core::WorkTable& g, int rows);

// Runs select into querygrid; writes the section when it gives rows (and, with devices, when
// row 0 is no ANR2939E answer). An empty titles list writes no column-title row.
void table_section(RepContext& c, int section, const std::string& select, const std::string& title,
                   const std::vector<std::string>& titles, const RowCells& cells, bool devices = false);

}  // namespace qorv::reporting
