// WorkTable storage: rows of cells grown on demand, objects kept apart so that tables that
// never use them pay nothing.
#include "core/text/work_table.h"

#include <stdexcept>

namespace qorv::core {

namespace {
const std::string kEmpty;

void check_index(int col, int row) {
  if (col < 0 || row < 0) throw std::out_of_range("work table cell index below 0");
}
}  // namespace

const std::string& WorkTable::cell(int col, int row) const {
  if (col < 0 || row < 0 || static_cast<size_t>(row) >= cells_.size()) return kEmpty;
  const auto& r = cells_[row];
  return static_cast<size_t>(col) < r.size() ? r[col] : kEmpty;
}

std::string& WorkTable::cell_ref(int col, int row) {
  check_index(col, row);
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

void WorkTable::clear_row(int row) {
  if (row < 0) return;
  if (static_cast<size_t>(row) < cells_.size()) cells_[row].clear();
  if (static_cast<size_t>(row) < objects_.size()) objects_[row].clear();
}

void WorkTable::clear_col(int col) {
  if (col < 0) return;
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
  if (cells_.capacity() > kKeepRows) {
    std::vector<std::vector<std::string>>().swap(cells_);
  } else {
    cells_.clear();
  }
  std::vector<std::vector<int64_t>>().swap(objects_);
}

void WorkTable::clear() {
  clear_cells();
  cols_ = 0;
  rows_ = 0;
  tag_ = 0;
}

void WorkTable::reserve_rows(int n) {
  if (n > 0) cells_.reserve(static_cast<size_t>(n));
}

void WorkTable::reserve_cells(int row, int n) {
  check_index(0, row);
  if (static_cast<size_t>(row) >= cells_.size()) cells_.resize(static_cast<size_t>(row) + 1);
  if (n > 0) cells_[row].reserve(static_cast<size_t>(n));
}

}  // namespace qorv::core
