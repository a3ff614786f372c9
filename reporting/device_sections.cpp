// Libraries short of scratch volumes, FILE device classes near full, drives and paths offline,
// and the other servers and storage agents not seen for an hour.
#include <cstdint>
#include <string>
#include <vector>

#include "core/log/trace.h"
#include "core/mail/html_head.h"
#include "core/nodes/dir_space.h"
#include "core/text/html_cells.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "reporting/report_blocks.h"
#include "reporting/report_routing.h"
#include "reporting/storage_sections.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {

namespace {
int64_t whole(std::string_view text) { return core::read_tsm_int(text).value_or(0); }
}  // namespace

void section_library_scratch(RepContext& c) {
  constexpr int kSection = 13;
  if (c.snap.server.os390) return;
  core::WorkTable& g = *c.querygrid;
  core::WorkTable& scratch = *c.auxgrid1;
  const int n = c.query(c.servslot, library_volumes_select(), g);
  if (n <= 0 || unsupported_answer(g, n)) return;
  const int k = c.query(c.servslot, library_scratch_select(), scratch);
  const int limit = clamp_percent(c.snap.settings.lib_scratch_percent());
  struct Row {
    std::string scratch;
    int64_t percent = 100;
    bool listed = false;
  };
  std::vector<Row> rows(static_cast<size_t>(n));
  bool any = false;
  for (int r = 0; r < n; ++r) {
    Row& row = rows[static_cast<size_t>(r)];
    row.scratch = "0";
    for (int s = 0; s < k; ++s)
      if (scratch.cell(0, s) == g.cell(0, r) && scratch.cell(1, s) == g.cell(1, r)) row.scratch = scratch.cell(2, s);
    const int64_t total = whole(g.cell(2, r));
    const int64_t free = whole(row.scratch);
    // A library without a readable total has no share to show.
    if (total <= 0) continue;
    row.percent = free > 0 ? free * 100 / total : 100;
    row.listed = row.percent < limit;
    any |= row.listed;
  }
  if (!any) return;
  addline(c, kSection,
          sectionheader(c, "The following libraries have less than " + std::to_string(limit) +
                               " percent scratch volumes left"),
          kFullOnly);
  addline(c, kSection, column_titles({"Library", "Media type", "Total", "Scratch", "Percent"}), kFullOnly);
  for (int r = 0; r < n; ++r) {
    const Row& row = rows[static_cast<size_t>(r)];
    if (!row.listed) continue;
    addline(c, kSection,
            data_row({core::html_escape(g.cell(0, r)), core::html_escape(g.cell(1, r)), core::html_escape(g.cell(2, r)),
                      core::html_escape(row.scratch), std::to_string(row.percent)},
                     r),
            kFullOnly);
  }
  addline(c, kSection, kSectionClose, kFullOnly);
}

namespace {
// The device-class rows of getdirspace: class, capacity GB, free GB, percent used.
void write_file_classes(RepContext& c, const core::WorkTable& g, int n) {
  constexpr int kSection = 29;
  const int limit = clamp_percent(c.snap.settings.file_devclass_percent());
  auto listed = [&](int r) { return whole(g.cell(3, r)) > limit; };
  bool any = false;
  for (int r = 0; r < n && !any; ++r) any = listed(r);
  if (!any) return;
  addline(c, kSection,
          sectionheader(c, "The following FILE device classes use more than " + std::to_string(limit) + " % space"),
          kFullOnly);
  addline(c, kSection, column_titles({"Device class", "Available (GB)", "Free (GB)", "Used %"}), kFullOnly);
  const RowCells cells = plain_cells(4);
  for (int r = 0; r < n; ++r)
    if (listed(r)) addline(c, kSection, data_row(cells(g, r), r), kFullOnly);
  addline(c, kSection, kSectionClose, kFullOnly);
}

}  // namespace

void section_file_classes(RepContext& c) {
  core::WorkTable& g = *c.querygrid;
  g.clear();
  const int n = core::getdirspace("100", g, [&c](const std::string& command, core::WorkTable& out) {
    return c.query(c.servslot, command, out);
  });
  write_file_classes(c, g, n);
}

void section_drives_offline(RepContext& c) {
  if (c.snap.server.os390) return;
  table_section(c, 19, drives_offline_select(), "The following drives are not online :", {"Library", "Drive"},
                plain_cells(2), true);
}

void section_paths_offline(RepContext& c) {
  if (c.snap.server.os390) return;
  table_section(c, 20, paths_offline_select(), "The following paths are not online :",
                {"Src. type", "Source", "Dest. type", "Destination", "Library", "Device"}, plain_cells(6), true);
}

void section_inactive_servers(RepContext& c) {
  core::WorkTable& g = *c.querygrid;
  const int n = c.query(c.servslot, own_server_select(), g);
  const std::string own = n > 0 ? g.cell(0, 0) : std::string();
  // Without its own name the select would list the server itself, or a name it read before.
  const auto select = inactive_servers_select(own);
  if (!select) {
    if (!own.empty()) core::trace("100 builddailyrep refused a server name with a control character", true);
    return;
  }
  table_section(c, 21, *select, "The following servers/storage agents are not active :",
                {"Server/storage agent", "Description", "Address", "Last access"},
                [](const core::WorkTable& t, int r) {
                  return std::vector<std::string>{core::html_escape(t.cell(0, r)), core::html_escape(t.cell(1, r)),
                                                  core::html_escape(t.cell(2, r)),
                                                  core::html_escape(core::adjusttime(t.cell(3, r)))};
                });
}

}  // namespace qorv::reporting
