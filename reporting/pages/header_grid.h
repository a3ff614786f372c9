// `Theadgrid_f`: a table printed on the page model as a page table. Its columns come from the
// header sections (title, relative width, display code of `formatcell`), its cells from the grid.
#pragma once
#include <string>
#include <vector>

#include "core/text/work_table.h"

namespace qorv::reporting {

class PageModel;

struct HeaderSection {
  std::string text;
  int width = 0;        // relative to the other sections
  int imageindex = -1;  // display code of the column's cells; -1 the text unchanged
};

class HeaderGrid {
 public:
  static constexpr int kMaxColumns = 50;

  // Empties every column and sets one row.
  void clear();
  // Prints the header and every row from the model's current line; the header is not repeated
  // on a new page.
  void print(PageModel& myp);
  // Column offsets in millimetres, one more than there are columns (the last is the width).
  std::vector<int> offsets(int printable_mm) const;

  std::vector<HeaderSection> header;
  core::WorkTable localgrid;
};

}  // namespace qorv::reporting
