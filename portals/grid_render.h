// The HTML of the grid pages both portals share: the general grid of a definition (column
// titles, cells shown by their display codes, tag and row colours), the 30-day schedule history
// and the 30-day VM history. Every cell and title is converted to UTF-8 and escaped.
#pragma once
#include <string>
#include <string_view>

#include "core/text/work_table.h"
#include "portals/query_defs.h"

namespace qorv::portals {

class PortalTrace;

// The data rows of a filled grid: its row count, or 0 when it has one row with an empty first
// cell.
int data_rows(const core::WorkTable& grid);

// `showgengrid`: the title and the table of one definition's grid. Without data rows the table
// still shows all the definition's column titles.
std::string render_gengrid(const tqrec& def, const core::WorkTable& grid, PortalTrace* trace);

// The schedule history's first selector entry, which shows every row.
constexpr const char* kAllSchedules = " All schedules";

// `showevgrid`: the 30-day schedule history of a grid of buildevgrid30, every row for
// kAllSchedules, else row 0 and the rows of that schedule (exact comparison).
std::string render_evgrid(const core::WorkTable& grid, std::string_view schedule);

// `showvmevgrid`: the 30-day VM history of a grid of buildvmevgrid30.
std::string render_vmevgrid(const core::WorkTable& grid);

// The classes of these pages for the portals' stylesheet.
const std::string& grid_css();

}  // namespace qorv::portals
