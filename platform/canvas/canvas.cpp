/*
 * Breaks the calls that take many shapes into the canvas's calls for a single shape, in list
 * order, so a target has to supply only the single ones and may override the rest for speed.
 */
#include "platform/canvas/canvas.h"

#include <cmath>

namespace qorv::platform {

// In the default rounding mode a half goes to the even number: 9 pt at 100 dpi is 12.5 and gives
// 12.
int Canvas::font_pixels() const {
  // Windows makes a point size a character height of pt x dpi / 72 pixels, rounded.
  return static_cast<int>(std::nearbyint(font_.size_pt * dpi_ / 72.0));
}

int Canvas::font_height() const { return -font_pixels(); }

void Canvas::fill_spans(int top, int bottom, std::span<const FillSpan> spans) {
  for (const FillSpan& s : spans) {
    set_brush({s.colour, false});
    fill_rect({s.left, top, s.right, bottom});
  }
}

void Canvas::fill_bands(std::span<const FillBand> bands, std::span<const FillSpan> spans) {
  for (const FillBand& b : bands) fill_spans(b.top, b.bottom, spans.subspan(b.first, b.count));
}

Font make_font(int size_pt, bool bold, WinColor color) {
  Font f;
  f.size_pt = size_pt;
  f.bold = bold;
  f.color = color;
  return f;
}

void Canvas::lines(std::span<const PxPoint> points) {
  // Starts at the second point, so a list of none or one draws nothing.
  for (size_t i = 1; i < points.size(); ++i) line(points[i - 1].x, points[i - 1].y, points[i].x, points[i].y);
}

void Canvas::rectangles(std::span<const PxRect> rects) {
  for (const PxRect& r : rects) rectangle(r);
}

}  // namespace qorv::platform
