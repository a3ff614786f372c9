/*
 * Turns relative section widths into millimetre offsets, then measures, makes room for and draws
 * the header and each grid row between those offsets. print() calls offsets() once, so header and
 * rows share the same column edges. Measuring comes first because the tallest cell decides both
 * whether a page break is needed and how far the current line moves down.
 */
#include "reporting/pages/header_grid.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/log/trace.h"
#include "core/text/formatting.h"
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

void HeaderGrid::clear() {
  localgrid.clear_cells();
  localgrid.set_row_count(1);
}

std::vector<int> HeaderGrid::offsets(int printable_mm) const {
  int n = std::min(static_cast<int>(header.size()), kMaxColumns);
  std::vector<int> off(n + 1, 0);
  long sum = 0;
  for (int i = 0; i < n; ++i) sum += header[i].width;
  // Width units per millimetre: widths adding up to 92 on 205 mm give 0.449, so a width of 30
  // steps by trunc(66.8) = 66. A ratio of 0 makes every step 0.
  double ratio = sum > 0 && printable_mm > 0 ? static_cast<double>(sum) / printable_mm : 0;
  for (int i = 1; i < n; ++i) {
    int step = ratio > 0 ? static_cast<int>(std::trunc(header[i - 1].width / ratio)) : 0;
    off[i] = std::max(0, off[i - 1] + step);
  }
  // The last edge is the full width, so the last column takes up what truncation lost.
  off[n] = printable_mm;
  return off;
}

void HeaderGrid::print(PageModel& myp) {
  int n = std::min(static_cast<int>(header.size()), kMaxColumns);
  if (n == 0) return;
  std::vector<int> off = offsets(myp.getwidth());
  myp.printmilliline(0, myp.getwidth());
  myp.getnewline(1);

  std::vector<int> lines(n);
  int tallest = 1;
  for (int i = 0; i < n; ++i) {
    lines[i] = myp.getnumlines(off[i], off[i + 1], header[i].text, 'B');
    tallest = std::max(tallest, lines[i]);
  }
  if (!myp.checknewline(tallest)) myp.getnewpage();
  for (int i = 0; i < n; ++i)
    myp.printmillicol(off[i], off[i + 1], header[i].text, 'B', i == 0 ? 'L' : 'C', lines[i] > 1);
  myp.getnewline(tallest);
  myp.printmilliline(0, myp.getwidth());
  myp.getnewline(1);

  std::vector<std::string> cells(n);
  for (int row = 0; row < localgrid.row_count(); ++row) {
    tallest = 0;
    for (int i = 0; i < n; ++i) {
      cells[i] = core::formatcell(header[i].imageindex, localgrid.cell_view(i, row));
      // Zero lines keep a column this narrow out of the row height and make the drawing loop skip
      // it.
      bool empty_column = myp.millix(off[i + 1]) - myp.millix(off[i]) < 1;
      lines[i] = empty_column ? 0 : myp.getnumlines(off[i], off[i + 1], cells[i], 'N');
      tallest = std::max(tallest, lines[i]);
    }
    // A row whose columns are all skipped still takes one line.
    tallest = std::max(tallest, 1);
    if (!myp.checknewline(tallest)) {
      core::trace("121 headgrid print 2, getting new page");
      myp.getnewpage();
    }
    if (row % 2 == 1) myp.grayrect(tallest);
    for (int i = 0; i < n; ++i)
      if (lines[i] > 0) myp.printmillicol(off[i], off[i + 1], cells[i], 'N', i == 0 ? 'L' : 'C', lines[i] > 1);
    myp.getnewline(tallest);
    if (core::tracing()) core::trace(fmt::format("121 headgrid print 3, tr.top= {}", myp.gettop()));
  }
}

}  // namespace qorv::reporting
