// `Tprintutil_m`: the page model of the trend and analysis reports. A report lays its pages out
// line by line in millimetres; the model turns them into pixels of the target's canvas, breaks
// pages, puts the header on each and names the report file. Targets: the default printer (the
// pages as a PDF given to CUPS), PDF, RTF (pages as pictures) and XLSX (cells, a worksheet per
// page). One model serves one output on one thread.
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/canvas/canvas.h"
#include "platform/canvas/page_document.h"
#include "platform/print/xlsx_book.h"
#include "platform/tdatetime.h"

namespace qorv::reporting {

class PageModel;

// The report module being printed: its own drawing, and its sheet names for XLSX.
class PrintSource {
 public:
  virtual ~PrintSource() = default;
  virtual void print(PageModel& pm) = 0;
  virtual std::string getsheetname(int sheetno) { return {}; }
};

enum BuildTarget : int { kTargetPrinter = 0, kTargetPdf = 1, kTargetRtf = 2, kTargetXlsx = 3 };

// The engines behind the targets; tests replace them.
class PageEngines {
 public:
  virtual ~PageEngines() = default;
  virtual std::unique_ptr<platform::PageDocument> open_pdf(const std::string& path, const platform::PageSetup& setup,
                                                           std::string* err);
  virtual std::unique_ptr<platform::PageDocument> open_rtf(const std::string& path, const platform::PageSetup& setup,
                                                           std::string* err);
  // The default destination's name; false when there is none.
  virtual bool default_printer(std::string& name);
  // The destination's paper into setup (sizes and left margin); false leaves A4.
  virtual bool printer_paper(const std::string& printer, platform::PageSetup& setup);
  // Gives the finished PDF to the destination; false with *err when refused.
  virtual bool submit(const std::string& printer, const std::string& pdf, const std::string& title, std::string* err);
};

// The English month abbreviation (1 = "Jan"), whatever the locale.
std::string_view english_month(int month);
// The report file name of a page title at a time, without folder and extension: blanks
// removed, characters a file name cannot hold made "_", then "_ddMmmyy_hhnnss".
std::string report_file_name(std::string_view title, platform::TDateTime at);
// The report folder made ready for a file: "/" appended, the folder made (0750) when it is
// missing. Empty with *err when it is not set or cannot be made.
std::string ready_report_folder(std::string dir, std::string* err);
// A report file name (Windows-1252, as report_file_name makes it) whose title part is cut so
// that on disk, with room for a "_<n>" and an extension, it stays within a file name's limit.
std::string fitted_file_name(std::string name);

class PageModel {
 public:
  // nullptr: the real engines.
  explicit PageModel(PageEngines* engines = nullptr);
  ~PageModel();
  PageModel(const PageModel&) = delete;
  PageModel& operator=(const PageModel&) = delete;

  // Set before goprint.
  int buildtarget = kTargetPdf;
  std::string printhead;  // the page title and base of the file name (Windows-1252)
  // The folder the files go to, with its trailing "/"; the settings' report folder when empty.
  std::string report_dir;

  // Option 0 the orientation (0 portrait, any other landscape), option 1 the font size.
  void setoption(int opt, int val);
  // Prints the source on the target; the written file's path as on disk (UTF-8), empty for the
  // printer and when the target failed (its partial file then removed, the error in the error
  // log).
  std::string goprint(PrintSource& source);
  std::string getfilename() const;
  // Why the last goprint wrote no file (empty when it did, and for the printer).
  const std::string& failure() const { return failure_; }

  // Fonts: N normal, B bold, L large (12 point); any other code leaves the font.
  void normfont();
  void boldfont();
  void bigfont();
  void setfont(char we);

  int millix(double mm) const;
  int milliy(double mm) const;
  int l_edge() const { return millix(3); }
  int r_edge() const { return millix(mmx_ - 3); }
  int getlineheight() const { return trheight_; }
  int gethcenter() const { return mmx_ / 2; }
  int getwidth() const { return mmx_; }
  int getpixelwidth() const { return pagmx_; }
  int gettop() const { return tr_.top; }
  int getbottom() const { return pagmy_; }
  void settop(int newtop);
  int page() const { return page_; }
  int fontsize() const { return fontsize_; }
  const platform::PxRect& tr() const { return tr_; }
  const platform::PxRect& printrect() const { return printrect_; }
  bool landscape() const { return landscape_; }

  bool getnewline(int lines);
  bool checknewline(int lines) const;
  bool linesavail(int ll) const;
  bool getnewpage();
  // Lines the text takes word-wrapped between the offsets in the font of `we`: 1 to 10.
  int getnumlines(double off1, double off2, std::string_view data, char we);

  void printmilli(double offset, std::string_view data, char we);
  void printmillia(double offset, std::string_view data, char we);
  void printmillir(double offset, std::string_view data, char we);
  void printmillic(std::string_view data, char we);
  void printmilliclip(double offset, double limit, std::string_view data, char we);
  void printmillidots(double offset, double limit, std::string_view data, char we);
  void printmillicol(double off1, double off2, std::string_view data, char we, char adj, bool multiline);
  void printmilliline(double offset, double limit);
  void printmilliunderline(double offset, double limit);
  void grayrect(int lines);
  void prtextoutv(int x, int y, std::string_view mytext, bool center);
  int gettextwidth(std::string_view data);

  // XLSX cells of the current worksheet (row and column from 0); nothing on other targets.
  void xlstextout(int row, int col, std::string_view text, platform::CellAlign align, platform::CellType type);
  void xlssetcolumnwidth(int col, double width);
  // The engine's question for a sheet's name.
  std::string xlsgenNeedSheetName(int sheetno);

  // The canvas of the current page (a scratch canvas where the target has none).
  platform::Canvas& canvas();

 private:
  void calcall();
  void startnewpage();
  void pageheader();
  void savecanvas();
  void restorecanvas();
  void set_line_height();
  std::string goprint_document(PrintSource& source, const std::string& path);
  std::string goprint_printer(PrintSource& source);
  std::string goprint_xlsx(PrintSource& source, const std::string& path);
  // Reserves a new file for the name in the report folder ("_2", "_3" when taken); empty with
  // *err when none could be made.
  std::string reserve_file(const std::string& ext, std::string* err);
  platform::PageSetup setup() const;

  PageEngines* engines_;
  std::unique_ptr<PageEngines> own_engines_;
  std::unique_ptr<platform::PageDocument> doc_;
  std::string failure_;
  std::unique_ptr<platform::XlsxBook> book_;
  std::unique_ptr<platform::Canvas> scratch_;
  PrintSource* mysource_ = nullptr;
  platform::Canvas* printcanv_ = nullptr;
  platform::Font buffont_;
  platform::Pen bufpen_;
  platform::Brush bufbrush_;
  platform::PxRect tr_;
  platform::PxRect printrect_;
  int fontsize_ = 8;
  int trheight_ = 13;
  int mmx_ = 205, mmy_ = 297;
  int pagmx_ = 774, pagmy_ = 1122;
  int ptop_ = 0;
  int page_ = 0;
  double pdpmx_ = 96 / 25.4, pdpmy_ = 96 / 25.4;
  bool landscape_ = false;
};

}  // namespace qorv::reporting
