// The work table: a grid of text cells addressed by column and row from 0, with a column
// count, a row count, an integer tag and an integer object per cell.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qorv::core {

// Cells live apart from the counts, as in the grids the collector was written for: a cell
// beyond the counts keeps its text and can be read; a cell never written reads as empty.
// One user at a time (the pool hands a table to one user).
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
  void set_cell(int col, int row, std::string text);
  // The stored cell, made when missing; throws std::out_of_range for a negative index.
  std::string& cell_ref(int col, int row);

  int64_t object(int col, int row) const;
  void set_object(int col, int row, int64_t value);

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

 private:
  std::vector<std::vector<std::string>> cells_;  // [row][col], rows of any length
  std::vector<std::vector<int64_t>> objects_;    // made on the first set_object
  int cols_ = 0;
  int rows_ = 0;
  int tag_ = 0;
};

// Empties the table as the pool does before a table is reused.
inline void cleargrid(WorkTable& grid) { grid.clear(); }

}  // namespace qorv::core
