#include "platform/canvas/svg_canvas.h"

#include <cairo.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "platform/canvas/cairo_canvas.h"
#include "platform/text/cp1252.h"

namespace qorv::platform {

namespace {

// Text is measured on a cairo canvas kept per thread and dpi, with the measures remembered: a
// chart measures the same labels again and again, and building a pango layout is the cost.
class Measurer {
 public:
  explicit Measurer(int dpi)
      : surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), cr_(cairo_create(surface_)),
        canvas_(std::make_unique<CairoCanvas>(cr_, dpi)) {}
  ~Measurer() {
    canvas_.reset();
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
  }
  Measurer(const Measurer&) = delete;
  Measurer& operator=(const Measurer&) = delete;

  TextExtent measure(const Font& f, std::string_view text, int width, bool wrap) {
    font_key(f);
    key_ += '\x01';
    key_ += fmt::format_int(wrap ? width : -1).c_str();
    key_ += '\x01';
    key_.append(text);
    if (auto it = extents_.find(key_); it != extents_.end()) return it->second;
    canvas_->set_font(f);
    TextExtent e = canvas_->measure(text, width, wrap);
    if (extents_.size() > kMaxKept) extents_.clear();
    extents_.emplace(key_, e);
    return e;
  }
  int baseline(const Font& f) {
    font_key(f);
    if (auto it = baselines_.find(key_); it != baselines_.end()) return it->second;
    canvas_->set_font(f);
    const int b = canvas_->baseline();
    baselines_.emplace(key_, b);
    return b;
  }
  std::vector<std::string> lines(const Font& f, std::string_view text, int width) {
    canvas_->set_font(f);
    return canvas_->wrapped_lines(text, width);
  }

 private:
  void font_key(const Font& f) {
    key_.assign(f.name);
    key_ += '\x01';
    key_ += fmt::format_int(f.size_pt).c_str();
    key_ += f.bold ? "\x01" "b" : "\x01" "r";
  }

  static constexpr size_t kMaxKept = 20000;
  cairo_surface_t* surface_;
  cairo_t* cr_;
  std::unique_ptr<CairoCanvas> canvas_;
  std::string key_;
  std::unordered_map<std::string, TextExtent> extents_;
  std::unordered_map<std::string, int> baselines_;
};

Measurer& measurer(int dpi) {
  thread_local std::vector<std::pair<int, std::unique_ptr<Measurer>>> kept;
  for (auto& [d, m] : kept)
    if (d == dpi) return *m;
  kept.emplace_back(dpi, std::make_unique<Measurer>(dpi));
  return *kept.back().second;
}

// A colour as cairo wrote it: "rgb(0%,0%,100%)", percentages with trailing zeros dropped.
void append_rgb(std::string& out, WinColor c) {
  out += "rgb(";
  for (int shift : {0, 8, 16}) {
    const unsigned v = (c >> shift) & 0xFF;
    std::string p = fmt::format("{:.6f}", v * 100.0 / 255.0);
    while (p.back() == '0') p.pop_back();
    if (p.back() == '.') p.pop_back();
    out += p;
    out += shift == 16 ? "%)" : "%,";
  }
}

std::string hex_colour(WinColor c) { return fmt::format("#{:02x}{:02x}{:02x}", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

void append_int(std::string& out, int v) {
  const fmt::format_int f(v);
  out.append(f.data(), f.size());
}

// Half pixels as "n.5"; other values as short as they go.
void append_num(std::string& out, double v) {
  if (v == static_cast<int>(v)) return append_int(out, static_cast<int>(v));
  fmt::format_to(std::back_inserter(out), "{}", v);
}

void append_escaped(std::string& out, std::string_view text1252) {
  for (char ch : cp1252_to_utf8(text1252)) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control characters are not allowed in XML 1.0.
        if (static_cast<unsigned char>(ch) < 0x20 && ch != '\t') out += ' ';
        else out += ch;
    }
  }
}

const char* family_of(const std::string& name) {
  if (name == "Arial" || name.empty()) return "Liberation Sans,Arial,sans-serif";
  return nullptr;
}

double pixel_offset(int width) { return (width % 2) ? 0.5 : 0.0; }

}  // namespace

SvgCanvas::SvgCanvas(int width_px, int height_px, int dpi) : Canvas(dpi) {
  const int w = width_px > 0 ? width_px : 1, h = height_px > 0 ? height_px : 1;
  out_.reserve(static_cast<size_t>(std::min(w * h / 2, 1 << 20)) + 4096);
  fmt::format_to(std::back_inserter(out_),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}px\" height=\"{1}px\" viewBox=\"0 0 {0} {1}\" "
                 "version=\"1.1\" xml:space=\"preserve\">\n"
                 "<rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n",
                 w, h);
}

SvgCanvas::~SvgCanvas() = default;

std::string SvgCanvas::finish() {
  if (!finished_) {
    flush_line();
    out_ += "</svg>\n";
    finished_ = true;
  }
  return std::move(out_);
}

int SvgCanvas::text_width(std::string_view text) { return measure(text, -1, false).width; }

int SvgCanvas::text_height(std::string_view text) {
  return measure(text.empty() ? std::string_view("H") : text, -1, false).height;
}

TextExtent SvgCanvas::measure(std::string_view text, int width, bool wrap) {
  return measurer(dpi()).measure(font(), text, wrap ? std::max(width, 1) : -1, wrap);
}

void SvgCanvas::flush_line() {
  if (!line_open_) return;
  out_ += "\"/>\n";
  line_open_ = false;
}

const std::string& SvgCanvas::rgb(WinColor c) {
  // A chart draws thousands of elements in a few colours: each colour's text is made once.
  for (const auto& [colour, text] : colours_)
    if (colour == c) return text;
  std::string text;
  append_rgb(text, c);
  colours_.emplace_back(c, std::move(text));
  return colours_.back().second;
}

void SvgCanvas::fill_style(WinColor c) {
  out_ += "<path style=\"fill:";
  out_ += rgb(c);
  out_ += "\" d=\"";
}

void SvgCanvas::begin_stroke(const Pen& p) {
  const int w = pen_pixels(p);
  out_ += "<path style=\"fill:none;stroke-width:";
  append_int(out_, w);
  out_ += ";stroke-linecap:butt;stroke-linejoin:round";
  if (p.style == PenStyle::dash) {
    out_ += ";stroke-dasharray:";
    append_num(out_, std::max(3.0 * w, 6.0));
    out_ += ',';
    append_num(out_, std::max(w, 2));
  } else if (p.style == PenStyle::dot) {
    out_ += ";stroke-dasharray:";
    append_num(out_, std::max(w, 1));
    out_ += ',';
    append_num(out_, std::max(w, 2));
  }
  out_ += ";stroke:";
  out_ += rgb(p.color);
  out_ += "\" d=\"";
}

void SvgCanvas::point(int x, int y, bool half) {
  append_int(out_, x);
  if (half) out_ += ".5";
  out_ += ' ';
  append_int(out_, y);
  if (half) out_ += ".5";
}

void SvgCanvas::line(int x1, int y1, int x2, int y2) {
  const bool half = pixel_offset(pen_pixels(pen())) != 0;
  if (line_open_ && line_pen_ == pen() && line_end_ == PxPoint{x1, y1}) {
    out_ += " L ";
  } else {
    flush_line();
    begin_stroke(pen());
    out_ += "M ";
    point(x1, y1, half);
    out_ += " L ";
    line_open_ = true;
    line_pen_ = pen();
  }
  point(x2, y2, half);
  line_end_ = {x2, y2};
}

void SvgCanvas::polyline(const std::vector<PxPoint>& points) {
  if (points.size() < 2) return;
  flush_line();
  const bool half = pixel_offset(pen_pixels(pen())) != 0;
  begin_stroke(pen());
  for (size_t i = 0; i < points.size(); ++i) {
    out_ += i == 0 ? "M " : " L ";
    point(points[i].x, points[i].y, half);
  }
  out_ += "\"/>\n";
}

void SvgCanvas::fill_rect(const PxRect& r) {
  if (brush().clear || r.width() <= 0 || r.height() <= 0) return;
  flush_line();
  fill_style(brush().color);
  out_ += 'M';
  append_int(out_, r.left);
  out_ += ' ';
  append_int(out_, r.top);
  out_ += 'h';
  append_int(out_, r.width());
  out_ += 'v';
  append_int(out_, r.height());
  out_ += 'h';
  append_int(out_, -r.width());
  out_ += "Z\"/>\n";
}

void SvgCanvas::rectangle(const PxRect& r) {
  fill_rect(r);
  if (r.width() <= 0 || r.height() <= 0) return;
  // The outline lies inside the rectangle: on a fill of its own colour it adds nothing.
  if (!brush().clear && pen().style == PenStyle::solid && pen().color == brush().color) return;
  const double w = pen_pixels(pen());
  flush_line();
  begin_stroke(pen());
  out_ += 'M';
  append_num(out_, r.left + w / 2);
  out_ += ' ';
  append_num(out_, r.top + w / 2);
  out_ += 'h';
  append_num(out_, std::max(r.width() - w, 0.0));
  out_ += 'v';
  append_num(out_, std::max(r.height() - w, 0.0));
  out_ += 'h';
  append_num(out_, -std::max(r.width() - w, 0.0));
  out_ += "Z\"/>\n";
}

void SvgCanvas::round_rect(const PxRect& r, int ellipse_w, int ellipse_h) {
  if (r.width() <= 0 || r.height() <= 0) return;
  flush_line();
  const double w = pen_pixels(pen());
  const double width = std::max(r.width() - w, 0.0), height = std::max(r.height() - w, 0.0);
  const double rad = std::min({ellipse_w / 2.0, ellipse_h / 2.0, width / 2, height / 2});
  fmt::format_to(std::back_inserter(out_), "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"{}\" fill=\"{}\" ",
                 r.left + w / 2, r.top + w / 2, width, height, std::max(rad, 0.0),
                 brush().clear ? std::string("none") : hex_colour(brush().color));
  fmt::format_to(std::back_inserter(out_), "stroke=\"{}\" stroke-width=\"{}\"", hex_colour(pen().color), w);
  if (pen().style == PenStyle::dash)
    fmt::format_to(std::back_inserter(out_), " stroke-dasharray=\"{},{}\"", std::max(3.0 * w, 6.0), std::max(w, 2.0));
  else if (pen().style == PenStyle::dot)
    fmt::format_to(std::back_inserter(out_), " stroke-dasharray=\"{},{}\"", std::max(w, 1.0), std::max(w, 2.0));
  out_ += "/>\n";
}

// One line of text with its cell's top left at (x, y) in the frame (turned: around that point).
void SvgCanvas::text_element(int x, int y, std::string_view text, int cell_width, bool turned) {
  Measurer& m = measurer(dpi());
  const Font& f = font();
  if (!brush().clear) {
    const int h = m.measure(f, text, -1, false).height;
    if (turned) {
      fmt::format_to(std::back_inserter(out_), "<g transform=\"translate({} {}) rotate(90)\">", x, y);
      fill_rect({0, 0, cell_width, h});
      out_ += "</g>\n";
    } else {
      fill_rect({x, y, x + cell_width, y + h});
    }
  }
  out_ += "<text ";
  if (turned) {
    fmt::format_to(std::back_inserter(out_), "transform=\"translate({} {}) rotate(90)\" x=\"0\" y=\"{}\"", x, y,
                   m.baseline(f));
  } else {
    out_ += "x=\"";
    append_int(out_, x);
    out_ += "\" y=\"";
    append_int(out_, y + m.baseline(f));
    out_ += '"';
  }
  out_ += " font-family=\"";
  if (const char* fam = family_of(f.name)) out_ += fam;
  else append_escaped(out_, f.name);
  out_ += "\" font-size=\"";
  append_int(out_, font_pixels());
  out_ += '"';
  if (f.bold) out_ += " font-weight=\"bold\"";
  out_ += " fill=\"";
  out_ += hex_colour(f.color);
  out_ += "\">";
  append_escaped(out_, text);
  out_ += "</text>\n";
}

void SvgCanvas::text_out(int x, int y, std::string_view text) {
  flush_line();
  text_element(x, y, text, text_width(text), false);
}

void SvgCanvas::text_out_270(int x, int y, std::string_view text) {
  flush_line();
  text_element(x, y, text, text_width(text), true);
}

void SvgCanvas::draw_text(const PxRect& r, std::string_view text, unsigned flags) {
  flush_line();
  const int align = (flags & kTextCenter) ? 1 : (flags & kTextRight) ? 2 : 0;
  const bool wrap = (flags & kTextWordBreak) != 0;
  const bool clip = (flags & kTextClip) != 0 && r.width() > 0 && r.height() > 0;
  if (clip) {
    const std::string id = fmt::format("c{}", clips_++);
    fmt::format_to(std::back_inserter(out_),
                   "<clipPath id=\"{0}\"><rect x=\"{1}\" y=\"{2}\" width=\"{3}\" height=\"{4}\"/></clipPath>"
                   "<g clip-path=\"url(#{0})\">\n",
                   id, r.left, r.top, r.width(), r.height());
  }
  if (!wrap) {
    const int w = text_width(text);
    const int x = align == 1 ? r.left + (r.width() - w) / 2 : align == 2 ? r.right - w : r.left;
    text_element(x, r.top, text, w, false);
  } else {
    const TextExtent e = measure(text, r.width(), true);
    if (!brush().clear) fill_rect({r.left, r.top, r.right, r.top + e.height});
    const Brush keep = brush();
    set_brush({0, true});
    const std::vector<std::string> lines = measurer(dpi()).lines(font(), text, r.width());
    for (size_t i = 0; i < lines.size(); ++i) {
      const int w = text_width(lines[i]);
      const int x = align == 1 ? r.left + (r.width() - w) / 2 : align == 2 ? r.right - w : r.left;
      text_element(x, r.top + e.height * static_cast<int>(i) / static_cast<int>(lines.size()), lines[i], w, false);
    }
    set_brush(keep);
  }
  if (clip) out_ += "</g>\n";
}

}  // namespace qorv::platform
