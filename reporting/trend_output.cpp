// The outputs of a trend report: the printable grid, the CSV and XLSX files, the HTML mail, and
// the chart and table pages drawn through the page model.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <exception>

#include "core/log/trace.h"
#include "core/mail/html_head.h"
#include "core/protocol/file_policy.h"
#include "core/text/html_cells.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "reporting/pages/chart_kit.h"
#include "reporting/trend_items.h"
#include "reporting/trend_report.h"

namespace qorv::reporting {

namespace {

// Renders the rows and values gathered by a report run as pages, workbook sheets, a CSV file or an
// HTML mail. The text outputs share one grid, built by loadgrid and kept in grid_, which has to be
// filled before they start; charts read rows_ and values_ directly. Pages and sheets are drawn by
// call-back: the page model calls print, which picks the drawing by mode_. Column 0 of the grid is
// the title and the dated columns start at 1.
constexpr int kExcelBlock = 250;
constexpr int kTitleColumnPx = 250;
constexpr int kValueColumnPx = 64;
constexpr platform::WinColor kPastColor = 0x0000FF;
constexpr platform::WinColor kFutureColor = 0x008000;

std::string fmt_date(const char* f, platform::TDateTime t) {
  return platform::format_datetime(f, t, platform::format_settings());
}

}  // namespace

std::string csv_cell(std::string_view text) {
  std::string t(text);
  // The apostrophe goes in before the quoting test and so lands inside the quotes: =A1,B1 is
  // written as "'=A1,B1".
  if (!t.empty() && (t[0] == '=' || t[0] == '+' || t[0] == '-' || t[0] == '@')) t.insert(t.begin(), '\'');
  if (t.find_first_of(",\"\r\n") == std::string::npos) return t;
  std::string q = "\"";
  for (char c : t) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

std::string TrendReport::header_text(int c) const {
  return fmt_date(period_.monthly ? "mm-yy" : "d mmm yy", period_.column_date(c));
}

std::vector<std::vector<std::string>> TrendReport::loadgrid() const {
  const int n = period_.datacount;
  std::vector<std::vector<std::string>> g(rows_.size() + 1, std::vector<std::string>(static_cast<size_t>(n) + 1));
  for (int c = 1; c <= n; ++c) g[0][static_cast<size_t>(c)] = header_text(c);
  for (size_t r = 0; r < rows_.size(); ++r) {
    const TrendRow& row = rows_[r];
    // A break row keeps its line of empty cells, so the numbering stays in step with rows_.
    if (row.item < 0) continue;
    auto& out = g[r + 1];
    out[0] = datatitle(row);
    const RowValues& v = values_[r];
    for (int c = 1; c <= n; ++c)
      out[static_cast<size_t>(c)] =
          static_cast<size_t>(c) < v.size() ? cellvalue(row.item, v[static_cast<size_t>(c)]) : std::string();
  }
  return g;
}

std::string TrendReport::save_as_comma() {
  std::string err;
  const std::string dir = ready_report_folder(h_.report_dir.empty() ? core::report_folder_path() : h_.report_dir, &err);
  if (dir.empty()) {
    core::trace("104 save_as_comma : " + err, true);
    failure_ = err;
    return {};
  }
  // The name is made in cp1252 and converted to UTF-8 for the file calls; the failure text below
  // is converted back.
  const std::string base = dir + platform::cp1252_to_utf8(fitted_file_name(report_file_name(reptitle(), platform::now())));
  std::string path;
  // Tries name.csv, then name_2.csv up to name_999.csv, and takes the first that does not exist.
  for (int k = 1; k < 1000 && path.empty(); ++k) {
    const std::string p = base + (k == 1 ? std::string() : fmt::format("_{}", k)) + ".csv";
    if (!platform::file_exists(p)) path = p;
  }
  if (path.empty()) {
    core::trace("104 save_as_comma : no free file name for " + base, true);
    failure_ = "no free file name for " + platform::utf8_to_cp1252(base);
    return {};
  }
  std::string text;
  for (const auto& row : grid_) {
    for (size_t c = 0; c < row.size(); ++c) {
      if (c) text += ',';
      text += csv_cell(row[c]);
    }
    text += "\r\n";
  }
  core::trace("104 save_as_comma will now write to : " + path);
  if (!platform::save_file_atomic(path, text, &err)) {
    core::trace("104 save_as_comma exception : " + err, true);
    failure_ = err;
    return {};
  }
  return path;
}

std::string TrendReport::save_as_excel() {
  const std::string path = goprint(kTargetXlsx, PrintMode::Excel);
  core::trace("Save_as_excel filename : " + path);
  if (path.empty()) core::trace("Save_as_excel exception : the workbook was not written", true);
  return path;
}

void TrendReport::send_as_mail() {
  const std::string title = reptitle();
  std::vector<std::string> lines;
  lines.push_back(core::htmlhead());
  lines.push_back("<br><DIV class=parahead>" + core::html_escape(title) + "</DIV>" +
                  "<table cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">");
  for (size_t r = 0; r < grid_.size(); ++r) {
    const bool head = r == 0;
    const int rowno = head ? -1 : static_cast<int>(r);
    const char* cls = head ? "head" : "";
    std::string line = "<tr>" + core::tdclass(cls, rowno);
    const auto& row = grid_[r];
    for (size_t c = 0; c < row.size(); ++c) {
      core::append_html_escaped(line, row[c]);
      // The last cell closes the line. This needs at least one cell per line, which holds because
      // loadgrid gives even an empty period its title column.
      line += c + 1 < row.size() ? core::nexttd(cls, rowno) : std::string("</td></tr>");
    }
    lines.push_back(std::move(line));
  }
  lines.push_back("</table></body></html>");
  std::string text;
  for (auto& l : lines) text += l + "\r\n";
  h_.mail(mymail_, "qorvane report : " + title, text);
}

std::string TrendReport::getsheetname(int sheetno) {
  if (mode_ != PrintMode::Excel || grid_.empty()) return {};
  // Must cut the columns as print_excel does. With 600 columns sheet 1 has 1 to 250, sheet 2 has
  // 251 to 500 and sheet 3 has 501 to 600; sheet 4 would start at 751, past the end, and gets no
  // name.
  const int s = (sheetno - 1) * kExcelBlock + 1;
  const int e = std::min(period_.datacount, s + kExcelBlock - 1);
  if (s > e) return {};
  return grid_[0][static_cast<size_t>(s)] + " to " + grid_[0][static_cast<size_t>(e)];
}

void TrendReport::print(PageModel& pm) {
  switch (mode_) {
    case PrintMode::Charts: print_charts(pm); break;
    case PrintMode::Tables: print_tables(pm); break;
    case PrintMode::Excel: print_excel(pm); break;
  }
}

void TrendReport::print_excel(PageModel& pm) {
  using platform::CellAlign;
  using platform::CellType;
  const int n = period_.datacount;
  // The block == 0 test gives a period without columns one sheet, holding the titles alone.
  for (int s = 1, block = 0; s <= n || block == 0; s += kExcelBlock, ++block) {
    if (block > 0) pm.getnewpage();
    const int e = std::min(n, s + kExcelBlock - 1);
    pm.xlssetcolumnwidth(0, 30);
    for (size_t r = 0; r < grid_.size(); ++r) {
      const int row = static_cast<int>(r);
      pm.xlstextout(row, 0, grid_[r][0], CellAlign::left, CellType::text);
      for (int c = s; c <= e; ++c) {
        if (r == 0) {
          const char* f = period_.monthly ? "mmm/yy" : "ddddd";
          pm.xlstextout(0, c - s + 1, fmt_date(f, period_.column_date(c)), CellAlign::center, CellType::text);
        } else {
          // c - s + 1 starts the values of each sheet at column 1 again: grid column 251 is column
          // 1 of the second sheet.
          pm.xlstextout(row, c - s + 1, grid_[r][static_cast<size_t>(c)], CellAlign::center,
                        myformat_ != 0 ? CellType::integer : CellType::text);
        }
      }
    }
    if (n == 0) break;
  }
}

void TrendReport::print_charts(PageModel& pm) {
  try {
    ChartLooks looks = parse_chart_looks(mychartstring_);
    const int parts = pm.landscape() ? 4 : 5;
    const int slot_h = (pm.getbottom() - pm.gettop()) / parts;
    const int w = pm.printrect().right;
    int top = pm.gettop();
    int next = 0;  // charts drawn in the current slot row
    const platform::TDateTime now = platform::now();
    for (size_t r = 0; r < rows_.size(); ++r) {
      const TrendRow& row = rows_[r];
      // One test covers both a full page and a break row, so a break that falls at the end of a
      // full page does not add a blank one.
      if (top + slot_h > pm.getbottom() || row.item < 0) {
        pm.getnewpage();
        top = pm.gettop();
        next = 0;
        if (row.item < 0) continue;
      }
      const RepItem& it = reptab[static_cast<size_t>(row.item)];
      // Same choice as in datatitle, so that the numbers fit the title: a stored 2048 MB is drawn
      // as 2.
      const bool scaled = myformat_ != 1 && it.scale != "2";
      XYLineChart ch;
      ch.title = datatitle(row);
      ch.looks = looks;
      ch.fontsize = 8;
      double ymax = 0;
      const RowValues& v = values_[r];
      for (int c = 1; c <= period_.datacount && static_cast<size_t>(c) < v.size(); ++c) {
        const int32_t val = v[static_cast<size_t>(c)];
        if (val < 0) continue;
        ChartPoint p;
        p.x = period_.column_date(c);
        p.y = scaled ? val / 1024.0 : val;
        p.label = fmt_date(period_.monthly ? "    mm-yy" : "    d mmm", p.x);
        p.color = p.x > now ? kFutureColor : kPastColor;
        ymax = std::max(ymax, p.y);
        ch.points.push_back(std::move(p));
      }
      ch.ymin = 0;
      // Leaves a tenth above the highest point: 50 gives 55. With only zeros or no points the axis
      // ends at 0.1, so its range is not zero.
      ch.ymax = 1.1 * ymax > 0 ? 1.1 * ymax : ymax + 0.1;
      // read_job holds mygraphs_ between 1 and 4, so this does not divide by zero.
      const platform::PxRect rect{w / mygraphs_ * next, top, w / mygraphs_ * (next + 1), top + slot_h};
      ch.draw(pm.canvas(), rect);
      if (++next == mygraphs_) {
        next = 0;
        top += slot_h;
      }
    }
  } catch (const std::exception& e) {
    core::trace(std::string("repgen.print graph exception : ") + e.what(), true);
  }
}

void TrendReport::print_tables(PageModel& pm) {
  if (grid_.empty()) return;
  const size_t cols = grid_[0].size();
  std::vector<int> px(cols, kValueColumnPx);
  px[0] = kTitleColumnPx;
  int sum = 0;
  for (int p : px) sum += p;
  const double width = pm.getwidth();
  const double ratio = sum / width;
  std::vector<double> off(cols + 1, 0);
  // Pixel weights become offsets across the page width. For two value columns and a width of 1000
  // the sum is 378 and the offsets are 0, 661, 830 and 1000; the last column takes what rounding
  // leaves over.
  for (size_t k = 1; k < cols; ++k) off[k] = off[k - 1] + std::trunc(px[k - 1] / ratio);
  off[cols] = width;
  pm.printmilliline(0, width);
  pm.getnewline(2);
  pm.printmilliline(0, width);
  pm.getnewline(1);
  for (size_t r = 0; r < grid_.size(); ++r) {
    int lines = 1;
    for (size_t c = 0; c < cols; ++c) {
      // With very many columns a rounded width can be 0; such a column has no say in the height of
      // the line.
      if (off[c + 1] <= off[c]) continue;
      lines = std::max(lines, pm.getnumlines(off[c], off[c + 1], grid_[r][c], 'N'));
    }
    // The height is known before anything is drawn, so a new page starts ahead of a grid line and
    // not between its cells.
    if (!pm.checknewline(lines)) pm.getnewpage();
    // Comes before the texts, which are drawn over the gray.
    if (r % 2 == 1) pm.grayrect(lines);
    for (size_t c = 0; c < cols; ++c)
      pm.printmillicol(off[c], off[c + 1], grid_[r][c], 'N', c == 0 ? 'L' : 'C', lines > 1);
    pm.getnewline(lines);
  }
}

}  // namespace qorv::reporting
