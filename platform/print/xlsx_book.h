// An XLSX workbook of worksheets of cells, on libxlsxwriter: one sheet per page, A4 paper,
// thin grey borders on every written cell, sheet names made valid and unique.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

enum class CellAlign { left, center, right };
// money: a number shown with two decimals.
enum class CellType { text, integer, number, money };

// A name Excel takes for a sheet: at most 31 characters, none of []:*?/\ (each becomes "_"),
// no apostrophe at either end, not empty ("Sheet<n>"), and unlike every name in `taken`
// without regard to case ("name (2)", "name (3)", ... cut to fit). Windows-1252 in and out.
std::string valid_sheet_name(std::string_view wanted, const std::vector<std::string>& taken, int sheet_no);

class XlsxBook {
 public:
  XlsxBook();
  ~XlsxBook();
  XlsxBook(const XlsxBook&) = delete;
  XlsxBook& operator=(const XlsxBook&) = delete;

  // Starts a workbook written to path on close; false with *err when that cannot be.
  bool open(const std::string& path, std::string* err);
  // Adds a worksheet and makes it current; the name is made valid and unique first. Returns
  // the name used, empty (with *err) when the sheet could not be added.
  std::string add_sheet(std::string_view name, std::string* err);
  void set_landscape(bool on);
  int sheet_count() const;
  // Cells of the current sheet (row and column from 0); false with nothing written when there
  // is no sheet or the library refused. A text or integer cell of a text that is no number is a
  // text cell.
  bool write(int row, int col, std::string_view text, CellAlign align, CellType type);
  bool set_column_width(int col, double width);
  // Writes and closes the file; false with *err when that failed.
  bool close(std::string* err);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorv::platform
