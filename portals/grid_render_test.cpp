// The shared grid pages as HTML: column titles also without rows, cells by their display codes,
// tag and row colours, escaping, and the two 30-day histories with the schedule filter.
#include "portals/grid_render.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "portals/html_escape.h"
#include "portals/portal_client.h"
#include "portals/portal_format.h"

namespace qorv::portals {
namespace {

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

TEST(GridRender, GeneralGridTitlesCellsAndColours) {
  const tqrec& def = qrec(PortalKind::Customer)[10];  // Node disk status, 9 columns
  core::WorkTable empty;
  empty.set_col_count(1);  // an empty answer: one column, one empty row
  empty.set_row_count(1);
  const std::string e = render_gengrid(def, empty, nullptr);
  EXPECT_NE(e.find("<h2 class=\"title\">Node disk status</h2>"), std::string::npos);
  EXPECT_EQ(count_of(e, "<th>"), 9u);
  EXPECT_NE(e.find("<th>TSM space used</th>"), std::string::npos);
  EXPECT_EQ(count_of(e, "<tr class="), 0u);

  core::WorkTable g;
  g.set_col_count(9);
  g.set_row_count(3);
  g.set_cell(0, 0, "<script>alert(1)</script>");
  g.set_cell(2, 0, "C:\\It's \xA4");
  g.set_cell(3, 0, "2048.0");
  g.set_cell(0, 2, "Sum - N1");
  for (int c = 0; c < 9; ++c) g.set_object(c, 2, 2);
  const std::string h = render_gengrid(def, g, nullptr);
  EXPECT_EQ(h.find("<script>"), std::string::npos);
  EXPECT_NE(h.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(h.find("C:\\It&#39;s \xC2\xA4"), std::string::npos);  // UTF-8 out
  EXPECT_NE(h.find("<td> 2.0 GB</td>"), std::string::npos) << h;  // -3: MB with unit
  EXPECT_EQ(count_of(h, "<tr class=\"odd\">"), 2u);
  EXPECT_EQ(count_of(h, "<tr class=\"even\">"), 1u);
  EXPECT_EQ(count_of(h, "<td class=\"tag2\">"), 9u);
  EXPECT_EQ(count_of(h, "<td class=\"tag"), 9u);
  EXPECT_NE(grid_css().find("td.tag3{background:#FFBBBB}"), std::string::npos);
}

// The page as the cells read one by one: title, heads, and each cell converted, escaped and
// wrapped, which the page writer must match byte for byte.
std::string plain_gengrid(const tqrec& def, const core::WorkTable& grid) {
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
      h += html_escape(formatcell(type, grid.cell_view(c, r - 1), nullptr)) + "</td>";
    }
    h += "</tr>";
  }
  return h + "</tbody></table>";
}

TEST(GridRender, GeneralGridLargeAndOddCells) {
  const tqrec& def = qrec(PortalKind::Customer)[10];  // 9 columns, three of them sizes
  // Rows past the writer's 64 KB at a time, a cell larger than that, every byte, tags, rows
  // with fewer cells than the others and a table wider than the definition.
  core::WorkTable g;
  g.set_col_count(11);
  g.set_row_count(3000);
  for (int r = 0; r < 3000; ++r) {
    for (int c = 0; c < (r % 7 == 3 ? 4 : 11); ++c) g.set_cell(c, r, "c" + std::to_string(r * 11 + c) + (r % 5 ? "" : "<&'\"\xE9"));
    g.set_cell(3, r, std::to_string(r * 1536) + ".0");
    if (r % 9 == 0) g.set_object(r % 11, r, 1 + r % 5);
  }
  std::string every;
  for (int b = 0; b < 256; ++b) every += static_cast<char>(b);
  g.set_cell(2, 10, every);
  g.set_cell(0, 20, std::string(100000, '<') + "x");
  g.set_cell(5, 30, "not a number");
  const std::string page = render_gengrid(def, g, nullptr);
  EXPECT_EQ(page, plain_gengrid(def, g));
  EXPECT_GT(page.size(), 400000u);

  core::WorkTable parsed;  // a table of whole texts, as the replies fill them
  parse_rows_reply("N1\x07" "D\x07" "/a&b\x07" "2048\x07" "50\x07" "1024\x07" "1\x07" "512.00\x07" "POOL\x07\x06"
                   "N2\x07\x07\x07\x07\x06",
                   parsed);
  EXPECT_EQ(render_gengrid(def, parsed, nullptr), plain_gengrid(def, parsed));
  core::WorkTable empty;
  empty.set_row_count(1);
  EXPECT_EQ(render_gengrid(def, empty, nullptr), plain_gengrid(def, empty));
}

// Packed rows past the writer's 64 KB, with sizes in every form (plain, grouped, signed, not a
// number, empty), long formatted cells between cells that grow six times when escaped, rows
// shorter and longer than the definition.
TEST(GridRender, GeneralGridOfPackedRows) {
  tqrec def;
  def.title = "Sizes & <more>";
  def.count = 8;
  const int types[] = {-2, -1, -3, -5, -1, -13, -4, -1};
  for (int c = 0; c < def.count; ++c) {
    def.colhead[static_cast<size_t>(c)] = "h" + std::to_string(c);
    def.coltype[static_cast<size_t>(c)] = types[c];
  }
  const char* sizes[] = {"2048", "1,234,567", "-1025", " 42 ", "x", "", "1.234", "99999999999999999999", "0.5", "1e3"};
  std::string text;
  for (int r = 0; r < 2500; ++r) {
    const int cells = r % 13 == 5 ? 3 : r % 17 == 2 ? 10 : 8;
    for (int c = 0; c < cells; ++c) {
      if (types[c % 8] == -1)
        text += r % 50 == 7 ? std::string(9000, "<&\xE9"[c % 3]) : "t" + std::to_string(r) + "<'" + std::to_string(c);
      else if (types[c % 8] == -5 || types[c % 8] == -4)
        text += r % 50 == 7 ? std::string(9000, '7') : std::to_string(r * 977);
      else
        text += sizes[(r + c) % 10];
      text += '\x07';
    }
    text += '\x06';
  }
  // A row larger than the writer's buffer, its sizes given by formatcell far longer than their
  // texts and its texts six times longer escaped.
  for (int c = 0; c < 8; ++c) text += (types[c] == -1 ? std::string(9000, '"') : types[c] < -3 ? "1" : "1e308") + '\x07';
  text += '\x06';
  core::WorkTable g;
  parse_rows_reply(text, g);
  for (int r = 0; r < 2500; r += 11) g.set_object(r % 9, r, r % 6);
  const std::string page = render_gengrid(def, g, nullptr);
  EXPECT_EQ(page, plain_gengrid(def, g));
  EXPECT_GT(page.size(), 500000u);
}

core::WorkTable history() {
  core::WorkTable g;
  g.set_col_count(32);
  g.set_row_count(3);
  for (int c = 2; c < 32; ++c) g.set_cell(c, 0, std::to_string(c - 1));
  const char* letters[2] = {"CFISMPX ", "C       "};
  const char* names[2][2] = {{"DAILY", "N1"}, {"WEEKLY <b>", "N2"}};
  for (int r = 1; r <= 2; ++r) {
    g.set_cell(0, r, names[r - 1][0]);
    g.set_cell(1, r, names[r - 1][1]);
    for (int c = 2; c < 32; ++c) g.set_cell(c, r, " ");
    for (int k = 0; k < 8; ++k) g.set_cell(2 + k, r, std::string(1, letters[r - 1][k]));
  }
  return g;
}

TEST(GridRender, ScheduleHistoryColoursAndFilter) {
  const core::WorkTable g = history();
  const std::string all = render_evgrid(g, kAllSchedules);
  EXPECT_NE(all.find("30 day event history"), std::string::npos);
  for (const char* l : {"Complete", "Failed", "Missed", "Started", "Pending", "No event"})
    EXPECT_NE(all.find(std::string("</span>") + l + "</li>"), std::string::npos) << l;
  EXPECT_NE(all.find("<td class=\"ev-c\" title=\"Completed\"></td><td class=\"ev-f\" title=\"Failed\"></td>"
                     "<td class=\"ev-s\" title=\"In progress\"></td><td class=\"ev-s\" title=\"Started\"></td>"
                     "<td class=\"ev-m\" title=\"Missed\"></td><td class=\"ev-p\" title=\"Pending\"></td>"
                     "<td class=\"ev-n\" title=\"No event\"></td><td class=\"ev-n\""),
            std::string::npos);
  EXPECT_NE(all.find("<th class=\"name\">WEEKLY &lt;b&gt;</th>"), std::string::npos);
  EXPECT_EQ(count_of(all, "<tr>"), 3u);
  // One schedule: the title row and its rows; an exact comparison.
  const std::string one = render_evgrid(g, "WEEKLY <b>");
  EXPECT_EQ(count_of(one, "<tr>"), 2u);
  EXPECT_EQ(one.find("DAILY"), std::string::npos);
  EXPECT_EQ(count_of(render_evgrid(g, "daily"), "<tr>"), 1u);
  EXPECT_NE(grid_css().find(".ev-p{background:#00FFFF}"), std::string::npos);
}

TEST(GridRender, VmHistoryMarksBackedUpDays) {
  core::WorkTable g;
  g.set_col_count(31);
  g.set_row_count(2);
  g.set_cell(1, 0, "1");
  g.set_cell(0, 1, "web01");
  g.set_cell(1, 1, "1");
  const std::string h = render_vmevgrid(g);
  EXPECT_NE(h.find("VM 30 day backup history"), std::string::npos);
  EXPECT_NE(h.find("</span>Good backup</li>"), std::string::npos);
  EXPECT_NE(h.find("</span>No backup on that date</li>"), std::string::npos);
  EXPECT_NE(h.find("<th class=\"name\">web01</th><td class=\"ev-c\""), std::string::npos);
  EXPECT_EQ(count_of(h, "class=\"ev-c\" title"), 1u);
  EXPECT_EQ(count_of(h, "class=\"ev-n\" title"), 29u);
}

}  // namespace
}  // namespace qorv::portals
