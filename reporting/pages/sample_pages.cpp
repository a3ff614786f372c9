/*
 * Prints fixed sample content through the page model, so that its text operations, tables and
 * charts run against a target. SamplePages fills two worksheets when the target is a workbook;
 * otherwise it draws text, three charts, a wrapping table and a Gantt chart. The page model holds
 * the current line: blocks are placed from it, and getnewline moves it past what was drawn.
 * TablePages repeats one table line until its last page is full.
 */
#include "reporting/pages/sample_pages.h"

#include <fmt/format.h>

#include "platform/clock.h"
#include "reporting/pages/chart_kit.h"
#include "reporting/pages/gantt_chart.h"
#include "reporting/pages/header_grid.h"
#include "reporting/pages/line_chart.h"

namespace qorv::reporting {

void SamplePages::print(PageModel& pm) {
  if (pm.buildtarget == kTargetXlsx) {
    for (int sheet = 0; sheet < 2; ++sheet) {
      if (sheet > 0) pm.getnewpage();
      pm.xlssetcolumnwidth(0, 30);
      pm.xlstextout(0, 0, "Node", platform::CellAlign::left, platform::CellType::text);
      pm.xlstextout(0, 1, "Files", platform::CellAlign::center, platform::CellType::text);
      for (int r = 1; r <= 5; ++r) {
        pm.xlstextout(r, 0, fmt::format("NODE{}", r), platform::CellAlign::left, platform::CellType::text);
        pm.xlstextout(r, 1, std::to_string(r * 1000), platform::CellAlign::center, platform::CellType::integer);
        pm.xlstextout(r, 2, "1.5", platform::CellAlign::right, platform::CellType::number);
      }
    }
    return;
  }
  pm.printmillic("Every text operation", 'L');
  pm.getnewline(2);
  pm.printmilli(5, "printmilli at 5 mm", 'N');
  pm.printmillia(100, "centred on 100 mm", 'B');
  pm.printmillir(200, "ending at 200 mm", 'N');
  pm.getnewline(1);
  pm.printmilliclip(5, 40, "a clipped text much longer than its room", 'N');
  pm.printmillidots(50, 120, "Dotted leader", 'N');
  pm.printmilliunderline(5, 120);
  pm.getnewline(1);
  pm.grayrect(2);
  pm.printmillicol(5, 60, "A multi-line cell whose words wrap inside the column", 'N', 'L', true);
  pm.printmillicol(60, 120, "centred", 'B', 'C', false);
  pm.printmillicol(120, 200, "right", 'N', 'R', false);
  // The cells above share one line position, so the wrapped cell's height comes from getnumlines.
  // It needs the same bounds, text and style as the printmillicol call, or the rule below could
  // cut through the text.
  pm.getnewline(pm.getnumlines(5, 60, "A multi-line cell whose words wrap inside the column", 'N'));
  pm.printmilliline(0, pm.getwidth());
  pm.getnewline(1);
  pm.prtextoutv(pm.millix(190), pm.gettop() + 60, "Turned text", true);
  pm.getnewline(8);

  platform::TDateTime now = platform::now();
  LineChart lc;
  lc.myprintutil = &pm;
  lc.title = "Storage pool usage";
  lc.ylabel = "GB";
  for (int d = 0; d < 14; ++d) {
    lc.add("BACKUPPOOL", now - 14 + d, 400 + d * 20);
    lc.add("ARCHIVEPOOL", now - 14 + d, 100 + (d % 4) * 30);
    lc.add("COPYPOOL", now - 14 + d, 690 - d * 10);
  }
  lc.print();

  XYLineChart trend;
  trend.title = "BACKUPPOOL occupancy (GB)";
  trend.looks = parse_chart_looks("GRADIENT=1,GRADSTART=$FFFFFF,GRADEND=$F0E0E0");
  trend.ymax = 110;
  // The highest point is 50 + 19 * 2.5 = 97.5, below ymax. Points 0 to 14 lie before now; from d =
  // 15, which falls on now, the second colour is used.
  for (int d = 0; d < 20; ++d)
    trend.points.push_back({now - 15 + d, 50.0 + d * 2.5, "    " + std::to_string(d + 1) + " Dec",
                            d < 15 ? platform::WinColor(0x0000FF) : platform::WinColor(0x008000)});
  // The next two charts draw straight on the canvas and share one top: the width is split at w / 2
  // and both are 14 lines high, so getnewline(15) clears them with a line to spare.
  int w = pm.printrect().right;
  trend.draw(pm.canvas(), {pm.printrect().left, pm.gettop(), w / 2, pm.gettop() + 14 * pm.getlineheight()});
  BarChart bars;
  bars.title = "Average data transfer per hour";
  bars.left_title = "MBytes";
  bars.series_color = 0x00FF00;
  bars.xmin = now - 1;
  bars.xmax = now;
  // 0.020832 of a day is about half an hour, which puts each bar in the middle of its hour; i % 7
  // gives bars 0, 7, 14 and 21 the value zero.
  for (int i = 0; i < 24; ++i) bars.bars.push_back({now - 1 + i / 24.0 + 0.020832, 100.0 * (i % 7), "", {}});
  bars.draw(pm.canvas(), {w / 2, pm.gettop(), w, pm.gettop() + 14 * pm.getlineheight()});
  pm.getnewline(15);

  HeaderGrid hg;
  hg.header = {{"Activity - entity", 30, -1}, {"Start", 15, -1}, {"End", 15, -1}, {"Elapsed", 10, -10},
               {"MB", 10, -5},                {"Rate", 12, -1}};
  hg.localgrid.set_col_count(6);
  hg.localgrid.set_row_count(table_rows);
  for (int r = 0; r < table_rows; ++r) {
    hg.localgrid.set_cell(0, r, fmt::format("BACKUP - NODE{:02} with a long name that wraps", r));
    hg.localgrid.set_cell(1, r, "2026-12-15 01:00");
    hg.localgrid.set_cell(2, r, "2026-12-15 02:30");
    hg.localgrid.set_cell(3, r, std::to_string(5400 + r));
    hg.localgrid.set_cell(4, r, std::to_string(1234567 * (r + 1)));
    hg.localgrid.set_cell(5, r, "1.2 GB/hour");
  }
  hg.print(pm);
  pm.getnewline(1);

  GanttChart g;
  g.myprintutil = &pm;
  g.init(now - gantt_days, now);
  for (int i = 0; i < gantt_lines; ++i) {
    std::string key = fmt::format("NODE{:02}", i);
    for (int d = 0; d < gantt_days; d += 3) {
      // The i % 5 term shifts the lines by up to 0.4 day. The second bar starts 0.5 day after the
      // first, which lasts 0.6, so they share 0.1 day.
      platform::TDateTime s = now - gantt_days + d + (i % 5) * 0.1;
      g.add(key, s, s + 0.6, 0x00FF00, i);
      g.add(key, s + 0.5, s + 0.8, 0x0000FF, i);  // overlaps: a sub-line
    }
  }
  g.print();
}

// Every sheet asks for the same name, which is no valid sheet name: the workbook must mend it.
std::string SamplePages::getsheetname(int) { return "srv1 : Node [accounting]"; }

void TablePages::print(PageModel& pm) {
  int lines = 0;
  while (pm.page() <= pages_) {
    pm.printmilli(5, fmt::format("NODE{:05}", lines), 'N');
    pm.printmillia(60, "BACKUP", 'N');
    pm.printmillir(110, std::to_string(lines * 4096), 'N');
    pm.printmilliclip(120, 160, "2026-12-16 06:00:00", 'N');
    pm.printmillicol(160, 200, "Completed", 'N', 'C', false);
    ++lines;
    // Leaves once the last page is full, before getnewline would start one page more.
    if (pm.page() == pages_ && !pm.linesavail(1)) break;
    pm.getnewline(1);
  }
}

}  // namespace qorv::reporting
