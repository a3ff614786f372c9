// Printed vault lists.
#include "vaulting/list_print.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "core/base/row_text.h"
#include "core/text/tsm_fields.h"
#include "platform/print/print_submit.h"
#include "platform/sys/printer.h"

namespace qorv::vaulting {

namespace {

// Prints a titled list by drawing it into a PDF in a private folder and handing that file to CUPS.
// `open` finds the default printer, makes the folder and returns the document; `layout_list` then
// fills it, and `submit` finishes the file, queues it and deletes the folder. `submit` relies on
// the printer and folder that `open` stored, so one target object serves one list at a time. A
// mutex guards the replaceable target.
class CupsTarget : public ListPrintTarget {
 public:
  std::unique_ptr<platform::PageDocument> open(bool* no_printer, std::string* err) override {
    if (!platform::default_printer(printer_)) {
      *no_printer = true;
      return nullptr;
    }
    *no_printer = false;
    folder_ = platform::make_private_folder(err);
    if (folder_.empty()) return nullptr;
    platform::PageSetup paper;
    double w = 0, h = 0, left = 0;
    // When the paper of the destination is unknown, `paper` keeps the defaults of `PageSetup`.
    if (platform::destination_paper(printer_, &w, &h, &left)) {
      paper.width_mm = w;
      paper.height_mm = h;
      paper.left_margin_mm = left;
    }
    return platform::open_pdf_document(folder_ + "/list.pdf", paper, err);
  }
  bool submit(platform::PageDocument& doc, const std::string& title, std::string* err) override {
    // The order matters: the PDF must be finished before its path is submitted, and a failed
    // finish skips the submit.
    bool ok = doc.finish(err) && platform::submit_pdf(printer_, folder_ + "/list.pdf", title, err) > 0;
    std::error_code ec;
    // The error code overload keeps a failed cleanup from throwing or changing the result.
    std::filesystem::remove_all(folder_, ec);
    return ok;
  }

 private:
  std::string printer_, folder_;
};

std::mutex g_mu;
std::shared_ptr<ListPrintTarget> g_target;

// Rounds to the nearest pixel: 210 mm at 600 dpi is 4960.6, so 4961.
int px(double mm, int dpi) { return static_cast<int>(std::lround(mm * dpi / 25.4)); }

// Empty cells between delimiters are kept so later cells stay in their columns; an empty remainder
// after the last delimiter adds no cell.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t p = line.find(core::delimit); p != std::string::npos; p = line.find(core::delimit, start)) {
    out.push_back(core::adjusttime(line.substr(start, p - start)));
    start = p + 1;
  }
  std::string rest = line.substr(start);
  if (!rest.empty() && rest != std::string(1, core::rowdelimit)) out.push_back(core::adjusttime(rest));
  return out;
}

}  // namespace

std::shared_ptr<ListPrintTarget> printer_target() { return std::make_shared<CupsTarget>(); }

void set_list_print_target(std::shared_ptr<ListPrintTarget> target) {
  std::lock_guard l(g_mu);
  g_target = std::move(target);
}

std::shared_ptr<ListPrintTarget> list_print_target() {
  {
    std::lock_guard l(g_mu);
    // The caller gets its own reference, so a target replaced during printing lives until that
    // print is done.
    if (g_target) return g_target;
  }
  return printer_target();
}

void layout_list(platform::PageDocument& doc, const std::string& title, const std::string& date,
                 const std::vector<std::string>& list, bool columns) {
  const int dpi = doc.input_dpi();
  // The canvas starts at the left margin; the same margin is kept at the right.
  const int w = px(doc.page_width_mm() - 2 * doc.left_margin_mm(), dpi);
  const int height = px(doc.page_height_mm() - doc.left_margin_mm(), dpi);
  platform::Font font;
  font.size_pt = 10;
  doc.canvas().set_font(font);
  // At least 1, because with a height of 0 the lines would overprint and no page would ever end.
  const int h = std::max(1, doc.canvas().text_height("T"));
  int page = 0;
  int y = 0;
  auto head = [&] {
    ++page;
    platform::Canvas& c = doc.canvas();
    platform::Font bold = font;
    bold.bold = true;
    c.set_font(bold);
    const platform::PxRect r{20, 30, w - 50, 2 * h + 30};
    c.draw_text(r, title, platform::kTextCenter);
    c.draw_text(r, date, platform::kTextLeft);
    c.draw_text(r, "Page : " + std::to_string(page), platform::kTextRight);
    c.line(20, 2 * h + 30, w - 50, 2 * h + 30);
    c.set_font(font);
    y = 3 * h + 30;
  };
  head();
  for (const auto& line : list) {
    if (y + h > height) {
      doc.new_page();
      head();
    }
    platform::Canvas& c = doc.canvas();
    if (columns) {
      const auto cells = cells_of(line);
      const int n = static_cast<int>(cells.size());
      // Each cell is cut to its column, a small gap before the next one.
      const int room = (w - 90) / std::max(n, 1) - px(1.5, dpi);
      for (int k = 0; k < n; ++k) {
        std::string cell = cells[static_cast<size_t>(k)];
        // The last cell is not cut, as no column follows it.
        if (k + 1 < n)
          while (!cell.empty() && c.text_width(cell) > room) cell.pop_back();
        c.text_out(40 + k * (w - 90) / n, y, cell);
      }
    } else {
      c.text_out(40, y, line);
    }
    y += h;
  }
}

}  // namespace qorv::vaulting
