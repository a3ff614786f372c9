// Storage pools and volumes: pools near their scratch maximum, full DISK pools, unavailable
// volumes, volumes reclamation should have emptied, volumes with errors, and the pool summary.
#include <string>

#include "core/log/trace.h"
#include "core/mail/html_head.h"
#include "core/text/formatting.h"
#include "core/text/html_cells.h"
#include "core/text/tsm_numbers.h"
#include "reporting/report_blocks.h"
#include "reporting/report_routing.h"
#include "reporting/storage_sections.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {

namespace {
// Turns the server's answers about storage pools and volumes into HTML lines of the daily report.
// The plain lists hand a select, a title, column titles and cell layouts to table_section. The
// scratch and summary sections each combine the answers of two selects and write their own lines
// with addline, in page order from header to closing line. Those two keep their rows in the
// context's shared work tables, auxgrid1 and querygrid, so a table must not be queried into again
// while its rows are still being read. Limits shown in titles are clamped first.
int threshold(const RepContext& c, int k) { return c.snap.settings.int_[static_cast<size_t>(k)]; }
std::string percent_text(const RepContext& c, int k) { return std::to_string(clamp_percent(threshold(c, k))); }
std::string count_text(const RepContext& c, int k) { return std::to_string(clamp_count(threshold(c, k))); }
}  // namespace

// Works in two passes: the first counts and decides, the second writes. The pools stay in auxgrid1
// throughout, while querygrid is reused for the count of one pool after another, so the two must
// be different tables.
void section_pool_scratch(RepContext& c) {
  constexpr int kSection = 12;
  core::WorkTable& pools = *c.auxgrid1;
  core::WorkTable& g = *c.querygrid;
  const int n = c.query(c.servslot, scratch_pools_select(), pools);
  if (n <= 0) return;
  // Kept as a fraction so that small pools are not rounded: with 90 % a maximum of 3 gives a limit
  // of 2.7, and a maximum of 10 is reached at 9.
  const double share = clamp_percent(threshold(c, core::tsetrec::kPoolScratchPercent)) / 100.0;
  // The pool's scratch volumes go into column 2; a refused name leaves it empty and the pool out.
  bool any = false;
  // A pool whose name is refused keeps its false here and is skipped by the second pass.
  std::vector<bool> listed(static_cast<size_t>(n), false);
  for (int r = 0; r < n; ++r) {
    auto q = pool_scratch_count_select(pools.cell(0, r));
    if (!q) {
      core::trace("100 builddailyrep refused a storage pool name with a control character", true);
      continue;
    }
    const int k = c.query(c.servslot, *q, g);
    // The count is saved beside its pool because the next pool's query reuses g. No row counts as
    // 0.
    pools.cell_ref(2, r) = k > 0 ? g.cell(0, 0) : "0";
    const double maximum = static_cast<double>(core::mystrtoint(pools.cell(1, r)));
    listed[static_cast<size_t>(r)] = static_cast<double>(core::mystrtoint(pools.cell(2, r))) >= maximum * share;
    any |= listed[static_cast<size_t>(r)];
  }
  // Without this return a report with no pool at its limit would still get the title and an empty
  // frame.
  if (!any) return;
  addline(c, kSection,
          sectionheader(c, "The following storagepools have used more than " + percent_text(c, core::tsetrec::kPoolScratchPercent) +
                               " % of their maxscratch allocation :"),
          kFullOnly);
  for (int r = 0; r < n; ++r) {
    if (!listed[static_cast<size_t>(r)]) continue;
    // The row colour follows the position in the answer, not among the listed pools: rows 0 and 2
    // have the same colour when row 1 is left out.
    addline(c, kSection,
            "<tr>" + core::tdclass("", r) + core::html_escape(pools.cell(0, r)) + "  (" +
                core::html_escape(pools.cell(2, r)) + " out of " + core::html_escape(pools.cell(1, r)) + ")</td></tr>",
            kFullOnly);
  }
  addline(c, kSection, kSectionClose, kFullOnly);
}

void section_disk_pools(RepContext& c) {
  table_section(c, 14, disk_pools_select(select_context(c)),
                "The following DISK storagepools are more than " + percent_text(c, core::tsetrec::kDiskPoolPercent) + " % utilized", {},
                plain_cells(2));
}

void section_copy_unavailable(RepContext& c) {
  table_section(c, 15, copy_unavailable_select(), "The following copypool volumes are in unavailable status :",
                {"Volume", "Storage pool"}, plain_cells(2));
}

// Uses section number 15 like the copy pool list, so the two are selected together.
void section_primary_unavailable(RepContext& c) {
  table_section(c, 15, primary_unavailable_select(),
                "The following primary pool volumes are in unavailable status and have no location :",
                {"Volume", "Storage pool"}, plain_cells(2));
}

void section_reclaim(RepContext& c) {
  table_section(c, 16, reclaim_select(select_context(c)),
                "The following volumes are less than " + percent_text(c, core::tsetrec::kReclaimUtilPercent) + " % utilized. (Is reclaim working ?)",
                {"Volume", "Storage pool", "% reclaimable"}, plain_cells(3));
}

void section_read_errors(RepContext& c) {
  table_section(c, 17, read_errors_select(select_context(c)),
                "The following volumes have more than " + count_text(c, core::tsetrec::kVolReadErrors) + " read errors",
                {"Volume", "Storage pool", "Read errors"}, plain_cells(3));
}

void section_write_errors(RepContext& c) {
  table_section(c, 18, write_errors_select(select_context(c)),
                "The following volumes have more than " + count_text(c, core::tsetrec::kVolWriteErrors) + " write errors",
                {"Volume", "Storage pool", "Write errors"}, plain_cells(3));
}

void section_error_state(RepContext& c) {
  table_section(c, 32, error_state_select(), "The following volumes are in error state",
                {"Volume", "Storage pool", "Status"}, plain_cells(3));
}

// The header and column titles are written before n is looked at, so a failed or empty select
// still gives a complete, empty table.
void section_pool_summary(RepContext& c) {
  constexpr int kSection = 25;
  core::WorkTable& g = *c.querygrid;
  core::WorkTable& vols = *c.auxgrid1;
  const int n = c.query(c.servslot, pool_summary_select(), g);
  addline(c, kSection, sectionheader(c, "Storage pool summary"), kFullOnly);
  addline(c, kSection,
          column_titles({"Storage pool", "Type", "Device class", "Capacity", "% Utilized", "Max. scratch", "Vols in use"}),
          kFullOnly);
  // With no pools there is nothing to match the counts against, so the second select is not sent.
  const int k = n > 0 ? c.query(c.servslot, pool_volume_counts_select(), vols) : 0;
  for (int r = 0; r < n; ++r) {
    // Empty when the volume counts are missing altogether, "0" for a pool without volumes.
    std::string used;
    if (k > 0) {
      used = "0";
      // Names are compared as the server sent them, before escaping. The loop does not stop at a
      // match, so the last row of a repeated name counts.
      for (int v = 0; v < k; ++v)
        if (vols.cell(0, v) == g.cell(0, r)) used = vols.cell(1, v);
    }
    const std::string td = core::nexttd("", r);
    // One table row is spread over seven lines: the first opens it, the middle five each end by
    // opening the next cell, and the last closes it. Dropping or reordering one breaks the markup.
    addline(c, kSection, "<tr>" + core::tdclass("", r) + core::html_escape(g.cell(0, r)) + td, kFullOnly);
    addline(c, kSection, core::html_escape(g.cell(1, r)) + td, kFullOnly);
    addline(c, kSection, core::html_escape(g.cell(2, r)) + td, kFullOnly);
    addline(c, kSection, core::html_escape(core::encodeMBbytesstr(g.cell(3, r), true)) + td, kFullOnly);
    addline(c, kSection, core::html_escape(g.cell(4, r)) + td, kFullOnly);
    addline(c, kSection, core::html_escape(g.cell(5, r)) + td, kFullOnly);
    addline(c, kSection, core::html_escape(used) + "</td></tr>", kFullOnly);
  }
  addline(c, kSection, kSectionClose, kFullOnly);
}

}  // namespace qorv::reporting
