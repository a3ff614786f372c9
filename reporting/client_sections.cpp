/*
 * Turns answers of the server into the client tables of the daily report. A section function sets
 * up a TableSection with its number, title and column titles, takes its query from the select
 * catalogue and gives both to write_table_section, along with a callback that makes a SectionRow
 * of one grid row. The callback returns nullopt for a row the filter list catches; otherwise it
 * returns the cells as finished HTML plus the raw node name that routes the row. Where a title
 * names a limit in days or hours, title and query come from the same SelectContext, so they agree.
 */
#include "reporting/client_sections.h"

#include <exception>

#include "core/log/trace.h"
#include "core/mail/html_head.h"
#include "core/nodes/name_filter.h"
#include "core/text/tsm_fields.h"
#include "reporting/report_blocks.h"
#include "reporting/section_table.h"
#include "reporting/select_catalogue.h"

namespace qorv::reporting {

namespace {
std::string esc(const std::string& s) { return core::html_escape(s); }
// The time is adjusted first and escaped last, so the result can go straight into a cell. A stamp
// such as 2026-12-14 22:00:00.000000 is shown as 2026-12-14 22:00:00, and an empty cell stays
// empty.
std::string when(const std::string& s) { return core::html_escape(core::adjusttime(s)); }

// A row of the query's cells as they stand (escaped), routed by cell node_col; skipped when that
// cell matches the node filter.
std::function<std::optional<SectionRow>(const core::WorkTable&, int)> plain_rows(RepContext& c, int cells,
                                                                                  int node_col = 0) {
  // The context is captured by reference, so the returned function must not outlive it; the
  // callers here pass it directly to write_table_section.
  return [&c, cells, node_col](const core::WorkTable& g, int r) -> std::optional<SectionRow> {
    if (core::matchesfilter(g.cell(node_col, r), c.filterlist)) return std::nullopt;
    // The routing name is taken raw while the cells below are escaped. An escaped name such as
    // A&amp;B would no longer equal the node name A&B.
    SectionRow row{{}, g.cell(node_col, r)};
    for (int i = 0; i < cells; ++i) row.cells.push_back(esc(g.cell(i, r)));
    return row;
  };
}
}  // namespace

void section_failed_nas(RepContext& c) {
  TableSection t{7, "Failed NAS backups", {"Nodename", "Schedule", "Start", "Stop"}, true, 0};
  // The plain_rows callback does not fit here, because cells 2 and 3 are times and have to go
  // through when().
  write_table_section(c, t, failed_nas_select(), [&c](const core::WorkTable& g, int r) -> std::optional<SectionRow> {
    if (core::matchesfilter(g.cell(0, r), c.filterlist)) return std::nullopt;
    return SectionRow{{esc(g.cell(0, r)), esc(g.cell(1, r)), when(g.cell(2, r)), when(g.cell(3, r))}, g.cell(0, r)};
  });
}

void section_failed_vms(RepContext& c) {
  const std::string query = failed_vm_select(select_context(c));
  // The catalogue gives an empty query for server levels that cannot answer it. Returning here,
  // before the history is loaded, leaves the section out altogether.
  if (query.empty()) return;
  std::string err;
  try {
    // The history feeds just the last column. A false return or an exception is therefore traced
    // and the section is still written.
    if (!load_history_grid(c, "vmevgrid1.dat", &err))
      core::trace("100 builddailyrep exception getting vmevgrid : " + err, true);
  } catch (const std::exception& e) {
    core::trace(std::string("100 builddailyrep exception getting vmevgrid : ") + e.what(), true);
  }
  TableSection t{33,
                 "VMs not backed up    <font color=\"#008000\">Good backup</font><font color=\"#FFFFFF\">    No "
                 "backup</font>",
                 {"Schedule", "VM", "Start", "Stop", "Activity", "Node backing up", "15 day history (oldest - newest)"},
                 true,
                 0};
  // The filter is on the VM; the owner groups hold node names, so the node backing the VM up
  // routes the row.
  write_table_section(c, t, query, [&c](const core::WorkTable& g, int r) -> std::optional<SectionRow> {
    if (core::matchesfilter(g.cell(1, r), c.filterlist)) return std::nullopt;
    std::string bar;
    // The grid is searched by the raw VM name, which is how the history file stores it.
    getvmevgriddata(c, g.cell(1, r), bar);
    // The bar is already HTML and goes in without esc(), which would show its tags as text.
    return SectionRow{{esc(g.cell(0, r)), esc(g.cell(1, r)), when(g.cell(2, r)), when(g.cell(3, r)), esc(g.cell(4, r)),
                       esc(g.cell(5, r)), bar},
                      g.cell(5, r)};
  });
}

void section_failed_files(RepContext& c) {
  TableSection t{8, "Backups with failed files", {"Node", "Number of failed files"}, true, 0};
  write_table_section(c, t, failed_files_select(), plain_rows(c, 2));
}

void section_filespaces_without_backup(RepContext& c) {
  const SelectContext x = select_context(c);
  // The filter is stored in the report context and so outlasts this function. It is derived from
  // x, which was taken before the assignment.
  c.replfilter = replfilter(x);
  TableSection t{9,
                 "The following filespaces have not completed their backup within the last " +
                     std::to_string(backup_days(x)) + " days :",
                 {"Node", "Filespace name", "Last backup complete", "Contact", "Locked"},
                 true,
                 3};
  write_table_section(c, t, filespaces_without_backup_select(x),
                      [&c](const core::WorkTable& g, int r) -> std::optional<SectionRow> {
                        // Filter and routing both use the node in cell 0 here, unlike the VM
                        // section, which filters on cell 1 and routes by cell 5.
                        if (core::matchesfilter(g.cell(0, r), c.filterlist)) return std::nullopt;
                        return SectionRow{{esc(g.cell(0, r)), esc(g.cell(1, r)), when(g.cell(2, r)), esc(g.cell(3, r)),
                                           esc(g.cell(4, r))},
                                          g.cell(0, r)};
                      });
}

void section_filespaces_without_replication(RepContext& c) {
  const SelectContext x = select_context(c);
  TableSection t{34,
                 "The following filespaces have not completed their replication within the last " +
                     std::to_string(replication_days(x)) + " days :",
                 {"Node", "Filespace name", "Contact", "Locked", "Last replication complete"},
                 true,
                 3};
  write_table_section(c, t, filespaces_without_replication_select(x),
                      [&c](const core::WorkTable& g, int r) -> std::optional<SectionRow> {
                        // The time is the last cell here, not the third as in the backup section,
                        // so when() belongs on cell 4. The column titles above follow the same
                        // order.
                        if (core::matchesfilter(g.cell(0, r), c.filterlist)) return std::nullopt;
                        return SectionRow{{esc(g.cell(0, r)), esc(g.cell(1, r)), esc(g.cell(2, r)), esc(g.cell(3, r)),
                                           when(g.cell(4, r))},
                                          g.cell(0, r)};
                      });
}

void section_clients_out_of_contact(RepContext& c) {
  const SelectContext x = select_context(c);
  TableSection t{10,
                 "The following clients have not been in contact with the server during the last " +
                     std::to_string(contact_hours(x)) + " hours :",
                 {"Node", "Last access", "Contact", "Locked"},
                 true,
                 2};
  write_table_section(c, t, clients_out_of_contact_select(x),
                      [&c](const core::WorkTable& g, int r) -> std::optional<SectionRow> {
                        if (core::matchesfilter(g.cell(0, r), c.filterlist)) return std::nullopt;
                        return SectionRow{{esc(g.cell(0, r)), when(g.cell(1, r)), esc(g.cell(2, r)), esc(g.cell(3, r))},
                                          g.cell(0, r)};
                      });
}

void section_clients_without_schedule(RepContext& c) {
  TableSection t{30, "The following clients have no associated schedule", {"Node", "Domain", "Contact"}, true, 2};
  // None of the three cells is a time, so plain_rows is enough, with its default of cell 0 for
  // both filter and routing.
  write_table_section(c, t, clients_without_schedule_select(select_context(c)), plain_rows(c, 3));
}

}  // namespace qorv::reporting
