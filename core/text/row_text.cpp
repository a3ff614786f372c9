// Row text parsing and writing in one pass over the text; query results of tens of MB go
// through here, so no step searches or copies more than once.
#include "core/text/row_text.h"

#include <cstring>
#include <exception>

#include "core/log/trace.h"
#include "core/text/trim.h"

namespace qorv::core {

void gridtostrlist(const WorkTable& grid, std::vector<std::string>& list) {
  list.clear();
  const int rows = grid.row_count();
  const int cols = grid.col_count();
  list.reserve(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    size_t len = static_cast<size_t>(cols) + 1;
    for (int c = 0; c < cols; ++c) len += grid.cell(c, r).size();
    std::string line;
    line.reserve(len);
    for (int c = 0; c < cols; ++c) {
      line += grid.cell(c, r);
      line += delimit;
    }
    line += rowdelimit;
    list.push_back(std::move(line));
  }
}

int strlisttogrid(const std::vector<std::string>& list, WorkTable& grid) {
  try {
    grid.clear_cells();
    grid.reserve_rows(static_cast<int>(list.size()));
    int row = 0;
    int last_cells = -1;
    size_t bad_lines = 0;
    size_t first_bad = 0;
    for (size_t li = 0; li < list.size(); ++li) {
      const char* p = list[li].data();
      const size_t n = list[li].size();
      size_t start = 0;
      int col = 0;
      bool complete = false;
      if (n > 0) grid.reserve_cells(row, last_cells > 0 ? last_cells : 1);
      while (start <= n) {
        const void* hit = start < n ? std::memchr(p + start, delimit, n - start) : nullptr;
        if (hit == nullptr) break;
        const size_t end = static_cast<const char*>(hit) - p;
        grid.cell_ref(col, row).assign(p + start, end - start);
        ++col;
        start = end + 1;
        if (start < n && p[start] == rowdelimit) {
          complete = true;
          break;
        }
      }
      if (!complete) {
        if (n == 0) continue;
        if (bad_lines++ == 0) first_bad = li + 1;
        if (col == 0) continue;  // no cell at all
        if (start < n) grid.cell_ref(col++, row).assign(p + start, n - start);
      }
      last_cells = col;
      ++row;
    }
    if (bad_lines > 0) {
      trace("strlisttogrid: " + std::to_string(bad_lines) + " line(s) without row end, first line " +
                std::to_string(first_bad),
            true);
    }
    grid.set_row_count(row);
    grid.set_col_count(last_cells < 0 ? 1 : last_cells);
    return row;
  } catch (const std::exception& e) {
    trace("strlisttogrid exception : " + std::string(e.what()), true);
    grid.set_row_count(0);
    return 0;
  }
}

std::string row_line(std::initializer_list<std::string_view> cells) {
  size_t len = 1;
  for (auto c : cells) len += c.size() + 1;
  std::string line;
  line.reserve(len);
  for (auto c : cells) {
    line += c;
    line += delimit;
  }
  line += rowdelimit;
  return line;
}

std::vector<std::string> splitwords(std::string_view text, int max) {
  std::vector<std::string> words;
  if (max < 1) return words;
  std::string rest(text);
  while (static_cast<int>(words.size()) < max - 1) {
    const size_t blank = rest.find(' ');
    if (blank == std::string::npos) break;
    words.push_back(trim(std::string_view(rest).substr(0, blank)));
    rest = trim_left(std::string_view(rest).substr(blank, 255));
  }
  words.push_back(trim(rest));
  return words;
}

}  // namespace qorv::core
