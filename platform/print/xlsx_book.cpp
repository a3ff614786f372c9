/*
 * Builds an XLSX workbook in memory with libxlsxwriter and saves it on close. The calls go in
 * order: open makes the workbook and its cell formats, add_sheet settles a name and makes the new
 * sheet current, write and set_column_width act on that sheet, and close writes the file. Text
 * stays Windows-1252 until the library gets it as UTF-8. The workbook owns sheets and formats, so
 * their pointers end with it.
 */
#include "platform/print/xlsx_book.h"

#include <xlsxwriter.h>

#include <array>
#include <cerrno>
#include <cstdlib>

#include "platform/text/cp1252.h"

namespace qorv::platform {

std::string valid_sheet_name(std::string_view wanted, const std::vector<std::string>& taken, int sheet_no) {
  std::string base;
  for (char c : wanted) {
    bool bad = c == '[' || c == ']' || c == ':' || c == '*' || c == '?' || c == '/' || c == '\\' ||
               static_cast<unsigned char>(c) < 0x20;
    base += bad ? '_' : c;
  }
  while (!base.empty() && base.front() == '\'') base.erase(0, 1);
  while (!base.empty() && base.back() == '\'') base.pop_back();
  // Comes after the apostrophes are stripped, since a name of two apostrophes is empty only then;
  // with sheet_no 2 it becomes "Sheet2".
  if (base.empty()) base = "Sheet" + std::to_string(sheet_no);
  if (base.size() > 31) base.resize(31);
  auto is_taken = [&](const std::string& n) {
    for (const std::string& t : taken)
      if (same_text(t, n)) return true;
    return false;
  };
  std::string name = base;
  for (int k = 2; is_taken(name); ++k) {
    std::string suffix = " (" + std::to_string(k) + ")";
    // Cut from base each time so that suffixes do not pile up: " (2)" takes 4 characters and
    // leaves 27 for base, 31 together.
    name = base.substr(0, 31 - suffix.size()) + suffix;
  }
  return name;
}

struct XlsxBook::Impl {
  lxw_workbook* book = nullptr;
  lxw_worksheet* sheet = nullptr;
  std::vector<std::string> names;
  bool landscape = false;
  // [align][type]
  std::array<std::array<lxw_format*, 4>, 3> formats{};  // [align][type]
};

XlsxBook::XlsxBook() : impl_(std::make_unique<Impl>()) {}

XlsxBook::~XlsxBook() {
  // A book never closed leaves no file behind: libxlsxwriter writes only on close.
  if (impl_->book) lxw_workbook_free(impl_->book);
}

bool XlsxBook::open(const std::string& path, std::string* err) {
  lxw_workbook_options opt{};
  // Rows stay in memory, so cells may be written out of row order; constant memory mode would not
  // allow that.
  opt.constant_memory = LXW_FALSE;
  impl_->book = workbook_new_opt(path.c_str(), &opt);
  if (!impl_->book) {
    if (err) *err = "cannot start workbook " + path;
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    for (int t = 0; t < 4; ++t) {
      lxw_format* f = workbook_add_format(impl_->book);
      format_set_align(f, a == 0 ? LXW_ALIGN_LEFT : a == 1 ? LXW_ALIGN_CENTER : LXW_ALIGN_RIGHT);
      format_set_border(f, LXW_BORDER_THIN);
      format_set_border_color(f, LXW_COLOR_GRAY);
      // The type index is 0 text, 1 integer, 2 number, 3 money; 0 and 2 keep the general number
      // format.
      if (t == 1) format_set_num_format(f, "0");
      if (t == 3) format_set_num_format(f, "0.00");
      impl_->formats[a][t] = f;
    }
  }
  return true;
}

std::string XlsxBook::add_sheet(std::string_view name, std::string* err) {
  if (!impl_->book) {
    if (err) *err = "no workbook";
    return {};
  }
  std::string n = valid_sheet_name(name, impl_->names, static_cast<int>(impl_->names.size()) + 1);
  lxw_worksheet* ws = workbook_add_worksheet(impl_->book, cp1252_to_utf8(n).c_str());
  if (!ws) {
    if (err) *err = "worksheet \"" + n + "\" refused";
    return {};
  }
  worksheet_set_paper(ws, 9);  // A4
  if (impl_->landscape) worksheet_set_landscape(ws);
  impl_->sheet = ws;
  // Recorded once the library has accepted the sheet, so a refused one uses up neither a name nor
  // a number.
  impl_->names.push_back(n);
  return n;
}

// Applies to the current sheet and to those added later; earlier sheets keep their orientation.
void XlsxBook::set_landscape(bool on) {
  impl_->landscape = on;
  if (impl_->sheet) {
    if (on)
      worksheet_set_landscape(impl_->sheet);
    else
      worksheet_set_portrait(impl_->sheet);
  }
}

int XlsxBook::sheet_count() const { return static_cast<int>(impl_->names.size()); }

bool XlsxBook::write(int row, int col, std::string_view text, CellAlign align, CellType type) {
  if (!impl_->sheet || row < 0 || col < 0) return false;
  int a = align == CellAlign::left ? 0 : align == CellAlign::center ? 1 : 2;
  if (type != CellType::text && !text.empty()) {
    std::string s(text);
    char* end = nullptr;
    // strtoll and strtod set errno on overflow but do not clear it, so an old value would turn a
    // good number into text.
    errno = 0;
    double v = type == CellType::integer ? static_cast<double>(std::strtoll(s.c_str(), &end, 10))
                                         : std::strtod(s.c_str(), &end);
    // The whole text must parse: "12" becomes a number, while "12.5" as an integer stops at the
    // point and falls through to a text cell.
    if (errno == 0 && end && *end == '\0' && end != s.c_str()) {
      int t = type == CellType::integer ? 1 : type == CellType::money ? 3 : 2;
      return worksheet_write_number(impl_->sheet, row, static_cast<lxw_col_t>(col), v, impl_->formats[a][t]) ==
             LXW_NO_ERROR;
    }
  }
  return worksheet_write_string(impl_->sheet, row, static_cast<lxw_col_t>(col), cp1252_to_utf8(text).c_str(),
                                impl_->formats[a][0]) == LXW_NO_ERROR;
}

bool XlsxBook::set_column_width(int col, double width) {
  if (!impl_->sheet || col < 0) return false;
  return worksheet_set_column(impl_->sheet, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width,
                              nullptr) == LXW_NO_ERROR;
}

bool XlsxBook::close(std::string* err) {
  if (!impl_->book) {
    if (err) *err = "no workbook";
    return false;
  }
  // workbook_close frees the workbook even when it fails, so the pointers are cleared before the
  // result is checked; otherwise the destructor would free it again.
  lxw_error e = workbook_close(impl_->book);
  impl_->book = nullptr;
  impl_->sheet = nullptr;
  if (e != LXW_NO_ERROR) {
    if (err) *err = lxw_strerror(e);
    return false;
  }
  return true;
}

}  // namespace qorv::platform
