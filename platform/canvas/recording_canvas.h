// A canvas that draws nothing and keeps what was asked of it, for tests of page layouts, and
// a page document of such canvases. Its text metrics are simple and fixed: every character is
// half the font's pixel height wide, a line is the height plus a sixth; wrapping breaks at blanks.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/page_document.h"

namespace qorv::platform {

struct DrawOp {
  enum Kind { plain_text, turned_text, boxed_text, line, polyline, rectangle, round_rect, fill_rect };
  Kind kind = plain_text;
  PxRect rect;                 // text: its cell; line: (x1, y1, x2, y2)
  std::vector<PxPoint> points;  // polyline
  std::string text;
  unsigned flags = 0;
  Font font;
  Pen pen;
  Brush brush;
};

class RecordingCanvas : public Canvas {
 public:
  explicit RecordingCanvas(int dpi = 96) : Canvas(dpi) {}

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

  const std::vector<DrawOp>& ops() const { return ops_; }
  // The drawn texts in order (all kinds).
  std::vector<std::string> texts() const;

 private:
  friend class RecordingDocument;
  DrawOp& add(DrawOp::Kind k);
  std::vector<DrawOp> ops_;
};

// Pages of recording canvases; the pages stay readable after finish.
class RecordingDocument : public PageDocument {
 public:
  explicit RecordingDocument(const PageSetup& setup = {});
  Canvas& canvas() override { return *pages_.back(); }
  void new_page() override;
  void set_landscape(bool on) override { setup_.landscape = on; }
  double page_width_mm() const override { return setup_.landscape ? setup_.height_mm : setup_.width_mm; }
  double page_height_mm() const override { return setup_.landscape ? setup_.width_mm : setup_.height_mm; }
  double left_margin_mm() const override { return setup_.left_margin_mm; }
  int input_dpi() const override { return setup_.dpi; }
  bool finish(std::string* err) override;

  int page_count() const { return static_cast<int>(pages_.size()); }
  const RecordingCanvas& page(int i) const { return *pages_.at(i); }
  bool finished() const { return finished_; }
  // Makes finish fail, as a full disk would.
  void fail_finish(std::string why) { fail_ = std::move(why); }

 private:
  PageSetup setup_;
  std::vector<std::unique_ptr<RecordingCanvas>> pages_;
  bool finished_ = false;
  std::string fail_;
};

}  // namespace qorv::platform
