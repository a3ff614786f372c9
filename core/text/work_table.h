// The work table: a grid of text cells addressed by column and row from 0, with a column
// count, a row count, an integer tag and an integer object per cell.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/no_init_allocator.h"

namespace qorv::core {

// Cells live apart from the counts, as in the grids the collector was written for: a cell
// beyond the counts keeps its text and can be read; a cell never written reads as empty.
// One user at a time (the pool hands a table to one user).
//
// A table filled by the row parsers keeps whole texts (the client's output, the lines) and the
// bounds of each cell in them, with no string per cell; cell_view reads such a cell as it is.
// The first use of cell, cell_ref or a clear of a row or a column makes the strings once (the
// texts stay until the cells are emptied, so earlier views still read).
class WorkTable {
 public:
  int col_count() const { return cols_; }
  int row_count() const { return rows_; }
  void set_col_count(int n) { cols_ = n < 0 ? 0 : n; }
  void set_row_count(int n) { rows_ = n < 0 ? 0 : n; }
  // The query result code of the command channel, or what a user keeps there.
  int tag() const { return tag_; }
  void set_tag(int t) { tag_ = t; }

  const std::string& cell(int col, int row) const;
  // The cell's text without making a string; valid until the table is next written or emptied
  // (reads with cell do not end it).
  std::string_view cell_view(int col, int row) const;
  // The first cells of a row, as many as `cells` has room for, as cell_view reads them: the row
  // looked up once for them all (inline, below).
  void row_views(int row, std::span<std::string_view> cells) const;
  // row_views of rows 0 to rows - 1, each row's first N cells given to f in turn: the table
  // looked up once for them all (inline, below). f must not write the table.
  template <size_t N, class F>
  void each_row_views(int rows, F&& f) const;
  void set_cell(int col, int row, std::string text);
  // The stored cell, made when missing; throws std::out_of_range for a negative index.
  std::string& cell_ref(int col, int row);

  int64_t object(int col, int row) const;
  void set_object(int col, int row, int64_t value);
  // False when every object reads 0: none was set since the cells were last emptied.
  bool has_objects() const { return !objects_.empty(); }

  // Empties the cells (texts and objects) of one row or one column; the counts stay.
  void clear_row(int row);
  void clear_col(int col);
  // Empties every cell and object; the counts and the tag stay.
  void clear_cells();
  // Empties every cell and object, sets both counts and the tag to 0.
  void clear();
  // Room for n stored rows, and for n cells of one row, for a fill of known size.
  void reserve_rows(int n);
  void reserve_cells(int row, int n);

  // Filling from whole texts (used by the row parsers): pack_begin empties the cells and keeps
  // the texts; each row is then its cells' starts (pack_cell) in one text, closed by pack_row
  // with the end of its last cell. Cells of a row are back to back, one separator byte apart.
  void pack_begin(std::vector<std::string> texts);
  void pack_begin(std::string text);
  // Room for the bounds of a fill of about this many cells and rows.
  void pack_reserve(size_t cells, size_t rows);
  void pack_cell(size_t start) { bounds_.push_back(static_cast<uint32_t>(start)); }
  void pack_row(size_t text, size_t end);
  const std::string& packed_text(size_t i) const { return texts_[i]; }
  std::string& packed_text(size_t i) { return texts_[i]; }
  // The same bounds and row starts as pack_cell and pack_row add them, for a parser of one text
  // that writes many at a time: sized ahead (without zeroing) and cut back to what it wrote.
  using PackedBounds = std::vector<uint32_t, NoInitAllocator<uint32_t>>;
  PackedBounds& packed_bounds() { return bounds_; }
  PackedBounds& packed_row_starts() { return row_at_; }
  // The texts of a fill whose bounds and row starts were written through those two, after
  // pack_begin with no texts, and each row's text (kept only with more than one text).
  void pack_texts(std::vector<std::string> texts, std::vector<uint32_t> row_text);

  // The cells of a packed row at once, for readers of many cells: cell c is text + starts[c],
  // starts[c + 1] - 1 - starts[c] bytes long, for c below cells. Valid as cell_view's views are.
  struct PackedRow {
    const char* text = nullptr;
    const uint32_t* starts = nullptr;
    size_t cells = 0;
  };
  // False when the table holds no packed fill (read it with cell_view); a row past the fill
  // has no cells.
  bool packed_row(int row, PackedRow& out) const {
    if (row_at_.empty()) return false;
    out = PackedRow{};
    if (row < 0 || static_cast<size_t>(row) + 1 >= row_at_.size()) return true;
    const uint32_t first = row_at_[static_cast<size_t>(row)];
    out.text = texts_[row_text_.empty() ? 0 : row_text_[static_cast<size_t>(row)]].data();
    out.starts = bounds_.data() + first;
    out.cells = row_at_[static_cast<size_t>(row) + 1] - 1 - first;
    return true;
  }

 private:
  // Makes the strings of a packed fill and drops its bounds; the texts stay.
  void unpack() const;
  void drop_packed() const;

  // The packed fill: texts_, the cell starts of each row followed by one past its last cell's
  // separator (bounds_), where each row's starts begin (row_at_, one more at the end) and, with
  // more than one text, each row's text (row_text_).
  mutable std::vector<std::string> texts_;
  mutable PackedBounds bounds_;
  mutable PackedBounds row_at_;
  mutable std::vector<uint32_t> row_text_;

  mutable std::vector<std::vector<std::string>> cells_;  // [row][col], rows of any length
  std::vector<std::vector<int64_t>> objects_;    // made on the first set_object
  int cols_ = 0;
  int rows_ = 0;
  int tag_ = 0;
};

// Here so that a reader of a few cells of many rows gets it inline.
inline void WorkTable::row_views(int row, std::span<std::string_view> cells) const {
  size_t n = 0;
  PackedRow pr;
  if (row >= 0 && packed_row(row, pr)) {
    const size_t have = cells.size() < pr.cells ? cells.size() : pr.cells;
    for (; n < have; ++n) cells[n] = std::string_view(pr.text + pr.starts[n], pr.starts[n + 1] - 1 - pr.starts[n]);
  } else if (row >= 0 && static_cast<size_t>(row) < cells_.size()) {
    const auto& r = cells_[static_cast<size_t>(row)];
    for (; n < cells.size() && n < r.size(); ++n) cells[n] = r[n];
  }
  for (; n < cells.size(); ++n) cells[n] = {};
}

template <size_t N, class F>
void WorkTable::each_row_views(int rows, F&& f) const {
  std::array<std::string_view, N> cells{};
  int r = 0;
  if (!row_at_.empty()) {
    const size_t fill = row_at_.size() - 1;
    const int packed = rows < 0 ? 0 : static_cast<size_t>(rows) < fill ? rows : static_cast<int>(fill);
    const uint32_t* const at = row_at_.data();
    const uint32_t* const bounds = bounds_.data();
    const char* const one = texts_.empty() ? nullptr : texts_[0].data();
    for (; r < packed; ++r) {
      const char* const text = row_text_.empty() ? one : texts_[row_text_[static_cast<size_t>(r)]].data();
      const uint32_t* const starts = bounds + at[r];
      const size_t have = at[r + 1] - 1 - at[r];
      if (have >= N) [[likely]] {
        for (size_t n = 0; n < N; ++n) cells[n] = std::string_view(text + starts[n], starts[n + 1] - 1 - starts[n]);
      } else {
        for (size_t n = 0; n < N; ++n)
          cells[n] = n < have ? std::string_view(text + starts[n], starts[n + 1] - 1 - starts[n]) : std::string_view();
      }
      f(std::as_const(cells));
    }
    cells = {};  // rows past the fill have no cells
    for (; r < rows; ++r) f(std::as_const(cells));
    return;
  }
  for (; r < rows; ++r) {
    row_views(r, cells);
    f(std::as_const(cells));
  }
}

// Empties the table as the pool does before a table is reused.
inline void cleargrid(WorkTable& grid) { grid.clear(); }

}  // namespace qorv::core
