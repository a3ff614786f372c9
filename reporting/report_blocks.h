// The HTML building blocks that every section of the daily report shares: the section opening,
// the title and data rows, status cells, the 15-day history bars and the node note rows.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/evgrids/event_grid.h"
#include "reporting/report_context.h"

namespace qorv::reporting {

// The opening of a table section; the toggle id is c.sectionno, which then counts on. The title
// is the report's own markup: callers escape the data in it.
std::string sectionheader(RepContext& c, const std::string& title);
inline constexpr const char* kSectionClose = "</table></DIV>";

// "<tr>" + the head cells + "</tr>" of the column titles (the report's own texts).
std::string column_titles(const std::vector<std::string>& titles);

// One data row of query row r from cells that are already HTML (escaped data or own markup). A
// cell that begins with "</td>" brings its own cell boundary (a status cell).
std::string data_row(const std::vector<std::string>& cells, int r);

// The boundary to the next cell and the value (escaped here), the class chosen from the value's
// first character: kind 'A' a yes/no answer (N error1, Y ok1), kind 'B' an event status (C ok,
// F error, M warn, P or S sev).
std::string getcellclass(char kind, std::string_view value, int row);

using core::getcolor;

// The history grids of the server's folder: evgrid1.dat (schedule events) or vmevgrid1.dat.
// The grid gets 31 columns and 1 row first; a missing file leaves it so. False with the
// exception text in *error when the file could not be read or parsed.
bool load_history_grid(RepContext& c, const std::string& file, std::string* error);

// The 15-day history bar of a schedule event. False (bar empty) when the grid has no row of the
// schedule and node.
bool getevgriddata(RepContext& c, std::string_view node, std::string_view schedule, std::string_view status,
                   std::string_view schedstart, std::string& bar);
// The 15-day bar of a virtual machine (a bar without cells when no row matches).
void getvmevgriddata(RepContext& c, std::string_view vm, std::string& bar);

// When notes are on (report_node_notes()) and the node has a comment file with a line, the note rows after
// data row r: the opening with colspan span and the first line, "<BR>" + each further line but
// the stamp line, and the end; each through addline(section, ..., mode, node).
void addnotes(RepContext& c, int section, std::string_view node, int r, int span, int mode);

}  // namespace qorv::reporting
