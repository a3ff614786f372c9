// Text through pango on the cairo context, laid out by the thread's layouts of the context's
// space; lines, rectangles and fills with the Windows pen and brush conventions.
#include "platform/canvas/cairo_canvas.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace qorv::platform {

// Takes its own reference to cr, which the destructor gives back, so the caller may release its
// reference earlier.
CairoCanvas::CairoCanvas(cairo_t* cr, int dpi) : Canvas(dpi), cr_(cairo_reference(cr)), space_(text_space_of(cr, dpi)) {}

CairoCanvas::~CairoCanvas() { cairo_destroy(cr_); }

bool CairoCanvas::take_drawn() {
  bool d = drawn_;
  drawn_ = false;
  return d;
}

void CairoCanvas::set_colour(WinColor c) {
  // Red is the lowest byte and blue the third: 0x0000FF gives (1, 0, 0).
  cairo_set_source_rgb(cr_, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

TextLayouts& CairoCanvas::texts() {
  // Done on every call because the transformation may have changed since the last one, as it does
  // inside text_out_270.
  take_transformation(cr_, space_);
  return thread_text_layouts(space_, cr_);
}

int CairoCanvas::text_width(std::string_view text) { return texts().measure(font(), text, -1).width; }

int CairoCanvas::text_height(std::string_view text) {
  // Empty text is measured as "H", so it still has the height of a line.
  return texts().measure(font(), text.empty() ? std::string_view("H") : text, -1).height;
}

TextExtent CairoCanvas::measure(std::string_view text, int width, bool wrap) {
  // -1 stands for no wrapping, so a wrapping width of zero or less is raised to 1 rather than
  // mistaken for it.
  return texts().measure(font(), text, wrap ? std::max(width, 1) : -1);
}

int CairoCanvas::baseline() { return texts().baseline(font()); }

std::vector<std::string> CairoCanvas::wrapped_lines(std::string_view text, int width) {
  return texts().lines(font(), text, width);
}

void CairoCanvas::show(const TextLayouts::Laid& laid, double x, double y) {
  // Set here and not earlier, because the callers may just have filled the background with the
  // brush colour.
  set_colour(font().color);
  cairo_move_to(cr_, x, y);
  pango_cairo_show_layout(cr_, laid.layout);
  drawn_ = true;
}

void CairoCanvas::text_out(int x, int y, std::string_view text) {
  // Laid out before anything is painted: the background takes its size from the extent and must
  // lie under the glyphs.
  const TextLayouts::Laid& laid = texts().lay_out(font(), text, -1, 0);
  if (!brush().clear) {
    set_colour(brush().color);
    cairo_rectangle(cr_, x, y, laid.extent.width, laid.extent.height);
    cairo_fill(cr_);
  }
  show(laid, x, y);
}

void CairoCanvas::text_out_270(int x, int y, std::string_view text) {
  cairo_save(cr_);
  cairo_translate(cr_, x, y);
  // In a y-down space a quarter turn clockwise makes the text run downwards with its top facing
  // +x: the text's cell lies left of x, as Windows places it.
  cairo_rotate(cr_, M_PI / 2);
  // Laid out after the turn, so texts() sees the turned space. From here on, a point u along the
  // text and v below its top lands at (x - v, y + u), which is why the background and the text
  // both start at (0, 0).
  const TextLayouts::Laid& laid = texts().lay_out(font(), text, -1, 0);
  if (!brush().clear) {
    set_colour(brush().color);
    cairo_rectangle(cr_, 0, 0, laid.extent.width, laid.extent.height);
    cairo_fill(cr_);
  }
  show(laid, 0, 0);
  cairo_restore(cr_);
}

void CairoCanvas::draw_text(const PxRect& r, std::string_view text, unsigned flags) {
  // 0 is left, 1 centre, 2 right; centre wins when both flags are set.
  int align = (flags & kTextCenter) ? 1 : (flags & kTextRight) ? 2 : 0;
  bool wrap = (flags & kTextWordBreak) != 0;
  const TextLayouts::Laid& laid = texts().lay_out(font(), text, wrap ? std::max(r.width(), 1) : -1, align);
  const int w = laid.extent.width, h = laid.extent.height;
  // Without wrapping the layout has no width to align in: place it by hand.
  int x = r.left;
  if (!wrap) {
    // Text 20 wide in a rectangle 50 wide starts 15 pixels in. Text wider than the rectangle gets
    // a negative shift and sticks out on both sides unless it is clipped.
    if (align == 1) x = r.left + (r.width() - w) / 2;
    if (align == 2) x = r.right - w;
  }
  // Without the save and restore, the clip would stay on the context and cut later drawing.
  cairo_save(cr_);
  if (flags & kTextClip) {
    cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
    cairo_clip(cr_);
  }
  if (!brush().clear) {
    set_colour(brush().color);
    // Wrapped text gets a background across the whole rectangle, a single line just behind itself.
    // The height is that of the text in both cases, not of the rectangle.
    cairo_rectangle(cr_, wrap ? r.left : x, r.top, wrap ? r.width() : w, h);
    cairo_fill(cr_);
  }
  show(laid, x, r.top);
  cairo_restore(cr_);
}

// Strokes the current path and uses it up, so callers build the path first. Dash patterns grow
// with the pen but have a lower limit: a dashed pen of 1 draws 6 on and 2 off, one of 3 draws 9
// and 3.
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
    // The dash pattern stays on the context, so a solid pen has to clear the one left by an
    // earlier stroke.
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
  // A one-pixel line at y 10 runs along 10.5 and covers row 10 exactly. A two-pixel line at y 30
  // needs no offset and covers rows 29 and 30.
  double o = pixel_offset(pen_pixels(pen()));
  cairo_new_path(cr_);
  cairo_move_to(cr_, x1 + o, y1 + o);
  cairo_line_to(cr_, x2 + o, y2 + o);
  stroke_with_pen();
}

void CairoCanvas::polyline(const std::vector<PxPoint>& points) {
  // A single point has no segment to stroke.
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
  // Drops a path left on the context, which would otherwise be filled too.
  cairo_new_path(cr_);
  cairo_rectangle(cr_, r.left, r.top, r.width(), r.height());
  cairo_fill(cr_);
  drawn_ = true;
}

void CairoCanvas::rectangle(const PxRect& r) {
  // The fill comes first so that the outline lies on top of it.
  fill_rect(r);
  if (r.width() <= 0 || r.height() <= 0) return;
  // The outline lies inside the rectangle, as Windows draws it.
  double w = pen_pixels(pen());
  cairo_new_path(cr_);
  // Moving the path in by half the pen keeps the stroke inside: {10, 40, 20, 45} with a pen of 1
  // gives a 9 by 4 path from (10.5, 40.5), inking columns 10 to 19 and rows 40 to 44. The limit of
  // 0 covers a rectangle thinner than the pen.
  cairo_rectangle(cr_, r.left + w / 2, r.top + w / 2, std::max(r.width() - w, 0.0), std::max(r.height() - w, 0.0));
  stroke_with_pen();
}

void CairoCanvas::round_rect(const PxRect& r, int ellipse_w, int ellipse_h) {
  if (r.width() <= 0 || r.height() <= 0) return;
  double w = pen_pixels(pen());
  double left = r.left + w / 2, top = r.top + w / 2;
  double width = std::max(r.width() - w, 0.0), height = std::max(r.height() - w, 0.0);
  // The ellipse sizes are diameters, and the smaller one sets a circular corner. Half of each side
  // is the upper limit, so the arcs cannot overlap: a 20 by 20 ellipse on a 12 by 30 path gives
  // min(10, 10, 6, 15) = 6.
  double rad = std::min({ellipse_w / 2.0, ellipse_h / 2.0, width / 2, height / 2});
  cairo_new_path(cr_);
  if (rad <= 0) {
    cairo_rectangle(cr_, left, top, width, height);
  } else {
    // The arcs run clockwise from the top right corner. Cairo joins each arc to the end of the one
    // before with a straight line, which makes the right, bottom and left sides; closing the path
    // adds the top.
    cairo_arc(cr_, left + width - rad, top + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr_, left + width - rad, top + height - rad, rad, 0, M_PI / 2);
    cairo_arc(cr_, left + rad, top + height - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr_, left + rad, top + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
  }
  if (!brush().clear) {
    set_colour(brush().color);
    // Keeps the path, which the stroke below still needs.
    cairo_fill_preserve(cr_);
  }
  stroke_with_pen();
}

}  // namespace qorv::platform
