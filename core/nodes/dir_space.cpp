// getdirspace: the sizes of "q dirspace" are read with the shared TSM number reader, so "1.5 T"
// keeps its fraction; the rows of one device class are summed as they come.
#include "core/nodes/dir_space.h"

#include <stdexcept>
#include <string>

#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/text/grid_pool.h"
#include "core/text/tsm_numbers.h"

namespace qorv::core {

// Each size is truncated on its own, so two directories of 512 M add 0 GB to their class, not 1.
// With no blank in the text the whole of it is the number and the unit stays empty.
int64_t dirspace_gb(std::string_view size_text) {
  const size_t blank = size_text.find(' ');
  const std::string_view number = size_text.substr(0, blank);
  std::string_view unit = blank == std::string_view::npos ? std::string_view() : size_text.substr(blank + 1);
  while (!unit.empty() && unit.front() == ' ') unit.remove_prefix(1);
  return strtoMB(number, unit) / 1024;
}

int getdirspace(std::string_view src, int serv, WorkTable& grid) {
  return getdirspace(src, grid, [&](const std::string& command, WorkTable& out) {
    return localquery(src, serv, command, out);
  });
}

int getdirspace(std::string_view src, WorkTable& grid, const DirspaceRunner& run) {
  const std::string tag(src);
  trace(tag + " getdirspace starting");
  PooledGrid q = getgrid();
  int written = 0;
  try {
    const int rows = run("q dirspace", *q);
    int r = 0;
    // The inner loop's first pass compares row r with itself, so each turn of the outer loop takes
    // at least one row. A runner that returns 0 or less gives no rows and no error.
    while (r < rows) {
      const std::string devclass = q->cell(0, r);
      int64_t capacity = 0, available = 0;
      for (; r < rows && q->cell(0, r) == devclass; ++r) {
        capacity += dirspace_gb(q->cell(2, r));
        available += dirspace_gb(q->cell(3, r));
      }
      if (capacity == 0) throw std::domain_error("device class " + devclass + " has no capacity (division by zero)");
      // Multiplying first matters in integer division: 2124 * 100 / 3036 is 69, while 2124 / 3036
      // would already be 0.
      const int64_t used = (capacity - available) * 100 / capacity;
      grid.set_cell(0, written, devclass);
      grid.set_cell(1, written, std::to_string(capacity));
      grid.set_cell(2, written, std::to_string(available));
      grid.set_cell(3, written, std::to_string(used));
      ++written;
    }
    trace(tag + " getdirspace ended");
  } catch (const std::exception& e) {
    trace(tag + " getdirspace exception : " + e.what(), true);
    // One class without capacity voids the whole answer, including the rows already put in the
    // grid for earlier classes.
    written = 0;
  }
  grid.set_row_count(written);
  if (grid.col_count() < 4) grid.set_col_count(4);
  return written;
}

}  // namespace qorv::core
