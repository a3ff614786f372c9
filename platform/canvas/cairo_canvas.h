// The canvas on a cairo context with pango text; used by the page documents of this folder.
#pragma once
#include "platform/canvas/canvas.h"
#include "platform/canvas/text_layouts.h"

struct _cairo;

namespace qorv::platform {

class CairoCanvas : public Canvas {
 public:
  // Draws on cr, whose user unit is one canvas pixel (the owner sets the transformation).
  CairoCanvas(struct _cairo* cr, int dpi);
  ~CairoCanvas() override;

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

  // For targets that draw the glyphs themselves: the first line's baseline below the text's top
  // in the current font, and the lines a wrapped layout makes of the text (Windows-1252 each).
  int baseline();
  std::vector<std::string> wrapped_lines(std::string_view text, int width);

  // Whether anything was drawn since the page began; take_drawn also begins a new page's count.
  bool drawn() const { return drawn_; }
  bool take_drawn();

 private:
  // The thread's layouts of the space cr draws in now.
  TextLayouts& texts();
  // The layout's text with its top left at (x, y), in the font's colour.
  void show(const TextLayouts::Laid& laid, double x, double y);
  void stroke_with_pen();
  void set_colour(WinColor c);

  struct _cairo* cr_;
  TextSpace space_;
  bool drawn_ = false;
};

}  // namespace qorv::platform
