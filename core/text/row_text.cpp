// Row text parsing and writing in one pass over the text; query results of tens of MB go
// through here, so no step searches or copies more than once.
#include "core/text/row_text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <cstdint>
#include <exception>
#include <stdexcept>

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
    for (int c = 0; c < cols; ++c) len += grid.cell_view(c, r).size();
    std::string line;
    line.reserve(len);
    for (int c = 0; c < cols; ++c) {
      line += grid.cell_view(c, r);
      line += delimit;
    }
    line += rowdelimit;
    list.push_back(std::move(line));
  }
}

namespace {

// One pass over the lines into the packed cells of the grid; line li's text is text(li) at
// offset base(li). Returns the number of rows.
template <class TextOf>
int parse_rows(size_t lines, TextOf text_of, bool one_text, WorkTable& grid) {
  int row = 0;
  int last_cells = -1;
  size_t bad_lines = 0;
  size_t first_bad = 0;
  for (size_t li = 0; li < lines; ++li) {
    // The line, its length, its offset in its text (plain names: clang 14 cannot capture a
    // structured binding in the lambda below).
    const auto at_line = text_of(li);
    const char* const p = at_line.p;
    const size_t n = at_line.n, base = at_line.base;
    size_t start = 0;
    int col = 0;
    bool complete = false;
    // Each #7 in turn ends a cell; the first one followed by #6 ends the row.
    auto cell_end = [&](size_t hit) {
      grid.pack_cell(base + start);
      ++col;
      start = hit + 1;
      complete = start < n && p[start] == rowdelimit;
      return complete;
    };
    size_t at = 0;
    for (; at + 8 <= n && !complete; at += 8)
      for (uint64_t bits = delimit_bits(p + at); bits != 0; bits &= bits - 1)
        if (cell_end(at + static_cast<size_t>(std::countr_zero(bits) >> 3))) break;
    for (; at < n && !complete; ++at)
      if (p[at] == delimit) cell_end(at);
    size_t last_end = start - 1;  // the last cell's #7
    if (!complete) {
      if (n == 0) continue;
      if (bad_lines++ == 0) first_bad = li + 1;
      if (col == 0) continue;  // no cell at all
      if (start < n) {  // text after the last #7 is a last cell
        grid.pack_cell(base + start);
        ++col;
        last_end = n;
      }
    }
    grid.pack_row(one_text ? 0 : li, base + last_end);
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
}

// Room for rows like the first one, so that the bounds of a large result are not copied as they
// grow; never more cells than the text has #7 bytes to end them.
void reserve_like(std::string_view first, size_t lines, size_t bytes, WorkTable& grid) {
  size_t cells = 0;
  for (size_t at = first.find(delimit); at != std::string_view::npos; at = first.find(delimit, at + 1)) ++cells;
  grid.pack_reserve(std::min(cells * lines, bytes), lines);
}

struct LineAt {
  const char* p;
  size_t n;
  size_t base;
};

int fail(WorkTable& grid, const std::exception& e) {
  trace("strlisttogrid exception : " + std::string(e.what()), true);
  grid.set_row_count(0);
  return 0;
}

}  // namespace

int strlisttogrid(const std::vector<std::string>& list, WorkTable& grid) {
  try {
    // The lines are copied into one text: the list stays the caller's.
    size_t total = 0;
    for (const auto& l : list) total += l.size();
    if (total >= UINT32_MAX) throw std::length_error("row text of 4 GB or more");
    std::string text;
    text.reserve(total);
    for (const auto& l : list) text += l;
    grid.pack_begin(std::move(text));
    if (!list.empty()) reserve_like(list[0], list.size(), total, grid);
    size_t at = 0;
    return parse_rows(
        list.size(),
        [&](size_t li) {
          const LineAt l{list[li].data(), list[li].size(), at};
          at += list[li].size();
          return l;
        },
        true, grid);
  } catch (const std::exception& e) {
    return fail(grid, e);
  }
}

int strlisttogrid(std::vector<std::string>&& list, WorkTable& grid) {
  try {
    size_t total = 0;
    for (const auto& l : list) {
      if (l.size() >= UINT32_MAX) throw std::length_error("row text line of 4 GB or more");
      total += l.size();
    }
    const size_t lines = list.size();
    grid.pack_begin(std::move(list));
    if (lines > 0) reserve_like(grid.packed_text(0), lines, total, grid);
    return parse_rows(
        lines,
        [&](size_t li) {
          const std::string& l = grid.packed_text(li);
          return LineAt{l.data(), l.size(), 0};
        },
        false, grid);
  } catch (const std::exception& e) {
    return fail(grid, e);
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
