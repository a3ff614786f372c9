/*
 * Draws three analysis pages from data kept per server. The two grid pages load a file from the
 * server's folder, sort its rows, pick those of the wanted nodes or machines and pass the row
 * numbers, a legend and a colour function to one shared drawing routine. That routine starts at
 * the page model's current line, adds pages as needed and leaves the line below the last row. The
 * pool usage page instead walks a ring of stored samples, oldest first, into a line chart with one
 * series per pool.
 */
#include "reporting/analysis/grid_pages.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/evgrids/event_grid.h"
#include "core/log/trace.h"
#include "core/nodes/node_selector.h"
#include "core/text/row_text.h"
#include "reporting/pages/line_chart.h"

namespace qorv::reporting {

namespace {

using platform::WinColor;

// Colours are in Windows order, blue in the high byte and red in the low one: 0x0000FF is red and
// 0xFF0000 is blue.
struct LegendEntry {
  const char* text;
  WinColor color;
};
// Has to agree with event_state_colour, which picks the colours of the cells this legend explains.
constexpr LegendEntry kEventLegend[] = {{"Complete", 0x00FF00}, {"Failed", 0x0000FF}, {"Missed", 0x00FFFF},
                                        {"Started", 0xFF0000},  {"Pending", 0xFFFF00}, {"?", 0xFFFFFF}};
constexpr LegendEntry kVmLegend[] = {{"Good backup", 0x00FF00}, {"No backup on that date", 0xFFFFFF}};

bool less_nocase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // toupper is undefined for negative values, which a plain char above 127 can have, hence the
    // cast.
    return std::toupper(static_cast<unsigned char>(x)) < std::toupper(static_cast<unsigned char>(y));
  });
}

bool equal_nocase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads as many characters of b as
  // a has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The file's lines, the header first and the rest sorted as text, parsed into grid; false when
// there is no such file.
bool load_grid(const std::string& path, core::WorkTable& grid) {
  auto lines = core::read_grid_lines(path);
  if (!lines) return false;
  // Sorting starts after the header to keep it in row 0. The size check also keeps begin() + 1
  // valid when the file has no lines.
  if (lines->size() > 1) std::sort(lines->begin() + 1, lines->end(), less_nocase);
  core::strlisttogrid(std::move(*lines), grid);
  return true;
}

// The grid's rows (header row 0 first and always) drawn as boxes from the current line, with
// the legend above them; continued on new pages without legend or header.
void draw_grid(PageModel& myp, const core::WorkTable& grid, const std::vector<int>& rows, int namew,
               const LegendEntry* legend, int entries, int spacing_parts, WinColor (*colour)(std::string_view)) {
  platform::Canvas& c = myp.canvas();
  const int mh = c.text_height("M");
  // All sizes follow the font: an M of 20 pixels gives rows of 28 with the text 4 below the row's
  // top.
  const int h = static_cast<int>(1.4 * mh);
  const int pad = static_cast<int>(0.2 * mh);
  const int width = myp.getpixelwidth();
  // What the name column leaves is shared by the days: 1900 pixels less 400 for names gives 50 for
  // each of 30 days. At least 1 pixel is kept when the names take up the whole width.
  const int cw = std::max(1, (width - namew) / core::kGridDays);
  const int off = (cw - c.text_width("M")) / 2;

  int y = myp.gettop();
  for (int i = 0; i < entries; ++i) {
    // Multiplying before dividing spreads the rounding: sixths of 1000 start at 0, 166, 333, 500,
    // 666 and 833.
    const int x = i * width / spacing_parts;
    myp.canvas().set_brush({legend[i].color});
    myp.canvas().set_pen({platform::kBlack, 1});
    myp.canvas().rectangle({x, y, x + cw, y + h});
    myp.canvas().set_brush({platform::kWhite, true});
    myp.canvas().text_out(x + 2 * cw, y + 2, legend[i].text);
  }
  y += 2 * h;

  for (int r : rows) {
    // A row moves to a new page as a whole; one that ends exactly on the bottom line still fits.
    if (myp.getbottom() < y + h) {
      myp.getnewpage();
      y = myp.gettop();
    }
    // Asked for again in each row, since a page may just have been started.
    platform::Canvas& cv = myp.canvas();
    cv.set_pen({platform::kBlack, 2});
    for (int col = 0; col <= core::kGridDays; ++col) {
      // Day column 3 with names of 400 and days of 50 pixels runs from 500 to 550.
      const int left = col == 0 ? 0 : namew + (col - 1) * cw;
      const int right = col == 0 ? namew : left + cw;
      // Columns the grid lacks are drawn as cells without a state. Columns beyond the days, such
      // as the node at the end of a VM row, are not reached by the loop.
      const std::string_view text = col < grid.col_count() ? grid.cell_view(col, r) : std::string_view{};
      if (col == 0 || r == 0) {
        cv.set_brush({platform::kSilver});
        cv.rectangle({left, y, right, y + h});
        cv.text_out(left + off, y + pad, text);
      } else {
        cv.set_brush({colour(text)});
        cv.rectangle({left, y, right, y + h});
      }
    }
    y += h;
    cv.set_brush({platform::kWhite});
  }
  // Hands the position back, so that whatever prints next starts below the grid.
  myp.settop(y);
}

}  // namespace

WinColor event_state_colour(std::string_view state) {
  if (state.empty()) return 0xFFFFFF;
  switch (state[0]) {
    case 'C': return 0x00FF00;
    case 'F': return 0x0000FF;
    case 'I':
    case 'S': return 0xFF0000;
    case 'M': return 0x00FFFF;
    case 'P': return 0xFFFF00;
    default: return 0xFFFFFF;
  }
}

WinColor vm_state_colour(std::string_view state) { return state == "1" ? 0x00FF00 : 0xFFFFFF; }

// Prints nothing when the server has no folder or the file is missing or empty. When the file is
// there but no row matches, the legend and header are still drawn.
void ev30day_buildandprint(const AnalysisEnv& env, int serv, const std::string& mynodes, PageModel& myp) {
  core::trace("121 ev30day build started");
  std::vector<std::string> nodes = env.nodelist(serv, mynodes, false);
  const auto dir = env.servdir(serv);
  core::WorkTable grid;
  if (dir && load_grid(*dir + core::evgrid_file(""), grid) && grid.row_count() > 0) {
    std::vector<int> rows = {0};
    platform::Canvas& c = myp.canvas();
    int widest = c.text_width("MM");
    for (int r = 1; r < grid.row_count(); ++r) {
      const std::string_view key = grid.cell_view(0, r);
      // The key is a schedule and a node split at the first blank: "DAILY NODE1" gives NODE1. A
      // key without a blank gives an empty node name.
      const size_t blank = key.find(' ');
      const std::string_view node = blank == std::string_view::npos ? std::string_view{} : key.substr(blank + 1);
      if (std::none_of(nodes.begin(), nodes.end(), [&](const std::string& n) { return equal_nocase(n, node); }))
        continue;
      rows.push_back(r);
    }
    // Only the rows to be printed set the width of the name column, with two Ms of room added.
    for (int r : rows) widest = std::max(widest, c.text_width(std::string(grid.cell_view(0, r)) + "MM"));
    // Spaced by a sixth of the width so that the last entry stays on the page.
    draw_grid(myp, grid, rows, widest, kEventLegend, 6, 6, event_state_colour);
  }
  core::trace("121 ev30day build ended");
}

void vmev30day_buildandprint(const AnalysisEnv& env, int serv, const std::string& myfilter, PageModel& myp) {
  core::trace("121 vmev30day build started");
  const auto dir = env.servdir(serv);
  core::WorkTable grid;
  std::vector<int> rows;
  if (dir && load_grid(*dir + core::vmevgrid_file(""), grid) && grid.row_count() > 0) {
    rows.push_back(0);
    for (int r = 1; r < grid.row_count(); ++r)
      if (core::nodeselected(grid.cell_view(0, r), myfilter)) rows.push_back(r);
  }
  const int namew = myp.canvas().text_width("LONGVMNAMEIGUESS");
  // Called even without a file: rows is then empty and just the legend appears, unlike on the
  // event grid page.
  draw_grid(myp, grid, rows, namew, kVmLegend, 2, 5, vm_state_colour);
  core::trace("121 vmev30day build ended");
}

void stguse_buildandprint(const AnalysisEnv& env, int serv, PageModel& myp) {
  core::trace("124 stguse buildandprint started");
  myp.printmillic(env.servname(serv) + " : 14 day storage pool usage", 'B');
  myp.getnewline(2);
  const std::optional<core::tmin15rec> store = env.min15(serv);
  LineChart lc;
  lc.myprintutil = &myp;
  lc.init();
  lc.setyscale(100);
  lc.ylabel = "Percent";
  if (store) {
    // nextfree is the slot written next, which in a full ring holds the oldest sample. A value
    // outside the ring is read as 0.
    const int next = store->nextfree >= 0 && store->nextfree < core::kMin15Samples ? store->nextfree : 0;
    for (int e = 0; e < core::kMin15Pools; ++e) {
      const std::string& pool = store->names[static_cast<size_t>(e)];
      if (pool.empty()) continue;
      for (int k = 0; k < core::kMin15Samples; ++k) {
        // Goes once round the ring in order of time. With 1344 slots and nextfree 1340 it reads
        // 1340 to 1343, then 0 to 1339. Slots never filled have time 0 and are left out.
        const core::min15sample& s = store->samples[static_cast<size_t>((next + k) % core::kMin15Samples)];
        if (s.time > 0) lc.add(pool, s.time, s.v[static_cast<size_t>(core::kElUtil + e)]);
      }
    }
  }
  // Also reached without a sample store; the chart then has no series.
  lc.print();
  core::trace("124 stguse buildandprint ended");
}

}  // namespace qorv::reporting
