// RTF pages that keep the drawn positions: texts are written as frames placed on the page (one
// frame per line of texts, each text at a tab stop of its alignment), rules and boxes as shapes,
// and only the charts (what is drawn between begin_figure and end_figure, and turned texts) as
// PNG pictures in frames. Positions are in twips from the page's top left corner. Texts are
// measured as the PDF target measures them, so the pages break and align as the PDF's do.
//
// A reader paints a frame white: a line's frame takes the colour of the box it lies on, and the
// texts on different boxes go to frames of their own.
#include <cairo-pdf.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "platform/canvas/cairo_canvas.h"
#include "platform/canvas/indexed_png.h"
#include "platform/canvas/page_document.h"

namespace qorv::platform {

namespace {

constexpr int kScale = 1;  // picture pixels per canvas pixel
constexpr int kGapPx = 3;  // texts closer than this on a line go to frames of their own

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

cairo_status_t discard_bytes(void*, const unsigned char*, unsigned int) { return CAIRO_STATUS_SUCCESS; }

// A Windows-1252 text as RTF: the group characters escaped, bytes above 127 as \'hh, control
// characters left out.
void append_escaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  for (char ch : text) {
    const auto u = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == '{' || ch == '}') {
      out += '\\';
      out += ch;
    } else if (ch == '\t') {
      out += "\\tab ";
    } else if (u < 0x20 || u == 0x7f) {
      continue;
    } else if (u >= 0x80) {
      out += "\\'";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += ch;
    }
  }
}

enum class Align { left, center, right };

// One text to place: on a line when it has one line, in a frame of its own when it has more.
struct TextItem {
  Align align = Align::left;
  int anchor = 0;         // left edge, middle or right edge by the alignment (pixels)
  int left = 0, right = 0;  // where it lies
  int top = 0, height = 0;  // of one line
  std::vector<std::string> lines;
  int box_left = 0, box_width = 0;  // a wrapped text's column
  Font font;
  WinColor under = kWhite;  // the colour of the box it lies on
};

struct Fill {
  PxRect r;
  WinColor colour;
};

class RtfDocument;

class RtfCanvas : public Canvas {
 public:
  RtfCanvas(RtfDocument& doc, int dpi) : Canvas(dpi), doc_(doc) {}
  int text_width(std::string_view text) override;
  int text_height(std::string_view text) override;
  TextExtent measure(std::string_view text, int width, bool wrap) override;
  void text_out(int x, int y, std::string_view text) override;
  void text_out_270(int x, int y, std::string_view text) override;
  void draw_text(const PxRect& r, std::string_view text, unsigned flags) override;
  void line(int x1, int y1, int x2, int y2) override;
  void polyline(const std::vector<PxPoint>& points) override;
  void lines(std::span<const PxPoint> points) override;
  void rectangle(const PxRect& r) override;
  void rectangles(std::span<const PxRect> rects) override;
  void round_rect(const PxRect& r, int ellipse_w, int ellipse_h) override;
  void fill_rect(const PxRect& r) override;
  void fill_spans(int top, int bottom, std::span<const FillSpan> spans) override;
  void fill_bands(std::span<const FillBand> bands, std::span<const FillSpan> spans) override;
  void begin_figure() override;
  void end_figure() override;

 private:
  RtfDocument& doc_;
};

class RtfDocument : public PageDocument {
 public:
  RtfDocument(std::FILE* f, std::FILE* body, const PageSetup& setup)
      : file_(f), body_(body), setup_(setup), canvas_(*this, setup.dpi) {
    twips_ = 1440.0 / setup_.dpi;
    emu_ = 914400.0 / setup_.dpi;
    // Texts are measured in the space of the PDF target; nothing is ever drawn there.
    measure_surface_ = cairo_pdf_surface_create_for_stream(discard_bytes, nullptr, 595, 842);
    measure_cr_ = cairo_create(measure_surface_);
    cairo_scale(measure_cr_, 72.0 / setup_.dpi, 72.0 / setup_.dpi);
    measure_ = std::make_unique<CairoCanvas>(measure_cr_, setup_.dpi);
    colour_index(kBlack);
    page_landscape_ = setup_.landscape;
  }
  ~RtfDocument() override {
    drop_figure();
    measure_.reset();
    let_go_of_thread_layouts();
    if (measure_cr_) cairo_destroy(measure_cr_);
    if (measure_surface_) {
      cairo_surface_finish(measure_surface_);
      cairo_surface_destroy(measure_surface_);
    }
    if (body_) std::fclose(body_);
    if (file_) std::fclose(file_);
  }

  Canvas& canvas() override { return canvas_; }

  void new_page() override {
    end_page();
    page_landscape_ = setup_.landscape;
  }

  void set_landscape(bool on) override {
    setup_.landscape = on;
    if (!drawn_) page_landscape_ = on;
  }

  double page_width_mm() const override { return setup_.landscape ? setup_.height_mm : setup_.width_mm; }
  double page_height_mm() const override { return setup_.landscape ? setup_.width_mm : setup_.height_mm; }
  double left_margin_mm() const override { return setup_.left_margin_mm; }
  int input_dpi() const override { return setup_.dpi; }

  bool finish(std::string* err) override {
    while (figure_depth_ > 0) end_figure();
    end_page();
    measure_.reset();
    let_go_of_thread_layouts();
    // The head with the colour table of what the pages used, then the pages.
    const double pw = (page_landscape_first_ ? setup_.height_mm : setup_.width_mm) * 1440.0 / 25.4;
    const double ph = (page_landscape_first_ ? setup_.width_mm : setup_.height_mm) * 1440.0 / 25.4;
    std::string head = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss\\fcharset0 Arial;}}{\\colortbl;";
    for (WinColor c : colours_) head += fmt::format("\\red{}\\green{}\\blue{};", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    head += "}\n";
    // The document's own paper, for readers that look only there.
    head += fmt::format("{}\\paperw{}\\paperh{}\\margl{}\\margr0\\margt0\\margb0\n",
                        page_landscape_first_ ? "\\landscape" : "", std::lround(pw), std::lround(ph),
                        std::lround(setup_.left_margin_mm * 1440.0 / 25.4));
    put(file_, head);
    std::rewind(body_);
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, body_)) > 0)
      if (std::fwrite(buf, 1, n, file_) != n) failed_ = true;
    if (std::ferror(body_)) failed_ = true;
    put(file_, "}\n");
    bool ok = !failed_ && std::ferror(file_) == 0;
    if (std::fclose(file_) != 0) ok = false;
    file_ = nullptr;
    std::fclose(body_);
    body_ = nullptr;
    if (!ok && err) *err = error_.empty() ? "write failed" : error_;
    return ok;
  }

  // The canvas's calls.
  CairoCanvas& measurer() {
    sync(*measure_);
    return *measure_;
  }
  bool in_figure() const { return figure_depth_ > 0; }
  CairoCanvas& figure() {
    sync(*figure_canvas_);
    return *figure_canvas_;
  }

  void begin_figure() {
    if (figure_depth_++ > 0) return;
    const int w = width_px() * kScale, h = height_px() * kScale;
    figure_surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    figure_cr_ = cairo_create(figure_surface_);
    cairo_set_source_rgb(figure_cr_, 1, 1, 1);
    cairo_paint(figure_cr_);
    cairo_scale(figure_cr_, kScale, kScale);
    figure_canvas_ = std::make_unique<CairoCanvas>(figure_cr_, setup_.dpi);
  }

  void end_figure() {
    if (figure_depth_ == 0 || --figure_depth_ > 0) return;
    write_figure();
    drop_figure();
  }

  void add_text(TextItem item) {
    if (item.lines.empty()) return;
    item.under = colour_under(item.left, item.right, item.top + item.height / 2);
    texts_.push_back(std::move(item));
    drawn_ = true;
  }

  // Rules and boxes as shapes.
  void add_fill(const PxRect& r, WinColor colour) {
    if (r.width() <= 0 || r.height() <= 0) return;
    fills_.push_back({r, colour});
    shape(r, fmt::format("{{\\sp{{\\sn shapeType}}{{\\sv 1}}}}{{\\sp{{\\sn fillColor}}{{\\sv {}}}}}"
                         "{{\\sp{{\\sn fFilled}}{{\\sv 1}}}}{{\\sp{{\\sn fLine}}{{\\sv 0}}}}",
                         colour));
  }

  // A box outlined with the pen, filled when fill is set: one shape.
  void add_box(const PxRect& r, const Pen& pen, bool round, std::optional<WinColor> fill) {
    if (r.width() <= 0 || r.height() <= 0) return;
    std::string filled = "{\\sp{\\sn fFilled}{\\sv 0}}";
    if (fill) {
      fills_.push_back({r, *fill});
      filled = fmt::format("{{\\sp{{\\sn fillColor}}{{\\sv {}}}}}", *fill & 0xFFFFFF);
    }
    shape(r, fmt::format("{{\\sp{{\\sn shapeType}}{{\\sv {}}}}}{}{}", round ? 2 : 1, filled, line_props(pen)));
  }

  void add_line(int x1, int y1, int x2, int y2, const Pen& pen) {
    const int w = Canvas::pen_pixels(pen);
    if (pen.style == PenStyle::solid && (x1 == x2 || y1 == y2)) {
      // A straight solid rule is a thin filled box: it prints the pixels the PDF's rule covers.
      const int lo = -(w / 2), hi = lo + w;
      if (y1 == y2) add_fill({std::min(x1, x2), y1 + lo, std::max(x1, x2) + 1, y1 + hi}, pen.color);
      else add_fill({x1 + lo, std::min(y1, y2), x1 + hi, std::max(y1, y2) + 1}, pen.color);
      return;
    }
    const PxRect box{std::min(x1, x2), std::min(y1, y2), std::max(x1, x2), std::max(y1, y2)};
    const bool flip_v = (x2 - x1) * (y2 - y1) < 0;
    shape(box, fmt::format("{{\\sp{{\\sn shapeType}}{{\\sv 20}}}}{}{}", flip_v ? "{\\sp{\\sn fFlipV}{\\sv 1}}" : "",
                           line_props(pen)));
  }

 private:
  static void sync_state(Canvas& to, const Canvas& from) {
    to.set_font(from.font());
    to.set_pen(from.pen());
    to.set_brush(from.brush());
  }
  void sync(Canvas& c) const { sync_state(c, canvas_); }

  void put(std::FILE* f, const std::string& s) {
    if (std::fwrite(s.data(), 1, s.size(), f) != s.size()) failed_ = true;
  }

  // The current page's drawing area in canvas pixels.
  int width_px() const {
    const double w = page_landscape_ ? setup_.height_mm : setup_.width_mm;
    return static_cast<int>(std::floor((w - setup_.left_margin_mm) * setup_.dpi / 25.4));
  }
  int height_px() const {
    const double h = page_landscape_ ? setup_.width_mm : setup_.height_mm;
    return static_cast<int>(std::floor(h * setup_.dpi / 25.4));
  }

  long tx(double px) const { return std::lround(setup_.left_margin_mm * 1440.0 / 25.4 + px * twips_); }
  long ty(double px) const { return std::lround(px * twips_); }
  long tw(double px) const { return std::lround(px * twips_); }

  int colour_index(WinColor c) {
    c &= 0xFFFFFF;
    auto it = colour_at_.find(c);
    if (it != colour_at_.end()) return it->second;
    colours_.push_back(c);
    const int at = static_cast<int>(colours_.size());
    colour_at_[c] = at;
    return at;
  }

  std::string line_props(const Pen& pen) const {
    const int dash = pen.style == PenStyle::dash ? 1 : pen.style == PenStyle::dot ? 2 : 0;
    return fmt::format("{{\\sp{{\\sn lineColor}}{{\\sv {}}}}}{{\\sp{{\\sn lineWidth}}{{\\sv {}}}}}"
                       "{{\\sp{{\\sn lineDashing}}{{\\sv {}}}}}",
                       pen.color & 0xFFFFFF, std::lround(Canvas::pen_pixels(pen) * emu_), dash);
  }

  void shape(const PxRect& r, const std::string& props) {
    ++shape_id_;
    shapes_ += fmt::format(
        "{{\\shp{{\\*\\shpinst\\shpleft{}\\shptop{}\\shpright{}\\shpbottom{}\\shpbxpage\\shpbxignore"
        "\\shpbypage\\shpbyignore\\shpwr3\\shpfblwtxt1\\shpz{}{}}}}}\n",
        tx(r.left), ty(r.top), tx(r.right), ty(r.bottom), shape_id_, props);
    drawn_ = true;
  }

  // The colour of the last box drawn under the stretch from left to right at y.
  WinColor colour_under(int left, int right, int y) const {
    const int mid = (left + right) / 2;
    for (auto it = fills_.rbegin(); it != fills_.rend(); ++it)
      if (it->r.left <= mid && mid < it->r.right && it->r.top <= y && y < it->r.bottom) return it->colour;
    return kWhite;
  }

  std::string frame_head(int left, int top, int width, int height, WinColor under) {
    std::string s = fmt::format("\\pard\\plain\\pvpg\\phpg\\posx{}\\posy{}\\absw{}\\absh-{}\\dxfrtext0\\dfrmtxtx0\\dfrmtxty0",
                                tx(left), ty(top), std::max(1L, tw(width)), std::max(1L, tw(height)));
    if ((under & 0xFFFFFF) != kWhite) s += fmt::format("\\cbpat{}\\shading10000", colour_index(under));
    return s;
  }

  void run(std::string& out, const Font& f, std::string_view text) {
    out += fmt::format("{{\\fs{}", f.size_pt * 2);
    if (f.bold) out += "\\b";
    if ((f.color & 0xFFFFFF) != kBlack) out += fmt::format("\\cf{}", colour_index(f.color));
    out += ' ';
    append_escaped(out, text);
    out += '}';
  }

  // The texts of one line (same top and height, same box under them), left to right, none
  // overlapping the next: one frame, each text at a tab stop of its alignment.
  void write_line(std::string& out, const std::vector<const TextItem*>& items) {
    // A left-aligned first text begins the frame; any other first text is reached by a tab.
    const TextItem& first = *items.front();
    const bool lead = first.align == Align::left;
    const int left = lead ? first.left : std::max(0, first.left - kGapPx);
    int right = 0, height = 0;
    for (const TextItem* t : items) {
      right = std::max(right, t->right);
      height = std::max(height, t->height);
    }
    // Room for a reader whose glyphs are a little wider, within the page: a reader moves a frame
    // that overhangs the page's edge.
    right = std::min(right + std::max(20, (right - left) / 10), std::max(right, width_px()));
    out += frame_head(left, first.top, right - left, height, first.under);
    out += fmt::format("\\sl-{}\\slmult0", tw(height));
    for (size_t i = lead ? 1 : 0; i < items.size(); ++i) {
      const TextItem* t = items[i];
      const char* kind = t->align == Align::center ? "\\tqc" : t->align == Align::right ? "\\tqr" : "";
      out += fmt::format("{}\\tx{}", kind, tw(t->anchor - left));
    }
    out += ' ';
    for (size_t i = 0; i < items.size(); ++i) {
      if (i > 0 || !lead) out += "\\tab";
      run(out, items[i]->font, items[i]->lines.front());
    }
    out += "\\par\n";
  }

  // A wrapped text: its column as the frame, its lines as the target broke them.
  void write_block(std::string& out, const TextItem& t) {
    const int slack = std::max(6, t.box_width / 20);
    int left = t.box_left, width = t.box_width + slack;
    if (t.align == Align::right) left -= slack;
    if (t.align == Align::center) left -= slack / 2;
    left = std::max(0, left);
    width = std::max(t.box_width, std::min(width, width_px() - left));
    out += frame_head(left, t.top, width, t.height * static_cast<int>(t.lines.size()), t.under);
    out += fmt::format("\\sl-{}\\slmult0{} ", tw(t.height),
                       t.align == Align::center ? "\\qc" : t.align == Align::right ? "\\qr" : "\\ql");
    for (size_t i = 0; i < t.lines.size(); ++i) {
      if (i) out += "\\line";
      run(out, t.font, t.lines[i]);
    }
    out += "\\par\n";
  }

  void write_texts(std::string& out) {
    // Lines by their top, then left to right; a text that would overlap the line's last one, or
    // lies on another box, starts a line of its own.
    std::vector<const TextItem*> singles, blocks;
    for (const TextItem& t : texts_) (t.lines.size() == 1 ? singles : blocks).push_back(&t);
    std::stable_sort(singles.begin(), singles.end(), [](const TextItem* a, const TextItem* b) {
      if (a->top != b->top) return a->top < b->top;
      return a->left < b->left;
    });
    std::vector<std::vector<const TextItem*>> open;  // lines of the current top
    auto flush = [&] {
      for (auto& l : open) write_line(out, l);
      open.clear();
    };
    int top = -1;
    for (const TextItem* t : singles) {
      if (t->top != top) {
        flush();
        top = t->top;
      }
      bool placed = false;
      for (auto& l : open) {
        const TextItem* last = l.back();
        if (last->height == t->height && last->under == t->under && t->left >= last->right + kGapPx &&
            t->anchor > last->anchor) {
          l.push_back(t);
          placed = true;
          break;
        }
      }
      if (!placed) open.push_back({t});
    }
    flush();
    // Wrapped texts last: a line's frame spans its row's cells and would hide what lies under it.
    for (const TextItem* t : blocks) write_block(out, *t);
  }

  void write_figure() {
    if (!figure_surface_) return;
    cairo_surface_flush(figure_surface_);
    const int w = cairo_image_surface_get_width(figure_surface_), h = cairo_image_surface_get_height(figure_surface_);
    const int stride = cairo_image_surface_get_stride(figure_surface_);
    const unsigned char* data = cairo_image_surface_get_data(figure_surface_);
    int x0 = w, y0 = h, x1 = -1, y1 = -1;
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      for (int x = 0; x < w; ++x) {
        if ((row[x] & 0xFFFFFF) == 0xFFFFFF) continue;
        x0 = std::min(x0, x);
        x1 = std::max(x1, x);
        y0 = std::min(y0, y);
        y1 = std::max(y1, y);
      }
    }
    if (x1 < 0) return;  // nothing drawn
    // Whole canvas pixels, so the picture lies where the PDF draws it.
    x0 -= x0 % kScale;
    y0 -= y0 % kScale;
    x1 = std::min(w, x1 + kScale - x1 % kScale);
    y1 = std::min(h, y1 + kScale - y1 % kScale);
    const int cw = x1 - x0, ch = y1 - y0;
    cairo_surface_t* crop = cairo_image_surface_create(CAIRO_FORMAT_RGB24, cw, ch);
    cairo_t* c = cairo_create(crop);
    cairo_set_source_surface(c, figure_surface_, -x0, -y0);
    cairo_paint(c);
    cairo_destroy(c);
    // Palette pictures: a third of cairo's own.
    cairo_surface_flush(crop);
    std::string png = indexed_png(cairo_image_surface_get_data(crop), cw, ch, cairo_image_surface_get_stride(crop))
                          .value_or(std::string());
    if (png.empty() && cairo_surface_write_to_png_stream(crop, append_bytes, &png) != CAIRO_STATUS_SUCCESS) {
      failed_ = true;
      error_ = "a chart picture could not be encoded";
    }
    cairo_surface_destroy(crop);
    const double px = static_cast<double>(x0) / kScale, py = static_cast<double>(y0) / kScale;
    const double pw = static_cast<double>(cw) / kScale, ph = static_cast<double>(ch) / kScale;
    std::string out = fmt::format(
        "\\pard\\plain\\pvpg\\phpg\\posx{}\\posy{}\\absw{}\\absh-{}\\dxfrtext0\\dfrmtxtx0\\dfrmtxty0\\sl0 "
        "{{\\pict\\pngblip\\picw{}\\pich{}\\picwgoal{}\\pichgoal{}\n",
        tx(px), ty(py), tw(pw), tw(ph), cw, ch, tw(pw), tw(ph));
    static const char* hex = "0123456789abcdef";
    out.reserve(out.size() + png.size() * 2 + png.size() / 64 + 16);
    for (size_t i = 0; i < png.size(); ++i) {
      const auto b = static_cast<unsigned char>(png[i]);
      out += hex[b >> 4];
      out += hex[b & 15];
      if (i % 64 == 63) out += '\n';
    }
    out += "\n}\\par\n";
    pictures_ += out;
    drawn_ = true;
  }

  void drop_figure() {
    figure_canvas_.reset();
    if (figure_cr_) cairo_destroy(figure_cr_);
    if (figure_surface_) cairo_surface_destroy(figure_surface_);
    figure_cr_ = nullptr;
    figure_surface_ = nullptr;
  }

  void end_page() {
    while (figure_depth_ > 0) end_figure();
    const bool land = page_landscape_;
    if (pages_ == 0) page_landscape_first_ = land;
    const double wmm = land ? setup_.height_mm : setup_.width_mm, hmm = land ? setup_.width_mm : setup_.height_mm;
    std::string out;
    if (pages_ > 0) out += "\\sect";
    out += fmt::format("\\sectd\\sbkpage{}\\pgwsxn{}\\pghsxn{}\\marglsxn{}\\margrsxn0\\margtsxn0\\margbsxn0\\headery0\\footery0\n",
                       land ? "\\lndscpsxn" : "", std::lround(wmm * 1440.0 / 25.4), std::lround(hmm * 1440.0 / 25.4),
                       std::lround(setup_.left_margin_mm * 1440.0 / 25.4));
    // The boxes first, under everything; then the pictures and the texts, anchored to the
    // page's last paragraph.
    out += "\\pard\\plain\\fs2\\sl-20\\slmult0 ";
    out += shapes_;
    out += "\\par\n";
    out += pictures_;
    write_texts(out);
    out += "\\pard\\plain\\fs2\\sl-20\\slmult0\\par\n";
    put(body_, out);
    shapes_.clear();
    pictures_.clear();
    texts_.clear();
    fills_.clear();
    drawn_ = false;
    ++pages_;
  }

  std::FILE* file_;
  std::FILE* body_;  // the pages, until the head with the colour table is known
  PageSetup setup_;
  RtfCanvas canvas_;
  double twips_ = 15, emu_ = 9525;
  cairo_surface_t* measure_surface_ = nullptr;
  cairo_t* measure_cr_ = nullptr;
  std::unique_ptr<CairoCanvas> measure_;
  int figure_depth_ = 0;
  cairo_surface_t* figure_surface_ = nullptr;
  cairo_t* figure_cr_ = nullptr;
  std::unique_ptr<CairoCanvas> figure_canvas_;
  std::vector<TextItem> texts_;
  std::vector<Fill> fills_;
  std::string shapes_, pictures_;
  int shape_id_ = 0;
  std::vector<WinColor> colours_;
  std::map<WinColor, int> colour_at_;
  bool page_landscape_ = false, page_landscape_first_ = false;
  bool drawn_ = false;
  int pages_ = 0;
  bool failed_ = false;
  std::string error_;

  friend class RtfCanvas;
};

int RtfCanvas::text_width(std::string_view text) { return doc_.measurer().text_width(text); }
int RtfCanvas::text_height(std::string_view text) { return doc_.measurer().text_height(text); }
TextExtent RtfCanvas::measure(std::string_view text, int width, bool wrap) {
  return doc_.measurer().measure(text, width, wrap);
}

void RtfCanvas::text_out(int x, int y, std::string_view text) {
  if (doc_.in_figure()) return doc_.figure().text_out(x, y, text);
  CairoCanvas& m = doc_.measurer();
  const int w = m.text_width(text);
  if (!brush().clear && (brush().color & 0xFFFFFF) != kWhite) doc_.add_fill({x, y, x + w, y + m.text_height(text)}, brush().color);
  TextItem t;
  t.anchor = t.left = x;
  t.right = x + w;
  t.top = y;
  t.height = m.text_height(text);
  t.lines.emplace_back(text);
  t.font = font();
  doc_.add_text(std::move(t));
}

void RtfCanvas::text_out_270(int x, int y, std::string_view text) {
  // A turned text is a small picture.
  begin_figure();
  doc_.figure().text_out_270(x, y, text);
  end_figure();
}

void RtfCanvas::draw_text(const PxRect& r, std::string_view text, unsigned flags) {
  if (doc_.in_figure()) return doc_.figure().draw_text(r, text, flags);
  CairoCanvas& m = doc_.measurer();
  TextItem t;
  t.align = (flags & kTextCenter) ? Align::center : (flags & kTextRight) ? Align::right : Align::left;
  t.top = r.top;
  t.height = m.text_height(text);
  t.font = font();
  if (flags & kTextWordBreak) {
    t.lines = m.wrapped_lines(text, std::max(r.width(), 1));
    if (t.lines.empty()) return;
    if (flags & kTextClip) {
      const size_t fit = static_cast<size_t>(std::max(1, r.height() / std::max(1, t.height)));
      if (t.lines.size() > fit) t.lines.resize(fit);
    }
    t.box_left = r.left;
    t.box_width = r.width();
    if (t.lines.size() > 1) {
      doc_.add_text(std::move(t));
      return;
    }
    // One line: placed on its line like any other.
    text = t.lines.front();
  }
  std::string shown(text);
  if (flags & kTextClip) {
    // Whole characters that fit; the PDF cuts the last one at the edge.
    while (!shown.empty() && m.text_width(shown) > r.width()) shown.pop_back();
  }
  if (shown.empty()) return;
  const int w = m.text_width(shown);
  switch (t.align) {
    case Align::left: t.anchor = t.left = r.left; break;
    case Align::center:
      t.anchor = r.left + r.width() / 2;
      t.left = r.left + (r.width() - w) / 2;
      break;
    case Align::right: t.anchor = r.right; t.left = r.right - w; break;
  }
  t.right = t.left + w;
  if (!brush().clear && (brush().color & 0xFFFFFF) != kWhite) doc_.add_fill({t.left, r.top, t.right, r.top + t.height}, brush().color);
  t.lines.assign(1, std::move(shown));
  doc_.add_text(std::move(t));
}

void RtfCanvas::line(int x1, int y1, int x2, int y2) {
  if (doc_.in_figure()) return doc_.figure().line(x1, y1, x2, y2);
  doc_.add_line(x1, y1, x2, y2, pen());
}

void RtfCanvas::polyline(const std::vector<PxPoint>& points) {
  if (doc_.in_figure()) return doc_.figure().polyline(points);
  for (size_t i = 1; i < points.size(); ++i) doc_.add_line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y, pen());
}

void RtfCanvas::lines(std::span<const PxPoint> points) {
  if (doc_.in_figure()) return doc_.figure().lines(points);
  Canvas::lines(points);
}

void RtfCanvas::rectangle(const PxRect& r) {
  if (doc_.in_figure()) return doc_.figure().rectangle(r);
  doc_.add_box(r, pen(), false, brush().clear ? std::nullopt : std::optional<WinColor>(brush().color));
}

void RtfCanvas::rectangles(std::span<const PxRect> rects) {
  if (doc_.in_figure()) return doc_.figure().rectangles(rects);
  Canvas::rectangles(rects);
}

void RtfCanvas::round_rect(const PxRect& r, int ellipse_w, int ellipse_h) {
  if (doc_.in_figure()) return doc_.figure().round_rect(r, ellipse_w, ellipse_h);
  doc_.add_box(r, pen(), true, brush().clear ? std::nullopt : std::optional<WinColor>(brush().color));
}

void RtfCanvas::fill_rect(const PxRect& r) {
  if (doc_.in_figure()) return doc_.figure().fill_rect(r);
  if (!brush().clear) doc_.add_fill(r, brush().color);
}

void RtfCanvas::fill_spans(int top, int bottom, std::span<const FillSpan> spans) {
  if (doc_.in_figure()) {
    doc_.figure().fill_spans(top, bottom, spans);
    if (!spans.empty()) set_brush({spans.back().colour, false});
    return;
  }
  Canvas::fill_spans(top, bottom, spans);
}

void RtfCanvas::fill_bands(std::span<const FillBand> bands, std::span<const FillSpan> spans) {
  if (doc_.in_figure()) {
    doc_.figure().fill_bands(bands, spans);
    for (auto b = bands.rbegin(); b != bands.rend(); ++b)
      if (b->count) {
        set_brush({spans[b->first + b->count - 1].colour, false});
        break;
      }
    return;
  }
  Canvas::fill_bands(bands, spans);
}

void RtfCanvas::begin_figure() { doc_.begin_figure(); }
void RtfCanvas::end_figure() { doc_.end_figure(); }

}  // namespace

std::unique_ptr<PageDocument> open_rtf_document(const std::string& path, const PageSetup& setup,
                                                std::string* err) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    if (err) *err = "cannot create " + path;
    return nullptr;
  }
  std::FILE* body = std::tmpfile();
  if (!body) {
    std::fclose(f);
    if (err) *err = "no room for the pages of " + path;
    return nullptr;
  }
  return std::make_unique<RtfDocument>(f, body, setup);
}

}  // namespace qorv::platform
