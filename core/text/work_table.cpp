// WorkTable storage: rows of cells grown on demand, objects kept apart so that tables that
// never use them pay nothing.
#include "core/text/work_table.h"

#include <stdexcept>
#include <type_traits>


namespace qorv::core {

namespace {
// Holds a table's cells in one of two forms: rows of separate strings, or packed, as whole texts
// with offsets marking where cells begin. A non-empty row_at_ marks the packed form, which
// pack_begin starts and pack_row extends row by row. cell_view reads either form in place, while
// the methods that hand out or change strings first call unpack, which builds the rows once.
// Objects live in their own rows and are untouched by that switch.
const std::string kEmpty;

void check_index(int col, int row) {
  if (col < 0 || row < 0) throw std::out_of_range("work table cell index below 0");
}
}  // namespace

// Though const, the first call on a packed table converts it, because a string reference needs a
// real string. Cells outside the stored rows give the shared empty string, so reading never grows
// the table.
const std::string& WorkTable::cell(int col, int row) const {
  if (!row_at_.empty()) unpack();
  if (col < 0 || row < 0 || static_cast<size_t>(row) >= cells_.size()) return kEmpty;
  const auto& r = cells_[row];
  return static_cast<size_t>(col) < r.size() ? r[col] : kEmpty;
}

std::string_view WorkTable::cell_view(int col, int row) const {
  if (col < 0 || row < 0) return {};
  if (!row_at_.empty()) {
    if (static_cast<size_t>(row) + 1 >= row_at_.size()) return {};
    const size_t i = row_at_[static_cast<size_t>(row)] + static_cast<size_t>(col);
    // The last bound of a row only closes its last cell, so it does not count as a cell itself.
    if (i + 1 >= row_at_[static_cast<size_t>(row) + 1]) return {};
    const std::string& text = texts_[row_text_.empty() ? 0 : row_text_[static_cast<size_t>(row)]];
    return std::string_view(text.data() + bounds_[i], bounds_[i + 1] - 1 - bounds_[i]);
  }
  if (static_cast<size_t>(row) >= cells_.size()) return {};
  const auto& r = cells_[static_cast<size_t>(row)];
  return static_cast<size_t>(col) < r.size() ? std::string_view(r[static_cast<size_t>(col)]) : std::string_view();
}

// Grows the rows, and then the row, to reach the cell. Growing a row may move its strings, so a
// reference taken earlier to another cell of that row may no longer hold.
std::string& WorkTable::cell_ref(int col, int row) {
  check_index(col, row);
  if (!row_at_.empty()) unpack();
  if (static_cast<size_t>(row) >= cells_.size()) cells_.resize(static_cast<size_t>(row) + 1);
  auto& r = cells_[row];
  if (static_cast<size_t>(col) >= r.size()) r.resize(static_cast<size_t>(col) + 1);
  return r[col];
}

void WorkTable::set_cell(int col, int row, std::string text) { cell_ref(col, row) = std::move(text); }

int64_t WorkTable::object(int col, int row) const {
  if (col < 0 || row < 0 || static_cast<size_t>(row) >= objects_.size()) return 0;
  const auto& r = objects_[row];
  return static_cast<size_t>(col) < r.size() ? r[col] : 0;
}

void WorkTable::set_object(int col, int row, int64_t value) {
  check_index(col, row);
  if (static_cast<size_t>(row) >= objects_.size()) objects_.resize(static_cast<size_t>(row) + 1);
  auto& r = objects_[row];
  if (static_cast<size_t>(col) >= r.size()) r.resize(static_cast<size_t>(col) + 1, 0);
  r[col] = value;
}

// The row stays in place as an empty one, so the rows after it keep their indexes. A negative
// index is ignored here, while the setters throw.
void WorkTable::clear_row(int row) {
  if (row < 0) return;
  if (!row_at_.empty()) unpack();
  if (static_cast<size_t>(row) < cells_.size()) cells_[row].clear();
  if (static_cast<size_t>(row) < objects_.size()) objects_[row].clear();
}

void WorkTable::clear_col(int col) {
  if (col < 0) return;
  if (!row_at_.empty()) unpack();
  for (auto& r : cells_) {
    if (static_cast<size_t>(col) < r.size()) r[col].clear();
  }
  for (auto& r : objects_) {
    if (static_cast<size_t>(col) < r.size()) r[col] = 0;
  }
}

void WorkTable::clear_cells() {
  // A table that held a large result gives its memory back; a small one keeps its room.
  constexpr size_t kKeepRows = 1024;
  // Capacity is tested because clear() alone would keep the room of the largest result so far;
  // swapping with a temporary frees it.
  if (cells_.capacity() > kKeepRows) {
    std::vector<std::vector<std::string>>().swap(cells_);
  } else {
    cells_.clear();
  }
  std::vector<std::vector<int64_t>>().swap(objects_);
  drop_packed();
}

void WorkTable::clear() {
  clear_cells();
  cols_ = 0;
  rows_ = 0;
  tag_ = 0;
}

void WorkTable::reserve_rows(int n) {
  // Unpacking replaces cells_ as a whole, so room reserved before it would be lost.
  if (!row_at_.empty()) unpack();
  if (n > 0) cells_.reserve(static_cast<size_t>(n));
}

void WorkTable::reserve_cells(int row, int n) {
  check_index(0, row);
  if (!row_at_.empty()) unpack();
  if (static_cast<size_t>(row) >= cells_.size()) cells_.resize(static_cast<size_t>(row) + 1);
  if (n > 0) cells_[row].reserve(static_cast<size_t>(n));
}

void WorkTable::pack_begin(std::vector<std::string> texts) {
  clear_cells();
  texts_ = std::move(texts);
  // The first row starts at bound 0. This entry also switches the table to the packed form, even
  // while it has no rows.
  row_at_.push_back(0);
}

void WorkTable::pack_begin(std::string text) {
  clear_cells();
  texts_.push_back(std::move(text));
  row_at_.push_back(0);
}

void WorkTable::pack_texts(std::vector<std::string> texts, std::vector<uint32_t> row_text) {
  texts_ = std::move(texts);
  if (texts_.size() > 1)
    row_text_ = std::move(row_text);
  else
    row_text_.clear();
}

// Each row needs one bound per cell plus a closing one. The texts must be set before, as their
// number decides whether row_text_ is used.
void WorkTable::pack_reserve(size_t cells, size_t rows) {
  bounds_.reserve(cells + rows);
  row_at_.reserve(rows + 1);
  if (texts_.size() > 1) row_text_.reserve(rows);
}

// Closes a row whose last cell ends at offset end. The bound is end + 1, as if another cell
// followed one separator later, because readers subtract 1 from the next bound. For "ab;c" the
// bounds are 0, 3 and 5, giving lengths 3 - 1 - 0 = 2 and 5 - 1 - 3 = 1.
void WorkTable::pack_row(size_t text, size_t end) {
  bounds_.push_back(static_cast<uint32_t>(end + 1));
  row_at_.push_back(static_cast<uint32_t>(bounds_.size()));
  if (texts_.size() > 1) row_text_.push_back(static_cast<uint32_t>(text));
}

// Call only while packed: with row_at_ empty the row count would wrap around.
void WorkTable::unpack() const {
  const size_t rows = row_at_.size() - 1;
  std::vector<std::vector<std::string>> cells(rows);
  for (size_t r = 0; r < rows; ++r) {
    const size_t first = row_at_[r], last = row_at_[r + 1] - 1;
    const char* base = texts_[row_text_.empty() ? 0 : row_text_[r]].data();
    auto& row = cells[r];
    row.reserve(last - first);
    for (size_t i = first; i < last; ++i) row.emplace_back(base + bounds_[i], bounds_[i + 1] - 1 - bounds_[i]);
  }
  // The texts stay until the cells are emptied: a view taken before still reads its cell.
  std::vector<std::string> texts = std::move(texts_);
  // This frees texts_, so the texts are moved out before and put back after; moving the vector
  // leaves its strings where they are.
  drop_packed();
  texts_ = std::move(texts);
  cells_ = std::move(cells);
}

void WorkTable::drop_packed() const {
  std::vector<std::string>().swap(texts_);
  // The bounds of a small result keep their room for the next one, as the cells do.
  constexpr size_t kKeepBounds = 16384;
  auto empty = [](auto& v) {
    if (v.capacity() > kKeepBounds)
      std::remove_reference_t<decltype(v)>().swap(v);
    else
      v.clear();
  };
  empty(bounds_);
  // Emptying row_at_ is what ends the packed form.
  empty(row_at_);
  empty(row_text_);
}

}  // namespace qorv::core
