// A canvas that writes SVG elements itself: cairo's SVG surface spends its time printing every
// coordinate as a double. Text is measured through the cairo canvas's pango code, so layouts come
// out as on the other targets; the browser draws the glyphs. Lines of one pen that join end to
// start become one path, so a chart's series is one element.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "platform/canvas/canvas.h"

namespace qorv::platform {

class SvgCanvas : public Canvas {
 public:
  // A white picture of the given pixel size.
  SvgCanvas(int width_px, int height_px, int dpi);
  ~SvgCanvas() override;

  int text_width(std::string_view text) override;
  int text_height(std::string_view text) override;
  TextExtent measure(std::string_view text, int width, bool wrap) override;
  void text_out(int x, int y, std::string_view text) override;
  void text_out_270(int x, int y, std::string_view text) override;
  void draw_text(const PxRect& r, std::string_view text, unsigned flags) override;
  void line(int x1, int y1, int x2, int y2) override;
  void polyline(const std::vector<PxPoint>& points) override;
  void rectangle(const PxRect& r) override;
  void round_rect(const PxRect& r, int ellipse_w, int ellipse_h) override;
  void fill_rect(const PxRect& r) override;

  // Ends the document and gives its text; later drawing is lost.
  std::string finish();

 private:
  void flush_line();
  void begin_stroke(const Pen& p);  // "<path style=..." for the pen, up to the d attribute
  const std::string& rgb(WinColor c);
  void fill_style(WinColor c);
  void text_element(int x, int y, std::string_view text, int align_width, bool turned);
  void point(int x, int y, bool half);

  std::string out_;
  bool finished_ = false;
  // The open line path: its pen and its last point.
  bool line_open_ = false;
  Pen line_pen_;
  PxPoint line_end_;
  int clips_ = 0;
  std::vector<std::pair<WinColor, std::string>> colours_;
};

}  // namespace qorv::platform
