#include "portals/grid_render.h"

#include <algorithm>

#include "portals/html_page.h"
#include "portals/portal_format.h"

namespace qorv::portals {

namespace {

const char* day_class(std::string_view cell) {
  switch (cell.empty() ? ' ' : cell[0]) {
    case 'C': return "ev-c";
    case 'F': return "ev-f";
    case 'I':
    case 'S': return "ev-s";
    case 'M': return "ev-m";
    case 'P': return "ev-p";
    default: return "ev-n";
  }
}

// The status a day letter stands for, as a tooltip.
const char* day_status(std::string_view cell) {
  switch (cell.empty() ? ' ' : cell[0]) {
    case 'C': return "Completed";
    case 'F': return "Failed";
    case 'I': return "In progress";
    case 'S': return "Started";
    case 'M': return "Missed";
    case 'P': return "Pending";
    default: return "No event";
  }
}

std::string legend(std::initializer_list<std::pair<const char*, const char*>> items) {
  std::string h = "<ul class=\"legend\">";
  for (const auto& [cls, text] : items)
    h += std::string("<li><span class=\"swatch ") + cls + "\"></span>" + html_escape(text) + "</li>";
  return h + "</ul>";
}

}  // namespace

int data_rows(const core::WorkTable& grid) {
  if (grid.row_count() == 1 && grid.cell_view(0, 0).empty()) return 0;
  return grid.row_count();
}

std::string render_gengrid(const tqrec& def, const core::WorkTable& grid, PortalTrace* trace) {
  const int rows = data_rows(grid);
  const int cols = std::max(def.count, grid.col_count());
  std::string h = "<h2 class=\"title\">" + html_escape(def.title) + "</h2><table class=\"grid\"><thead><tr>";
  for (int c = 0; c < cols; ++c)
    h += "<th>" + html_escape(c < static_cast<int>(def.colhead.size()) ? def.colhead[static_cast<size_t>(c)] : "") + "</th>";
  h += "</tr></thead><tbody>";
  for (int r = 1; r <= rows; ++r) {
    h += r % 2 ? "<tr class=\"odd\">" : "<tr class=\"even\">";
    for (int c = 0; c < cols; ++c) {
      const int type = c < static_cast<int>(def.coltype.size()) ? def.coltype[static_cast<size_t>(c)] : -1;
      const int64_t tag = grid.object(c, r - 1);
      h += tag >= 1 && tag <= 4 ? "<td class=\"tag" + std::to_string(tag) + "\">" : std::string("<td>");
      h += html_escape(formatcell(type, grid.cell_view(c, r - 1), trace)) + "</td>";
    }
    h += "</tr>";
  }
  h += "</tbody></table>";
  return h;
}

std::string render_evgrid(const core::WorkTable& grid, std::string_view schedule) {
  std::string h = "<h2 class=\"title\">30 day event history</h2>";
  h += legend({{"ev-c", "Complete"}, {"ev-f", "Failed"}, {"ev-m", "Missed"}, {"ev-s", "Started"},
               {"ev-p", "Pending"}, {"ev-n", "No event"}});
  h += "<table class=\"history\">";
  const bool all = schedule == kAllSchedules;
  const int cols = grid.col_count();
  for (int r = 0; r < grid.row_count(); ++r) {
    if (r > 0 && !all && grid.cell_view(0, r) != schedule) continue;
    h += "<tr>";
    for (int c = 0; c < cols; ++c) {
      const std::string_view cell = grid.cell_view(c, r);
      if (r == 0)
        h += "<th class=\"head\">" + html_escape(cell) + "</th>";
      else if (c < 2)
        h += "<th class=\"name\">" + html_escape(cell) + "</th>";
      else
        h += std::string("<td class=\"") + day_class(cell) + "\" title=\"" + day_status(cell) + "\"></td>";
    }
    h += "</tr>";
  }
  return h + "</table>";
}

std::string render_vmevgrid(const core::WorkTable& grid) {
  std::string h = "<h2 class=\"title\">VM 30 day backup history</h2>";
  h += legend({{"ev-c", "Good backup"}, {"ev-n", "No backup on that date"}});
  h += "<table class=\"history\">";
  for (int r = 0; r < grid.row_count(); ++r) {
    h += "<tr>";
    for (int c = 0; c < 31; ++c) {
      const std::string_view cell = grid.cell_view(c, r);
      if (r == 0)
        h += std::string("<th class=\"") + (c < 2 ? "head left" : "head") + "\">" + html_escape(cell) + "</th>";
      else if (c == 0)
        h += "<th class=\"name\">" + html_escape(cell) + "</th>";
      else
        h += cell.empty() ? "<td class=\"ev-n\" title=\"No backup\"></td>" : "<td class=\"ev-c\" title=\"Backed up\"></td>";
    }
    h += "</tr>";
  }
  return h + "</table>";
}

const std::string& grid_css() {
  static const std::string css = R"(h2.title{font-size:13pt}
table.grid tr.odd td{background:#FFFFFF}
table.grid tr.even td{background:#E0E0E0}
table.grid tr td.tag1{background:#CCFFCC}
table.grid tr td.tag2{background:#FFFFCC}
table.grid tr td.tag3{background:#FFBBBB}
table.grid tr td.tag4{background:#CCCCFF}
table.history{border-collapse:collapse}
table.history th{background:#C0C0C0;font-weight:normal;padding:1px 4px;border:1px solid #FFF}
table.history th.head{text-align:center}
table.history th.left,table.history th.name{text-align:left}
table.history td{width:14px;height:14px;border:1px solid #DDD;padding:0}
.ev-c{background:#00FF00}
.ev-f{background:#FF0000}
.ev-s{background:#0000FF}
.ev-m{background:#FFFF00}
.ev-p{background:#00FFFF}
.ev-n{background:#FFFFFF}
ul.legend{list-style:none;padding:0;display:flex;gap:16px}
ul.legend .swatch{display:inline-block;width:12px;height:12px;border:1px solid #999;margin-right:4px;vertical-align:middle}
)";
  return css;
}

}  // namespace qorv::portals
