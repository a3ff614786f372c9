// Text through pango on the cairo context; lines, rectangles and fills with the Windows pen and
// brush conventions.
#include "platform/canvas/cairo_canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/text/cp1252.h"

namespace qorv::platform {

namespace {

// fontconfig would alias Arial too; naming the metric twin keeps layouts equal where the alias
// configuration is missing.
const char* family_of(const std::string& name) {
  if (name == "Arial" || name.empty()) return "Liberation Sans";
  return name.c_str();
}

}  // namespace

CairoCanvas::CairoCanvas(cairo_t* cr, int dpi) : Canvas(dpi), cr_(cairo_reference(cr)) {
  layout_ = pango_cairo_create_layout(cr_);
  // Unhinted metrics: the same text measures the same on a PDF page and in a picture.
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(pango_layout_get_context(layout_), fo);
  cairo_font_options_destroy(fo);
  pango_layout_context_changed(layout_);
}

CairoCanvas::~CairoCanvas() {
  g_object_unref(layout_);
  cairo_destroy(cr_);
}

bool CairoCanvas::take_drawn() {
  bool d = drawn_;
  drawn_ = false;
  return d;
}

void CairoCanvas::set_colour(WinColor c) {
  cairo_set_source_rgb(cr_, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

void CairoCanvas::layout(std::string_view text, int width, int align) {
  if (!font_set_ || !(laid_font_ == font())) {
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, family_of(font().name));
    pango_font_description_set_weight(fd, font().bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(fd, font_pixels() * PANGO_SCALE);
    pango_layout_set_font_description(layout_, fd);
    pango_font_description_free(fd);
    laid_font_ = font();
    font_set_ = true;
  }
  pango_cairo_update_layout(cr_, layout_);
  std::string utf8 = cp1252_to_utf8(text);
  pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));
  if (width >= 0) {
    pango_layout_set_width(layout_, width * PANGO_SCALE);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD);
  } else {
    pango_layout_set_width(layout_, -1);
  }
  pango_layout_set_alignment(layout_, align == 1   ? PANGO_ALIGN_CENTER
                                      : align == 2 ? PANGO_ALIGN_RIGHT
                                                   : PANGO_ALIGN_LEFT);
}

int CairoCanvas::text_width(std::string_view text) {
  layout(text, -1, 0);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  return w;
}

int CairoCanvas::text_height(std::string_view text) {
  layout(text.empty() ? std::string_view("H") : text, -1, 0);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  return h;
}

TextExtent CairoCanvas::measure(std::string_view text, int width, bool wrap) {
  layout(text, wrap ? std::max(width, 1) : -1, 0);
  TextExtent e;
  pango_layout_get_pixel_size(layout_, &e.width, &e.height);
  e.lines = std::max(1, pango_layout_get_line_count(layout_));
  return e;
}

int CairoCanvas::baseline() {
  layout("H", -1, 0);
  return pango_layout_get_baseline(layout_) / PANGO_SCALE;
}

std::vector<std::string> CairoCanvas::wrapped_lines(std::string_view text, int width) {
  layout(text, std::max(width, 1), 0);
  const std::string utf8 = pango_layout_get_text(layout_);
  std::vector<std::string> lines;
  for (GSList* l = pango_layout_get_lines_readonly(layout_); l; l = l->next) {
    const auto* line = static_cast<PangoLayoutLine*>(l->data);
    std::string part = utf8.substr(static_cast<size_t>(line->start_index), static_cast<size_t>(line->length));
    while (!part.empty() && (part.back() == '\n' || part.back() == '\r')) part.pop_back();
    lines.push_back(utf8_to_cp1252(part));
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

void CairoCanvas::text_out(int x, int y, std::string_view text) {
  layout(text, -1, 0);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  if (!brush().clear) {
    set_colour(brush().color);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
  }
  set_colour(font().color);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, layout_);
  drawn_ = true;
}

void CairoCanvas::text_out_270(int x, int y, std::string_view text) {
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  // In a y-down space a quarter turn clockwise makes the text run downwards with its top facing
  // +x: the text's cell lies left of x, as Windows places it.
  cairo_rotate(cr_, M_PI / 2);
  layout(text, -1, 0);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  if (!brush().clear) {
    set_colour(brush().color);
    cairo_rectangle(cr_, 0, 0, w, h);
    cairo_fill(cr_);
  }
  set_colour(font().color);
  cairo_move_to(cr_, 0, 0);
  pango_cairo_show_layout(cr_, layout_);
  cairo_restore(cr_);
  pango_cairo_update_layout(cr_, layout_);
  drawn_ = true;
}

void CairoCanvas::draw_text(const PxRect& r, std::string_view text, unsigned flags) {
  int align = (flags & kTextCenter) ? 1 : (flags & kTextRight) ? 2 : 0;
  bool wrap = (flags & kTextWordBreak) != 0;
  layout(text, wrap ? std::max(r.width(), 1) : -1, align);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout_, &w, &h);
  // Without wrapping the layout has no width to align in: place it by hand.
  int x = r.left;
  if (!wrap) {
    if (align == 1) x = r.left + (r.width() - w) / 2;
    if (align == 2) x = r.right - w;
  }
  cairo_save(cr_);
  if (flags & kTextClip) {
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
  }
  if (!brush().clear) {
    set_colour(brush().color);
    cairo_rectangle(cr_, wrap ? r.left : x, r.top, wrap ? r.width() : w, h);
    cairo_fill(cr_);
  }
  set_colour(font().color);
  cairo_move_to(cr_, x, r.top);
  pango_cairo_show_layout(cr_, layout_);
  cairo_restore(cr_);
  drawn_ = true;
}

void CairoCanvas::stroke_with_pen() {
  const Pen& p = pen();
  set_colour(p.color);
  cairo_set_line_width(cr_, pen_pixels(p));
  cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT);
  double w = pen_pixels(p);
  if (p.style == PenStyle::dash) {
    const double d[] = {std::max(3.0 * w, 6.0), std::max(w, 2.0)};
    cairo_set_dash(cr_, d, 2, 0);
  } else if (p.style == PenStyle::dot) {
    const double d[] = {std::max(w, 1.0), std::max(w, 2.0)};
    cairo_set_dash(cr_, d, 2, 0);
  } else {
    cairo_set_dash(cr_, nullptr, 0, 0);
  }
  cairo_stroke(cr_);
  drawn_ = true;
}

namespace {
// An odd pen width is centred on the middle of a pixel, so a one-pixel rule covers one pixel.
double pixel_offset(int width) { return (width % 2) ? 0.5 : 0.0; }
}  // namespace

void CairoCanvas::line(int x1, int y1, int x2, int y2) {
  double o = pixel_offset(pen_pixels(pen()));
  cairo_new_path(cr_);
  cairo_move_to(cr_, x1 + o, y1 + o);
  cairo_line_to(cr_, x2 + o, y2 + o);
  stroke_with_pen();
}

void CairoCanvas::polyline(const std::vector<PxPoint>& points) {
  if (points.size() < 2) return;
  double o = pixel_offset(pen_pixels(pen()));
  cairo_new_path(cr_);
  cairo_move_to(cr_, points[0].x + o, points[0].y + o);
  for (size_t i = 1; i < points.size(); ++i) cairo_line_to(cr_, points[i].x + o, points[i].y + o);
  cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
  stroke_with_pen();
}

void CairoCanvas::fill_rect(const PxRect& r) {
  if (brush().clear || r.width() <= 0 || r.height() <= 0) return;
  set_colour(brush().color);
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_fill(cr_);
  drawn_ = true;
}

void CairoCanvas::rectangle(const PxRect& r) {
  fill_rect(r);
  if (r.width() <= 0 || r.height() <= 0) return;
  // The outline lies inside the rectangle, as Windows draws it.
  double w = pen_pixels(pen());
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.left + w / 2, r.top + w / 2, std::max(r.width() - w, 0.0), std::max(r.height() - w, 0.0));
  stroke_with_pen();
}

void CairoCanvas::round_rect(const PxRect& r, int ellipse_w, int ellipse_h) {
  if (r.width() <= 0 || r.height() <= 0) return;
  double w = pen_pixels(pen());
  double left = r.left + w / 2, top = r.top + w / 2;
  double width = std::max(r.width() - w, 0.0), height = std::max(r.height() - w, 0.0);
  double rad = std::min({ellipse_w / 2.0, ellipse_h / 2.0, width / 2, height / 2});
  cairo_new_path(cr_);
  if (rad <= 0) {
    cairo_rectangle(cr_, left, top, width, height);
  } else {
    cairo_arc(cr_, left + width - rad, top + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr_, left + width - rad, top + height - rad, rad, 0, M_PI / 2);
    cairo_arc(cr_, left + rad, top + height - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr_, left + rad, top + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
  }
  if (!brush().clear) {
    set_colour(brush().color);
    cairo_fill_preserve(cr_);
  }
  stroke_with_pen();
}

}  // namespace qorv::platform
