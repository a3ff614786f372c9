/*
 * Writes the report's sections about the server: single alarm lines for the database and log, and
 * tables for offline volumes and administrative schedules. Each section takes its query text from
 * the catalogue, runs it into the shared c.querygrid and reads the cells before the next query
 * replaces them. A section whose text is empty for the level, or whose query gives no rows, writes
 * nothing. The usage figures come from row 0 and are held against the percent limits in the run's
 * settings.
 */
#include "reporting/server_sections.h"

#include <cmath>

#include <fmt/format.h>

#include "core/mail/html_head.h"
#include "core/text/html_cells.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "platform/text/cp1252.h"
#include "reporting/report_blocks.h"
#include "reporting/report_routing.h"
#include "reporting/section_table.h"
#include "reporting/select_catalogue.h"

namespace qorv::reporting {

namespace {
// The text is put in as HTML, so callers escape server data first.
std::string alarm(const std::string& text) { return "<br><DIV class=paraheaderr>" + text + "</DIV>"; }

int32_t setting(const RepContext& c, int k) { return c.snap.settings.int_[static_cast<size_t>(k)]; }

// Rows of the query, 0 for an empty text (a level that does not run it).
int run(RepContext& c, const std::string& query) {
  if (query.empty()) return 0;
  return c.query(c.servslot, query, *c.querygrid);
}

void offline_volumes(RepContext& c, int section, const std::string& query, const char* title) {
  // One query row gives a table row per offline copy, each with the parity of that query row.
  if (query.empty()) return;
  core::WorkTable& g = *c.querygrid;
  const int n = c.query(c.servslot, query, g);
  if (n <= 0) return;
  addline(c, section, sectionheader(c, title), kFullOnly);
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < 3; ++k) {
      // Each row holds three name and status pairs: copy k has its name in column 2k and its
      // status in column 2k+1, so the second copy (k = 1) uses columns 2 and 3.
      const std::string& status = g.cell(2 * k + 1, r);
      // The select returns a volume when at least one copy is offline, so its online or absent
      // copies still have to be dropped here. Three letters in either case cover both "OFFLINE"
      // and "Off-line".
      if (platform::upper1252(status.substr(0, 3)) != "OFF") continue;
      addline(c, section, "<tr>" + core::tdclass("", r) + core::html_escape(g.cell(2 * k, r)) + "</td></tr>",
              kFullOnly);
    }
  addline(c, section, kSectionClose, kFullOnly);
}
}  // namespace

void section_last_db_backup(RepContext& c) {
  if (run(c, last_db_backup_select()) <= 0) return;
  addline(c, 0,
          alarm("Last database backup was more than 24 hours ago : " +
                core::html_escape(core::adjusttime(c.querygrid->cell(0, 0)))),
          kFullOnly);
  addline(c, 0, "", kFullOnly);
}

void section_db_usage(RepContext& c) {
  const SelectContext x = select_context(c);
  if (run(c, db_usage_select(x)) <= 0) return;
  const core::WorkTable& g = *c.querygrid;
  double percent = 0;
  if (x.old_database()) {
    const double usable = core::mystrtofloat(g.cell(0, 0));
    // No pages to use gives no figure, not a division by zero.
    if (usable == 0) return;
    // The second column is the used pages: 950 of 1000 gives 95.
    percent = core::mystrtofloat(g.cell(1, 0)) * 100 / usable;
  } else {
    const double total = core::mystrtofloat(g.cell(0, 0));
    if (!(total / 100 > 0)) return;
    // Here the second column is the free space, so it is subtracted first: 1000 MB with 50 free
    // gives 950 / 10 = 95.
    percent = (total - core::mystrtofloat(g.cell(1, 0))) / (total / 100);
  }
  // The unrounded figure is compared: with a limit of 90, 90.4 raises an alarm that reads 90 %.
  if (!(percent > setting(c, core::tsetrec::kDbUsePercent))) return;
  // Rounding before formatting takes halves away from zero, so 94.5 prints as 95; the format alone
  // would give 94.
  addline(c, 0, alarm(fmt::format("Database usage is {:.0f} %", std::round(percent))), kFullOnly);
}

void section_db_cache_hit(RepContext& c) {
  if (run(c, db_cache_hit_select(select_context(c))) <= 0) return;
  const int64_t n = core::mystrtoint(c.querygrid->cell(0, 0));
  // A low figure is the bad one here, so the test runs the other way. The fraction is already
  // gone: 93.4 is compared and printed as 93.
  if (n < setting(c, core::tsetrec::kDbCacheHitPercent)) addline(c, 1, alarm(fmt::format("Database cache hit percent is {} %", n)), kFullOnly);
}

void section_log_usage(RepContext& c) {
  const SelectContext x = select_context(c);
  if (run(c, log_usage_select(x)) <= 0) return;
  const core::WorkTable& g = *c.querygrid;
  int64_t n = 0;
  if (x.old_database()) {
    n = core::mystrtoint(g.cell(0, 0));
  } else {
    // A log of under 100 MB (or an unreadable total) has no whole percent: no line.
    const int64_t hundredth = core::mystrtoint(g.cell(0, 0)) / 100;
    if (hundredth == 0) return;
    // The second column is the used space, unlike the free space of the database select: 950 used
    // of 1000 gives 950 / 10 = 95.
    n = core::mystrtoint(g.cell(1, 0)) / hundredth;
  }
  if (n > setting(c, core::tsetrec::kLogUsePercent)) addline(c, 2, alarm(fmt::format("Log usage has been higher than  {} %", n)), kFullOnly);
}

void section_offline_db_volumes(RepContext& c) {
  offline_volumes(c, 3, offline_db_volumes_select(select_context(c)), "The following database volumes are offline :");
}

void section_offline_log_volumes(RepContext& c) {
  offline_volumes(c, 4, offline_log_volumes_select(select_context(c)), "The following log volumes are offline :");
}

void section_admin_schedules(RepContext& c) {
  TableSection t;
  t.section = 5;
  t.title = "The following administrative schedules have not completed :";
  t.columns = {"Time", "Schedule", "Status"};
  write_table_section(c, t, admin_events_command(), [](const core::WorkTable& g, int r) {
    // Column 1 of the answer is left out, so the three titles match columns 0, 2 and 3. The node
    // stays empty because the section is not routed.
    return SectionRow{{core::html_escape(g.cell(0, r)), core::html_escape(g.cell(2, r)), getcellclass('B', g.cell(3, r), r)},
                      {}};
  });
}

}  // namespace qorv::reporting
