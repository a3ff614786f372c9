/*
 * Runs a report's drawing against one of four targets and hands back a file path or a recorded
 * failure. Going through `goprint`, a run picks a target, opens its document or workbook, fixes
 * the geometry, starts page 1 and then lets the source draw by calling back into the model. The
 * drawing calls share one cursor, `tr_`, the rectangle of the current line; they convert
 * millimetres to pixels and draw at its top, and `getnewline` moves it and breaks the page. Errors
 * travel as exceptions up to the run, which drops what was open and removes partial files.
 */
#include "reporting/pages/page_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "core/log/trace.h"
#include "core/protocol/file_policy.h"
#include "platform/canvas/recording_canvas.h"
#include "platform/clock.h"
#include "platform/print/print_submit.h"
#include "platform/sys/printer.h"
#include "platform/text/cp1252.h"

namespace qorv::reporting {

using platform::Brush;
using platform::Canvas;
using platform::Font;
using platform::Pen;
using platform::PxRect;

namespace {

// Job title given to the print queue; the report's own `printhead` appears on the pages but not
// here.
constexpr const char* kPrinterTitle = "Qorvane report";

// Round of the reports: half to even.
int round_even(double v) { return static_cast<int>(std::nearbyint(v)); }

// Carries the text of a failed target step. It is caught inside the run as `std::exception`, so
// its message ends in the error log and in `failure_` instead of reaching the caller of `goprint`.
class TargetError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace

std::unique_ptr<platform::PageDocument> PageEngines::open_pdf(const std::string& path, const platform::PageSetup& setup,
                                                              std::string* err) {
  return platform::open_pdf_document(path, setup, err);
}

std::unique_ptr<platform::PageDocument> PageEngines::open_rtf(const std::string& path, const platform::PageSetup& setup,
                                                              std::string* err) {
  return platform::open_rtf_document(path, setup, err);
}

bool PageEngines::default_printer(std::string& name) { return platform::default_printer(name); }

// Writes to `setup` only after the query succeeds, so on false the caller's sizes stand as they
// were.
bool PageEngines::printer_paper(const std::string& printer, platform::PageSetup& setup) {
  double w = 0, h = 0, left = 0;
  if (!platform::destination_paper(printer, &w, &h, &left)) return false;
  setup.width_mm = w;
  setup.height_mm = h;
  setup.left_margin_mm = left;
  return true;
}

bool PageEngines::submit(const std::string& printer, const std::string& pdf, const std::string& title,
                         std::string* err) {
  // A result of zero or less counts as a refusal.
  return platform::submit_pdf(printer, pdf, title, err) > 0;
}

std::string_view english_month(int month) {
  static const char* names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // A month outside 1 to 12 gives an empty text, not a read past the table.
  return month >= 1 && month <= 12 ? names[month - 1] : "";
}

// Example: "srv1 : Daily (GB)" at 14:25:01 on 5 March 2024 gives "srv1_Daily_GB__05Mar24_142501".
// The double "_" is the closing parenthesis followed by the stamp's own separator.
std::string report_file_name(std::string_view title, platform::TDateTime at) {
  std::string name;
  for (char c : title) {
    // Where `char` is signed, accented Windows-1252 letters are negative and would pass for
    // control characters in the test against 0x20; as unsigned they stay in the name.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ') continue;
    // What a Windows file name cannot hold, and what would give the name a folder part.
    bool bad = std::strchr("()*,./:;\\?\"<>|", c) != nullptr || u < 0x20;
    name += bad ? '_' : c;
  }
  platform::DateParts p = platform::decode(at);
  name += fmt::format("_{:02}{}{:02}_{:02}{:02}{:02}", p.day, english_month(p.month), p.year % 100, p.hour, p.minute,
                      p.second);
  return name;
}

// `err` is written without a check, so it must point to a string. Just the last level of the path
// is made: with the parent absent, `mkdir` fails and the error text names the folder.
std::string ready_report_folder(std::string dir, std::string* err) {
  if (dir.empty()) {
    *err = "no report folder is set";
    return {};
  }
  if (dir.back() != '/') dir += '/';
  // A fresh installation has no report folder yet; it holds the customers' reports.
  if (::mkdir(dir.c_str(), 0750) == 0) {
    ::chmod(dir.c_str(), 0750);  // whatever the umask
  } else if (errno != EEXIST) {
    *err = fmt::format("cannot create the report folder {} : {}", platform::utf8_to_cp1252(dir), std::strerror(errno));
    return {};
  }
  // EEXIST says only that something has this name. `stat` follows links, so a link to a folder is
  // accepted and a plain file is not.
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *err = "the report folder " + platform::utf8_to_cp1252(dir) + " is no folder";
    return {};
  }
  return dir;
}

std::string fitted_file_name(std::string name) {
  // Room for "_999" and ".xlsx"; the time stamp at the end ("_ddMmmyy_hhnnss") stays whole.
  constexpr size_t kNameMax = 255, kRoom = 9, kStamp = 16;
  // The size is measured in UTF-8 but the cut is made in Windows-1252, one byte per character, so
  // no UTF-8 sequence is ever split. Measuring again each round is needed because a removed
  // character may free one byte or several. The characters go from the end of the title, just
  // before the last 16, which hold the 15 of the stamp and one of the title.
  while (platform::cp1252_to_utf8(name).size() + kRoom > kNameMax && name.size() > kStamp)
    name.erase(name.size() - kStamp - 1, 1);
  return name;
}

// Engines passed in stay the caller's and must outlive the model; those made here belong to it.
PageModel::PageModel(PageEngines* engines) : engines_(engines) {
  if (!engines_) {
    own_engines_ = std::make_unique<PageEngines>();
    engines_ = own_engines_.get();
  }
  // Gives font and measuring calls something to work on while no page is open, and throughout an
  // XLSX run.
  scratch_ = std::make_unique<platform::RecordingCanvas>(96);
}

PageModel::~PageModel() = default;

// `printcanv_` points into the open document and owns nothing, so it has to be cleared before
// `doc_` is released.
Canvas& PageModel::canvas() { return printcanv_ ? *printcanv_ : *scratch_; }

platform::PageSetup PageModel::setup() const {
  platform::PageSetup s;
  s.landscape = landscape_;
  return s;
}

// Orientation is kept for the next document and also passed to one that is already open. A new
// font size takes effect at the next `normfont` or `boldfont`; the line height is worked out once
// at the start of a canvas run and does not follow a later change.
void PageModel::setoption(int opt, int val) {
  if (opt == 0) {
    try {
      landscape_ = val != 0;
      if (doc_) doc_->set_landscape(landscape_);
    } catch (const std::exception& e) {
      core::trace(fmt::format("117 Setoption exception (opt=0) : {}", e.what()), true);
    }
  } else if (opt == 1) {
    fontsize_ = val;
  }
}

// Reads the clock on each call, so two calls may return different names.
std::string PageModel::getfilename() const {
  std::string name = fitted_file_name(report_file_name(printhead, platform::now()));
  core::trace("getfilename : " + name);
  return name;
}

// All three font setters keep the colour the canvas has at the moment and replace the rest of the
// font.
void PageModel::normfont() { canvas().set_font(platform::make_font(fontsize_, false, canvas().font().color)); }
void PageModel::boldfont() { canvas().set_font(platform::make_font(fontsize_, true, canvas().font().color)); }
void PageModel::bigfont() { canvas().set_font(platform::make_font(12, false, canvas().font().color)); }

void PageModel::setfont(char we) {
  switch (we) {
    case 'N': case 'n': normfont(); break;
    case 'B': case 'b': boldfont(); break;
    case 'L': case 'l': bigfont(); break;
    default: break;
  }
}

// At 96 dpi, 10 mm is 37.8 pixels and becomes 38.
int PageModel::millix(double mm) const { return round_even(mm * pdpmx_); }
int PageModel::milliy(double mm) const { return round_even(mm * pdpmy_); }

// Keeps `tr_` exactly one line high; clipped text relies on its bottom.
void PageModel::settop(int newtop) {
  tr_.top = newtop;
  tr_.bottom = newtop + trheight_;
}

// The formula expects a negative font height: -13 gives 15.6, so a line of 16 pixels. It reads the
// canvas's current font, so the normal font must be set first.
void PageModel::set_line_height() { trheight_ = round_even(-1.2 * canvas().font_height()); }

void PageModel::calcall() {
  core::trace("117 Entering calcall");
  if (buildtarget != kTargetXlsx && doc_) {
    // The printer is given the same PDF pages, so all three canvas targets share this geometry.
    pdpmx_ = doc_->input_dpi() / 25.4;
    pdpmy_ = doc_->input_dpi() / 25.4;
    // The usable width is the page less its left margin, cut to whole millimetres. Pixel sizes are
    // cut as well, where `millix` rounds: a width of 205 mm gives 774 here, but `millix(205)` is
    // 775.
    mmx_ = static_cast<int>(doc_->page_width_mm() - doc_->left_margin_mm());
    mmy_ = static_cast<int>(doc_->page_height_mm());
    pagmx_ = static_cast<int>(mmx_ * pdpmx_);
    pagmy_ = static_cast<int>(mmy_ * pdpmy_);
  }
  core::trace("117 Leaving calcall");
}

// There is one set of buffers, so a second save before the restore overwrites the first.
void PageModel::savecanvas() {
  buffont_ = canvas().font();
  bufpen_ = canvas().pen();
  bufbrush_ = canvas().brush();
}

void PageModel::restorecanvas() {
  canvas().set_font(buffont_);
  canvas().set_pen(bufpen_);
  canvas().set_brush(bufbrush_);
}

// Counts the page first, so that the sheet name and the header already see the new number.
void PageModel::startnewpage() {
  core::trace("Printutil startnewpage started");
  ++page_;
  if (buildtarget == kTargetXlsx) {
    if (book_) {
      std::string err;
      std::string name = xlsgenNeedSheetName(page_);
      // An empty result from `add_sheet` means failure; the exception ends the whole run.
      if (book_->add_sheet(name, &err).empty()) throw TargetError(err);
    }
  } else if (doc_) {
    // An opened document already has its first page. The canvas pointer is fetched again each time
    // because every page has its own canvas.
    if (page_ > 1) doc_->new_page();
    printcanv_ = &doc_->canvas();
  }
  if (buildtarget != kTargetXlsx) pageheader();
  core::trace("Printutil startnewpage ended");
}

// Puts the title, date and page number on one line, the rule a line below and the body a line
// below that. With 16 pixel lines these are at 16, 32 and 48. It leaves the normal font set and
// `tr_` on the first body line, and needs the geometry and line height beforehand.
void PageModel::pageheader() {
  core::trace("Printutil pageheader started");
  Canvas& c = canvas();
  ptop_ = trheight_;
  tr_ = {l_edge(), trheight_, r_edge(), 2 * trheight_};
  boldfont();
  printmillic(printhead, ' ');
  normfont();
  platform::DateParts d = platform::decode(platform::now());
  c.text_out(tr_.left, tr_.top, fmt::format("{:02} {} {:04}", d.day, english_month(d.month), d.year));
  std::string pg = fmt::format("Page : {}", page_);
  c.text_out(tr_.right - c.text_width(pg), tr_.top, pg);
  settop(tr_.top + trheight_);
  Pen keep = c.pen();
  Pen rule = keep;
  // Half of a rounded millimetre: 4 / 2 = 2 pixels at 96 dpi. The previous pen is put back after
  // the line.
  rule.width = milliy(1) / 2;
  rule.style = platform::PenStyle::solid;
  c.set_pen(rule);
  c.line(tr_.left, tr_.top, tr_.right, tr_.top);
  c.set_pen(keep);
  settop(tr_.top + trheight_);
  printrect_ = {l_edge(), tr_.top, r_edge(), pagmy_};
  core::trace("Printutil pageheader ended");
}

// Moves first, then breaks if the new line would not fit whole; one that ends exactly on the
// bottom stays. With a bottom of 1122 and 16 pixel lines, a top of 1106 stays and 1107 breaks. On
// a canvas target the header then resets `tr_`, so blank lines asked for are not carried over.
bool PageModel::getnewline(int lines) {
  tr_.top += lines * trheight_;
  tr_.bottom = tr_.top + trheight_;
  if (tr_.top + trheight_ > pagmy_) getnewpage();
  return true;
}

// Counts from the top of the current line and accepts an exact fit.
bool PageModel::checknewline(int lines) const { return pagmy_ >= tr_.top + lines * trheight_; }

// Counts from the bottom of the current line and refuses an exact fit, so it is stricter than
// `checknewline`.
bool PageModel::linesavail(int ll) const { return tr_.bottom + ll * trheight_ < pagmy_; }

// The header changes the font and the new page brings another canvas. Saving before and restoring
// after lets a report go on with its own font, pen and brush across the break.
bool PageModel::getnewpage() {
  core::trace("Printutil getnewpage started");
  bool canvas_target = buildtarget != kTargetXlsx;
  if (canvas_target) savecanvas();
  startnewpage();
  if (canvas_target) restorecanvas();
  core::trace("Printutil getnewpage ended");
  return true;
}

int PageModel::getnumlines(double off1, double off2, std::string_view data, char we) {
  setfont(we);
  // The layout's own line count: height / line height would count a text of exactly one
  // line's height as two.
  platform::TextExtent e = canvas().measure(data, millix(off2) - millix(off1), true);
  if (e.lines < 1) return 1;
  // Ten is also the number of lines in the box that `printmillicol` draws into.
  return e.lines > 10 ? 10 : e.lines;
}

// Offsets count from the left edge of the canvas, not from `l_edge`. The font chosen by `we` stays
// set for later calls.
void PageModel::printmilli(double offset, std::string_view data, char we) {
  setfont(we);
  canvas().text_out(millix(offset), tr_.top, data);
}

// The offset is the middle of the text.
void PageModel::printmillia(double offset, std::string_view data, char we) {
  setfont(we);
  canvas().text_out(millix(offset) - canvas().text_width(data) / 2, tr_.top, data);
}

// The offset is where the text ends on the right.
void PageModel::printmillir(double offset, std::string_view data, char we) {
  setfont(we);
  canvas().text_out(millix(offset) - canvas().text_width(data), tr_.top, data);
}

// Centres within `tr_`, whose sides the header set to the left and right edges.
void PageModel::printmillic(std::string_view data, char we) {
  setfont(we);
  canvas().text_out(tr_.left + (tr_.width() - canvas().text_width(data)) / 2, tr_.top, data);
}

void PageModel::printmilliclip(double offset, double limit, std::string_view data, char we) {
  setfont(we);
  canvas().draw_text({millix(offset), tr_.top, millix(limit), tr_.bottom}, data, platform::kTextLeft | platform::kTextClip);
}

// Adds more dots than a column usually needs and lets the clipping at `limit` cut the leader off.
void PageModel::printmillidots(double offset, double limit, std::string_view data, char we) {
  printmilliclip(offset, limit, std::string(data) + std::string(74, '.'), we);
}

// The box is ten lines high whatever the page has left, and `tr_` does not move; the caller
// advances it, for instance by the count from `getnumlines`.
void PageModel::printmillicol(double off1, double off2, std::string_view data, char we, char adj, bool multiline) {
  setfont(we);
  unsigned flags = platform::kTextClip;
  if (adj == 'C' || adj == 'c') flags |= platform::kTextCenter;
  if (adj == 'R' || adj == 'r') flags |= platform::kTextRight;
  if (multiline) flags |= platform::kTextWordBreak;
  canvas().draw_text({millix(off1), tr_.top, millix(off2), tr_.top + 10 * trheight_}, data, flags);
}

// Draws through the middle of the current line. The thin pen, 4 / 4 = 1 pixel at 96 dpi, stays set
// afterwards.
void PageModel::printmilliline(double offset, double limit) {
  Pen p = canvas().pen();
  p.width = milliy(1) / 4;
  canvas().set_pen(p);
  int y = tr_.top + trheight_ / 2;
  canvas().line(millix(offset), y, millix(limit), y);
}

void PageModel::printmilliunderline(double offset, double limit) {
  Pen p = canvas().pen();
  p.width = milliy(1) / 4;
  canvas().set_pen(p);
  int y = tr_.top + trheight_;
  canvas().line(millix(offset), y, millix(limit), y);
}

// Fills from the canvas edge, not from `l_edge`. It has to come before the text of the lines,
// which it would cover. The pen ends up black and solid and the brush clear, whatever they were
// before.
void PageModel::grayrect(int lines) {
  Canvas& c = canvas();
  c.set_brush({platform::kSilver, false});
  Pen p = c.pen();
  p.color = platform::kSilver;
  p.style = platform::PenStyle::solid;
  c.set_pen(p);
  c.rectangle({0, tr_.top, tr_.right, tr_.top + lines * trheight_});
  c.set_brush({platform::kWhite, true});
  p.color = platform::kBlack;
  c.set_pen(p);
}

// Turned text runs along y, so centring moves y by half the text's width and leaves x alone.
void PageModel::prtextoutv(int x, int y, std::string_view mytext, bool center) {
  if (center) y -= canvas().text_width(mytext) / 2;
  canvas().text_out_270(x, y, mytext);
}

// Back from pixels to whole millimetres, cut and not rounded.
int PageModel::gettextwidth(std::string_view data) {
  return static_cast<int>(canvas().text_width(data) / pdpmx_);
}

void PageModel::xlstextout(int row, int col, std::string_view text, platform::CellAlign align,
                           platform::CellType type) {
  if (book_) book_->write(row, col, text, align, type);
}

void PageModel::xlssetcolumnwidth(int col, double width) {
  if (book_) book_->set_column_width(col, width);
}

std::string PageModel::xlsgenNeedSheetName(int sheetno) {
  core::trace(fmt::format("Printutil needing sheetname for sheet : {}", sheetno));
  // The source is known only while `goprint` runs; at other times the name is empty.
  std::string name = mysource_ ? mysource_->getsheetname(sheetno) : std::string();
  core::trace("Printutil got sheetname : " + name);
  return name;
}

// Tries the plain name, then "_2" to "_999", the longest suffix `fitted_file_name` leaves room
// for.
std::string PageModel::reserve_file(const std::string& ext, std::string* err) {
  const std::string dir = ready_report_folder(report_dir.empty() ? core::report_folder_path() : report_dir, err);
  if (dir.empty()) return {};
  // Names are Windows-1252 inside, UTF-8 on disk.
  std::string base = dir + platform::cp1252_to_utf8(getfilename());
  for (int k = 1; k < 1000; ++k) {
    std::string path = base + (k == 1 ? std::string() : fmt::format("_{}", k)) + ext;
    // O_EXCL makes the existence check and the creation one step, so two runs cannot take the same
    // name. The empty file then holds the name until the engine writes to that path.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return path;
    }
    // Only a taken name is worth another try; any other error would meet the next name too.
    if (errno != EEXIST) {
      *err = fmt::format("cannot create {} : {}", path, std::strerror(errno));
      return {};
    }
  }
  *err = "no free file name for " + base;
  return {};
}

// The order matters: geometry before any millimetre is converted, the document's canvas before the
// font, the font before the line height, and all of them before the header of page 1. If something
// throws, `goprint` clears the members and removes the file.
std::string PageModel::goprint_document(PrintSource& source, const std::string& path) {
  std::string err;
  doc_ = buildtarget == kTargetPdf ? engines_->open_pdf(path, setup(), &err) : engines_->open_rtf(path, setup(), &err);
  if (!doc_) throw TargetError(err);
  calcall();
  printcanv_ = &doc_->canvas();
  normfont();
  set_line_height();
  startnewpage();
  source.print(*this);
  printcanv_ = nullptr;
  // The result is kept so that the document is released before a failure is thrown.
  bool ok = doc_->finish(&err);
  doc_.reset();
  if (!ok) throw TargetError(err);
  return path;
}

// Cells need no pixel geometry, so there is no `calcall` and no font setup here.
std::string PageModel::goprint_xlsx(PrintSource& source, const std::string& path) {
  std::string err;
  book_ = std::make_unique<platform::XlsxBook>();
  if (!book_->open(path, &err)) throw TargetError(err);
  book_->set_landscape(landscape_);
  startnewpage();
  source.print(*this);
  bool ok = book_->close(&err);
  book_.reset();
  if (!ok) throw TargetError(err);
  return path;
}

// Handles its own exceptions so that the log can tell which step was reached. It returns an empty
// text on success as well as on failure; the reason for a failure is in `failure_`.
std::string PageModel::goprint_printer(PrintSource& source) {
  int progress = 0;
  std::string folder, pdf;
  try {
    std::string name;
    if (!engines_->default_printer(name)) throw TargetError("no default printer");
    core::trace("117 Goprint printer : " + name);
    progress = 1;
    progress = 2;
    std::string err;
    folder = platform::make_private_folder(&err);
    if (folder.empty()) throw TargetError(err);
    pdf = folder + "/report.pdf";
    // The pages are laid out for the destination's paper, at the same 96 dpi as the files.
    platform::PageSetup paper = setup();
    // The result may be ignored: on false `paper` keeps what `setup` gave it.
    engines_->printer_paper(name, paper);
    doc_ = engines_->open_pdf(pdf, paper, &err);
    if (!doc_) throw TargetError(err);
    progress = 3;
    calcall();
    progress = 4;
    printcanv_ = &doc_->canvas();
    progress = 5;
    normfont();
    progress = 6;
    set_line_height();
    progress = 7;
    startnewpage();
    source.print(*this);
    progress = 8;
    printcanv_ = nullptr;
    bool ok = doc_->finish(&err);
    doc_.reset();
    if (!ok) throw TargetError(err);
    if (!engines_->submit(name, pdf, kPrinterTitle, &err)) throw TargetError(err);
    progress = 9;
  } catch (const std::exception& e) {
    core::trace(fmt::format("117 Goprint exception progress={} (Printer): {}", progress, e.what()), true);
    failure_ = e.what();
  }
  // Reached after success and failure alike. The folder is deleted as soon as `submit` has
  // returned, so an engine must be done with the PDF by then. The `error_code` form keeps a failed
  // deletion from throwing.
  printcanv_ = nullptr;
  doc_.reset();
  std::error_code ec;
  if (!folder.empty()) std::filesystem::remove_all(folder, ec);
  return {};
}

// Clears the page count and the last failure, so one model can print several times in a row. A
// `buildtarget` outside the four values returns an empty text and records no failure.
std::string PageModel::goprint(PrintSource& source) {
  core::trace(fmt::format("117 Entering goprint, buildtarget={}", buildtarget));
  mysource_ = &source;
  page_ = 0;
  failure_.clear();
  std::string result;
  if (buildtarget == kTargetPrinter) {
    result = goprint_printer(source);
  } else if (buildtarget == kTargetPdf || buildtarget == kTargetRtf || buildtarget == kTargetXlsx) {
    const char* kind = buildtarget == kTargetPdf ? "PDF" : buildtarget == kTargetRtf ? "RTF" : "Excel";
    const char* ext = buildtarget == kTargetPdf ? ".pdf" : buildtarget == kTargetRtf ? ".rtf" : ".xlsx";
    // Declared outside the `try` so that the handler knows which reserved file to remove; it is
    // still empty when the reservation itself failed.
    std::string path;
    try {
      std::string err;
      path = reserve_file(ext, &err);
      if (path.empty()) throw TargetError(err);
      result = buildtarget == kTargetXlsx ? goprint_xlsx(source, path) : goprint_document(source, path);
    } catch (const std::exception& e) {
      core::trace(fmt::format("117 Goprint exception ({}): {}", kind, e.what()), true);
      failure_ = e.what();
      // A broken file must not be mailed: none is left and no name returned.
      printcanv_ = nullptr;
      doc_.reset();
      book_.reset();
      std::error_code ec;
      if (!path.empty()) std::filesystem::remove(path, ec);
      result.clear();
    }
  }
  mysource_ = nullptr;
  core::trace("117 Leaving goprint");
  return result;
}

}  // namespace qorv::reporting
