/*
 * Sets the order of the daily report's sections and writes the one on client schedules. A run
 * walks the table and calls each entry's function with the same report context, which carries the
 * settings, the grids and the output. The schedule history comes just before the client schedules
 * because it loads the grid from which their history bars are drawn. Failures in the two functions
 * defined here are logged and not passed on, so the run can go on to the next section.
 */
#include "reporting/report_sections.h"

#include <exception>

#include "core/log/trace.h"
#include "core/mail/html_head.h"
#include "core/nodes/name_filter.h"
#include "platform/text/cp1252.h"
#include "reporting/client_sections.h"
#include "reporting/report_blocks.h"
#include "reporting/report_routing.h"
#include "reporting/server_sections.h"
#include "reporting/storage_sections.h"

namespace qorv::reporting {

// The table is built at the first call and shared by reference afterwards. Its order is the order
// of the report, not that of the section numbers: 33 stands between 7 and 8. The numbers are not
// unique keys either, since copy and primary pool volumes share 15, and the history load and the
// client schedules share 6.
const std::vector<ReportSection>& report_sections() {
  static const std::vector<ReportSection> list = {
      {"last database backup", section_last_db_backup, 0, false, "Last database backup"},
      {"database usage", section_db_usage, 0, false, "Database usage"},
      {"database cache hit", section_db_cache_hit, 1, false, "Database cache hit"},
      {"log usage", section_log_usage, 2, false, "Log usage"},
      {"database volumes offline", section_offline_db_volumes, 3, false, "Database volumes offline"},
      {"log volumes offline", section_offline_log_volumes, 4, false, "Log volumes offline"},
      {"administrative schedules", section_admin_schedules, 5, false, "Administrative schedules"},
      {"schedule history", load_schedule_history, 6, true, "Schedule history"},
      {"client schedules", section_client_schedules, 6, true, "Client schedules"},
      {"failed NAS backups", section_failed_nas, 7, true, "Failed NAS backups"},
      {"VMs not backed up", section_failed_vms, 33, true, "VMs not backed up"},
      {"backups with failed files", section_failed_files, 8, true, "Backups with failed files"},
      {"file spaces without backup", section_filespaces_without_backup, 9, true, "Filespaces without recent backup"},
      {"file spaces without replication", section_filespaces_without_replication, 34, true, "Filespaces without recent replication"},
      {"clients out of contact", section_clients_out_of_contact, 10, true, "Clients out of contact"},
      {"clients without schedule", section_clients_without_schedule, 30, true, "Clients without schedule"},
      // Processes, storage, devices, other servers, the 24-hour summaries and the messages.
      {"failed processes", section_failed_processes, 11, false, "Failed processes"},
      {"pool scratch volumes", section_pool_scratch, 12, false, "Storage pool scratch volumes"},
      {"library scratch volumes", section_library_scratch, 13, false, "Library scratch volumes"},
      {"disk pools", section_disk_pools, 14, false, "DISK storage pools"},
      {"file device classes", section_file_classes, 29, false, "FILE device classes"},
      {"copy pool volumes unavailable", section_copy_unavailable, 15, false, "Copy pool volumes unavailable"},
      {"primary pool volumes unavailable", section_primary_unavailable, 15, false, "Primary pool volumes unavailable"},
      {"reclaim", section_reclaim, 16, false, "Volumes to reclaim"},
      {"read errors", section_read_errors, 17, false, "Volume read errors"},
      {"write errors", section_write_errors, 18, false, "Volume write errors"},
      {"volumes in error state", section_error_state, 32, false, "Volumes in error state"},
      {"drives offline", section_drives_offline, 19, false, "Drives not online"},
      {"paths offline", section_paths_offline, 20, false, "Paths not online"},
      {"servers not active", section_inactive_servers, 21, false, "Servers and storage agents not active"},
      {"client activity", section_client_activity, 22, true, "Client activity"},
      {"nas backups", section_nas_summary, 23, true, "NAS backups"},
      {"vm backups", section_vm_summary, 35, true, "VM backups"},
      {"vm backup messages", section_vm_messages, 31, false, "VM backup messages"},
      {"storage pool summary", section_pool_summary, 25, false, "Storage pool summary"},
      {"messages", section_messages, 99, false, "Messages"},
  };
  return list;
}

// The load can fail in two ways, by returning false with a text or by throwing, and both end as an
// error-log line. The client schedules are still written then, with the event's own status as the
// bar wherever the history gives none.
void load_schedule_history(RepContext& c) {
  std::string err;
  try {
    if (!load_history_grid(c, "evgrid1.dat", &err)) core::trace("100 builddailyrep 0 exception : " + err, true);
  } catch (const std::exception& e) {
    core::trace(std::string("100 builddailyrep 0 exception : ") + e.what(), true);
  }
}

namespace {
// Has to equal the number that the table gives the client schedules, because addline gets this
// constant and not the table's entry.
constexpr int kSection = 6;
// Fixed markup, not derived from getcolor: a changed bar colour has to be changed here as well.
constexpr const char* kLegend =
    "<font color=\"#0000FF\">Started/Pending</font>  <font color=\"#FF0000\">Failed</font>"
    "  <font color=\"#FFFF00\">Missed</font>  <font color=\"#008000\">Completed</font>";

// The bar cell of an event that has no row in the history grid: only the event's own status.
std::string own_status_bar(std::string_view status) {
  // Taking substr from position 0 is valid on an empty status too and gives an empty text, which
  // is then coloured as a blank. Otherwise the first letter decides, in upper case: "missed" is
  // looked up as M.
  const std::string u = platform::upper1252(status.substr(0, 1));
  return "<table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>\r\n<td bgcolor=\"#" +
         getcolor(u.empty() ? ' ' : u[0]) + "\" bordercolor=\"#FF0000\" >&nbsp;</td>\r\n</tr></table>";
}
}  // namespace

// Title and column heads are written before the try and the closing line after it, so the section
// appears complete even when the query finds nothing or throws. Each event row passes the filters,
// gets its history bar and is written with its notes.
void section_client_schedules(RepContext& c) {
  // This one setting picks both the title and whether completed events are listed, which keeps the
  // two in agreement.
  const bool all = c.snap.settings.report_all_schedules() != 0;
  const std::string title =
      std::string(all ? "All client schedule results :    " : "The following client schedules have not completed :    ") +
      kLegend;
  addline(c, kSection, sectionheader(c, title), kSubTitle);
  addline(c, kSection,
          column_titles({"Node", "Schedule", "Act. start time", "End time", "Status", "RC",
                         "15 day history (oldest - newest)"}),
          kAllSubs);
  try {
    core::WorkTable& g = *c.querygrid;
    const int n = c.query(c.servslot, kClientEventsCommand, g);
    for (int r = 0; r < n; ++r) {
      // cell_view takes the column first and the row second. The views own no text, so the grid
      // must not be refilled until the row is written.
      const std::string_view sched = g.cell_view(1, r);
      const std::string_view node = g.cell_view(2, r);
      const std::string_view status = g.cell_view(6, r);
      if (!all && platform::same_text(status, "completed")) continue;
      // Events still to come are left out in both modes, even when all results are asked for.
      if (platform::same_text(status, "future")) continue;
      if (core::matchesfilter(node, c.filterlist)) continue;
      std::string bar;
      // A false result means that the history has no bar for this event, so whatever is in `bar`
      // is replaced by a single cell in the colour of its status.
      if (!getevgriddata(c, node, sched, status, g.cell_view(3, r), bar)) bar = own_status_bar(status);
      const std::string_view start = g.cell_view(4, r);
      const std::string_view rc = g.cell_view(7, r);
      // Text from the query is escaped, but the bar goes in as it is because it is markup already.
      // The row number is the grid's, so skipped events leave gaps in it. The node is passed a
      // second time, unescaped, as the name that goes with the line.
      addline(c, kSection,
              data_row({core::html_escape(node), core::html_escape(sched),
                        start.empty() ? "Not started" : core::html_escape(start), core::html_escape(g.cell_view(5, r)),
                        getcellclass('B', status, r), rc.empty() ? "None" : core::html_escape(rc), bar},
                       r),
              kSubRow, node);
      addnotes(c, kSection, node, r, 7, kSubRow);
    }
  } catch (const std::exception& e) {
    core::trace(std::string("100 builddailyrep 1 exception : ") + e.what(), true);
  }
  // Stands outside the try so that the table opened above is closed after an exception too; rows
  // written before it stay in the report.
  addline(c, kSection, kSectionClose, kSubClose);
}

}  // namespace qorv::reporting
