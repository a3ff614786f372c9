// The failed processes and the 24-hour summaries of client activity, NAS backups and VM backups.
// A summary writes each table row as several lines; its total row stays out of the owner
// groups' sub-reports.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/mail/html_head.h"
#include "core/nodes/name_filter.h"
#include "core/text/formatting.h"
#include "core/text/html_cells.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "reporting/report_blocks.h"
#include "reporting/report_routing.h"
#include "reporting/storage_sections.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {

namespace {
// Each row's bytes are divided down to whole MiB before they are added, so the fraction of every
// row is dropped: two rows of 1,572,864 bytes (1.5 MiB) add up to 2, not 3.
constexpr int64_t kMiB = 1048576;

std::string esc(std::string_view s) { return core::html_escape(s); }
int64_t number(std::string_view s) { return core::mystrtoint(s); }

// The total row: "Total" and then cells each opened in the warn class.
std::string total_row(const std::vector<std::string>& cells) {
  // The word "Total" takes the first column, so the caller passes one cell fewer than the table
  // has titles. Cells go in as they are; a caller with text that needs escaping has to do it
  // first.
  std::string s = "<tr>" + core::tdclass("warn", -1) + "Total";
  for (const auto& cell : cells) s += core::nexttd("warn", -1) + cell;
  return s + "</td></tr>";
}
}  // namespace

// A plain table without a total: the lambda turns one result row into its five cells in the order
// of the titles, with both times passed through adjusttime and each cell escaped.
void section_failed_processes(RepContext& c) {
  table_section(c, 11, failed_processes_select(), "Failed processes", {"ID", "Start", "Stop", "Action", "Target"},
                [](const core::WorkTable& g, int r) {
                  return std::vector<std::string>{esc(g.cell(0, r)), esc(core::adjusttime(g.cell(1, r))),
                                                  esc(core::adjusttime(g.cell(2, r))), esc(g.cell(3, r)),
                                                  esc(g.cell(4, r))};
                });
}

// Joins three queries in memory: the node table, the file-space types and the activity rows. Each
// activity row looks up its node by name, is written as seven report lines routed by that name,
// and adds to the totals.
void section_client_activity(RepContext& c) {
  constexpr int kSection = 22;
  core::WorkTable& nodes = *c.auxgrid1;
  core::WorkTable& types = *c.auxgrid2;
  core::WorkTable& g = *c.querygrid;
  nodes.clear();
  const int nn = c.query(c.servslot, activity_nodes_select(), nodes);
  const int nt = c.query(c.servslot, activity_filespace_types_select(), types);
  // By name, the last row winning: a large server has thousands of nodes and file-space rows.
  // The names are views of the two tables, which the section reads only.
  std::unordered_map<std::string_view, int> type_of, node_row;
  // A count below zero would turn into a huge size_t and make reserve throw, so it is taken as 0.
  type_of.reserve(static_cast<size_t>(nt > 0 ? nt : 0));
  node_row.reserve(static_cast<size_t>(nn > 0 ? nn : 0));
  for (int t = 0; t < nt; ++t) type_of[types.cell_view(0, t)] = t;
  for (int i = 0; i < nn; ++i) node_row[nodes.cell_view(0, i)] = i;
  // The activity goes into the third table. The maps' keys are views into the other two, so
  // neither of those may be queried into or cleared before the loop is done.
  const int n = c.query(c.servslot, client_activity_select(), g);
  // Without nodes or activity not even the title is written. Missing file-space types do not end
  // the section, as the type then comes from the node table.
  if (nn <= 0 || n <= 0) return;
  addline(c, kSection, sectionheader(c, "Summary of client activity for the last 24 hours"), kSubTitle);
  addline(c, kSection,
          column_titles({"Domain", "Nodename", "Platform", "Type", "Activity", "Data amount", "Elapse time", "Affected",
                         "Failed", "Media wait"}),
          kAllSubs);
  int64_t data = 0, affected = 0, failed = 0;
  std::string line;
  for (int r = 0; r < n; ++r) {
    const std::string_view entity = g.cell_view(0, r);
    // The name without its bracket part serves for the filter, both lookups and the routing, while
    // the cell shows the entity in full.
    const std::string node = core::cutbracket(entity);
    if (core::matchesfilter(node, c.filterlist)) continue;
    const std::string td = core::nexttd("", r);
    // A row whose node has no node row keeps its cells: the entity as it is, the rest empty.
    const auto at = node_row.find(node);
    std::string_view domain, platform, type;
    if (at != node_row.end()) {
      domain = nodes.cell_view(2, at->second);
      platform = nodes.cell_view(1, at->second);
      const auto t = type_of.find(node);
      // The file-space type is preferred; the node's own column 3 is used only when the node has
      // no file-space row.
      type = t != type_of.end() ? types.cell_view(1, t->second) : nodes.cell_view(3, at->second);
    }
    line = "<tr>";
    line += core::tdclass("", r);
    // Each td closes one cell and opens the next, so after these four the line ends with the
    // fifth, Activity, already open for the line that follows.
    for (std::string_view cell : {domain, entity, platform, type}) {
      core::append_html_escaped(line, cell);
      line += td;
    }
    addline(c, kSection, line, kSubRow, node);
    // The other cells a line each, the last one closing the row.
    auto cell_line = [&](std::string_view text, std::string_view end) {
      line.clear();
      core::append_html_escaped(line, text);
      line += end;
      addline(c, kSection, line, kSubRow, node);
    };
    cell_line(g.cell_view(1, r), td);
    cell_line(core::encodebytesstr(g.cell_view(2, r), true), td);
    cell_line(core::adjustelapsetime(g.cell_view(3, r), g.cell_view(7, r)), td);
    cell_line(g.cell_view(4, r), td);
    cell_line(g.cell_view(5, r), td);
    cell_line(g.cell_view(6, r), "</td></tr>");
    data += number(g.cell_view(2, r)) / kMiB;
    affected += number(g.cell_view(4, r));
    failed += number(g.cell_view(5, r));
  }
  // Ten titles need nine cells after "Total": the row count falls under Nodename, the data under
  // Data amount, and the two object counts under Affected and Failed.
  addline(c, kSection,
          total_row({std::to_string(n), "", "", "", esc(core::mbfloattostr(static_cast<double>(data))), "",
                     std::to_string(affected), std::to_string(failed), ""}),
          kFullOnly);
  addline(c, kSection, kSectionClose, kSubClose);
}

// The table has two forms, the extended one with two more columns. The form and the select come
// from the same context x, so the column numbers below fit the rows that come back.
void section_nas_summary(RepContext& c) {
  constexpr int kSection = 23;
  const SelectContext x = select_context(c);
  const bool extended = nas_summary_extended(x);
  core::WorkTable& g = *c.querygrid;
  const int n = c.query(c.servslot, nas_summary_select(x), g);
  if (n <= 0) return;
  addline(c, kSection, sectionheader(c, "Summary of NAS backups for the last 24 hours"), kSubTitle);
  addline(c, kSection,
          column_titles(extended ? std::vector<std::string>{"Nodename", "Schedule", "Start", "Stop", "Elapse time",
                                                            "Act. detail", "Source", "Data amount", "Success"}
                                 : std::vector<std::string>{"Nodename", "Schedule", "Start", "Stop", "Elapse time",
                                                            "Data amount", "Success"}),
          kAllSubs);
  // Columns of the bytes, the success flag and the hours in the two forms.
  const int bytes = extended ? 7 : 5, success = extended ? 8 : 6, hours = extended ? 9 : 7;
  int64_t data = 0;
  for (int r = 0; r < n; ++r) {
    const std::string& node = g.cell(0, r);
    if (core::matchesfilter(node, c.filterlist)) continue;
    const std::string td = core::nexttd("", r);
    addline(c, kSection,
            "<tr>" + core::tdclass("", r) + esc(node) + td + esc(g.cell(1, r)) + td + esc(core::adjusttime(g.cell(2, r))) +
                td,
            kSubRow, node);
    addline(c, kSection, esc(core::adjusttime(g.cell(3, r))) + td, kSubRow, node);
    addline(c, kSection, esc(core::adjustelapsetime(g.cell(4, r), g.cell(hours, r))) + td, kSubRow, node);
    // Written between the elapsed time and the data amount, where the extended titles have them.
    if (extended) {
      addline(c, kSection, esc(g.cell(5, r)) + td, kSubRow, node);
      addline(c, kSection, esc(g.cell(6, r)) + td, kSubRow, node);
    }
    addline(c, kSection, esc(core::encodebytesstr(g.cell(bytes, r), true)) + td, kSubRow, node);
    addline(c, kSection, esc(g.cell(success, r)) + "</td></tr>", kSubRow, node);
    data += number(g.cell(bytes, r)) / kMiB;
  }
  // The empty cells cover the columns between "Total" and the data amount: four in the short form
  // (Schedule to Elapse time), six in the extended one. One more empty cell stands under Success.
  std::vector<std::string> cells(extended ? 6 : 4, "");
  cells.push_back(esc(core::mbfloattostr(static_cast<double>(data))));
  cells.emplace_back();
  addline(c, kSection, total_row(cells), kFullOnly);
  addline(c, kSection, kSectionClose, kSubClose);
}

// Works like the client activity section but from a single query, with the node in column 8
// deciding where each row goes.
void section_vm_summary(RepContext& c) {
  constexpr int kSection = 35;
  const auto select = vm_summary_select(select_context(c));
  // The select may be absent for this context; the section is then left out altogether.
  if (!select) return;
  core::WorkTable& g = *c.querygrid;
  const int n = c.query(c.servslot, *select, g);
  if (n <= 0) return;
  addline(c, kSection, sectionheader(c, "Summary of VM backups for the last 24 hours"), kSubTitle);
  addline(c, kSection,
          column_titles({"Schedule name", "VM name", "Start", "Stop", "Elapse time", "Data amount", "Success",
                         "Act. type", "Node taking backup"}),
          kAllSubs);
  int64_t data = 0;
  std::string line;
  // Not filtered: the rows are routed by the node that takes the backup.
  for (int r = 0; r < n; ++r) {
    const std::string_view node = g.cell_view(8, r);
    const std::string td = core::nexttd("", r);
    // Only the first character counts, so "Y" and "YES" both pass. An empty cell yields an empty
    // piece and is marked as an error.
    const bool ok = g.cell_view(6, r).substr(0, 1) == "Y";
    line = "<tr>";
    line += core::tdclass("", r);
    core::append_html_escaped(line, g.cell_view(0, r));
    line += td;
    core::append_html_escaped(line, g.cell_view(1, r));
    line += td;
    core::append_html_escaped(line, core::adjusttime(g.cell_view(2, r)));
    line += td;
    addline(c, kSection, line, kSubRow, node);
    auto cell_line = [&](std::string_view text, std::string_view end) {
      line.clear();
      core::append_html_escaped(line, text);
      line += end;
      addline(c, kSection, line, kSubRow, node);
    };
    cell_line(core::adjusttime(g.cell_view(3, r)), td);
    cell_line(core::adjustelapsetime(g.cell_view(4, r), g.cell_view(9, r)), td);
    // The separator after the data amount opens the Success cell, so the colour for that cell has
    // to be chosen here, one line before its text.
    cell_line(core::encodebytesstr(g.cell_view(5, r), true), core::nexttd(ok ? "ok1" : "error1", -1));
    cell_line(g.cell_view(6, r), td);
    cell_line(g.cell_view(7, r), td);
    cell_line(node, "</td></tr>");
    data += number(g.cell_view(5, r)) / kMiB;
  }
  // Nine titles, so eight cells after "Total", with the row count under VM name and the data under
  // Data amount. No row is skipped above, so n is also the number of rows shown.
  addline(c, kSection,
          total_row({std::to_string(n), "", "", "", esc(core::mbfloattostr(static_cast<double>(data))), "", "", ""}),
          kFullOnly);
  addline(c, kSection, kSectionClose, kSubClose);
}

}  // namespace qorv::reporting
