#include "portals/grid_render.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/text/formatting.h"
#include "portals/html_escape.h"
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

namespace {

// Within the room made.
inline char* put(char* p, std::string_view t) {
  std::memcpy(p, t.data(), t.size());
  return p + t.size();
}

// Room for n bytes at p in buf: what buf holds goes to the page first when they do not fit.
// Returns where to write.
[[gnu::noinline]] char* flush(std::string& page, std::string& buf, char* p, size_t n) {
  page.append(buf.data(), static_cast<size_t>(p - buf.data()));
  if (buf.size() < n) buf.resize(n);
  return buf.data();
}
inline char* room(std::string& page, std::string& buf, char* p, size_t n) {
  return static_cast<size_t>(buf.data() + buf.size() - p) >= n ? p : flush(page, buf, p, n);
}

constexpr std::string_view kOddRow = "<tr class=\"odd\">";
constexpr std::string_view kEvenRow = "<tr class=\"even\">";
constexpr std::string_view kTagCell = "<td class=\"tag";
constexpr size_t kRowMarkup = sizeof "<tr class=\"even\"></tr>" - 1;
constexpr size_t kCellMarkup = sizeof "<td class=\"tag1\"></td>" - 1;
constexpr size_t kScratch = 64 * 1024;

// One cell, its colour tag (1 to 4) as its class, within the room made.
inline char* put_cell(char* p, int64_t tag, std::string_view text) {
  if (tag >= 1 && tag <= 4) {
    p = put(p, kTagCell);
    *p++ = static_cast<char>('0' + tag);
    p = put(p, "\">");
  } else {
    p = put(p, "<td>");
  }
  p = write_html_escaped(p, text);
  return put(p, "</td>");
}

// How a column's cells are shown, settled once per page: as they are, as sizes (written in
// place; the rare texts that are no plain number go to formatcell), or by formatcell.
enum class Shown : char { kept, size, formatted };

Shown shown_by(int type) {
  if (formatcell_keeps(type)) return Shown::kept;
  if (type == core::kCellBytes || type == core::kCellMB || type == core::kCellGB) return Shown::size;
  return Shown::formatted;
}

}  // namespace

// The page is written through a cursor into a scratch buffer that stays in the cache and goes
// to the page whenever it fills; the page's room is reserved beforehand from the first row (the
// rows of one answer are much alike). So a large page is neither built from temporaries nor
// copied at every regrow, and its memory is written once. Each row makes its room once, for
// its markup, its cells escaped and its sizes; a cell formatcell shows makes room for itself
// and what the row still needs.
std::string render_gengrid(const tqrec& def, const core::WorkTable& grid, PortalTrace* trace) {
  const int rows = data_rows(grid);
  const auto cols = static_cast<size_t>(std::max(def.count, grid.col_count()));
  std::vector<int> types(cols, -1);
  for (size_t c = 0; c < cols && c < def.coltype.size(); ++c) types[c] = def.coltype[c];
  std::vector<Shown> shown(cols);
  size_t row_markup = kRowMarkup;
  for (size_t c = 0; c < cols; ++c) {
    shown[c] = shown_by(types[c]);
    row_markup += kCellMarkup + (shown[c] == Shown::size ? html_escaped_room(core::kSizeCellRoom) : 0);
  }
  std::vector<std::string_view> cells(cols);
  // The row's cells into `cells`; returns their bytes.
  auto read_row = [&](int r) {
    size_t bytes = 0;
    core::WorkTable::PackedRow pr;
    if (grid.packed_row(r, pr)) {
      const size_t n = std::min(cols, pr.cells);
      for (size_t c = 0; c < n; ++c) {
        cells[c] = std::string_view(pr.text + pr.starts[c], pr.starts[c + 1] - 1 - pr.starts[c]);
        bytes += cells[c].size();
      }
      for (size_t c = n; c < cols; ++c) cells[c] = {};
    } else {
      for (size_t c = 0; c < cols; ++c) {
        cells[c] = grid.cell_view(static_cast<int>(c), r);
        bytes += cells[c].size();
      }
    }
    return bytes;
  };
  const size_t first_row = rows > 0 ? read_row(0) : 0;
  std::string page;
  page.reserve(512 + 64 * cols + static_cast<size_t>(rows) * (kRowMarkup + cols * kCellMarkup + first_row + first_row / 2));
  std::string buf(kScratch, '\0');
  char* p = room(page, buf, buf.data(), 128 + html_escaped_room(def.title.size()));
  p = put(p, "<h2 class=\"title\">");
  p = write_html_escaped(p, def.title);
  p = put(p, "</h2><table class=\"grid\"><thead><tr>");
  for (size_t c = 0; c < cols; ++c) {
    const std::string_view head = c < def.colhead.size() ? std::string_view(def.colhead[c]) : std::string_view();
    p = room(page, buf, p, 32 + html_escaped_room(head.size()));
    p = put(p, "<th>");
    p = write_html_escaped(p, head);
    p = put(p, "</th>");
  }
  p = room(page, buf, p, 32);
  p = put(p, "</tr></thead><tbody>");
  const bool objects = grid.has_objects();  // the colour tags
  for (int r = 1; r <= rows; ++r) {
    const size_t row_room = row_markup + html_escaped_room(r == 1 ? first_row : read_row(r - 1));
    p = room(page, buf, p, row_room);
    p = put(p, r % 2 ? kOddRow : kEvenRow);
    for (size_t c = 0; c < cols; ++c) {
      const std::string_view cell = cells[c];
      const int64_t tag = objects ? grid.object(static_cast<int>(c), r - 1) : 0;
      if (shown[c] == Shown::kept) {
        p = put_cell(p, tag, cell);
        continue;
      }
      if (shown[c] == Shown::size) {
        char size[core::kSizeCellRoom];
        if (const std::string_view text = core::size_cell_text(size, types[c], cell); !text.empty()) {
          p = put_cell(p, tag, text);
          continue;
        }
      }
      const std::string text = formatcell(types[c], cell, trace);
      p = room(page, buf, p, html_escaped_room(text.size()) + row_room);
      p = put_cell(p, tag, text);
    }
    p = put(p, "</tr>");
  }
  p = room(page, buf, p, 32);
  p = put(p, "</tbody></table>");
  page.append(buf.data(), static_cast<size_t>(p - buf.data()));
  return page;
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
