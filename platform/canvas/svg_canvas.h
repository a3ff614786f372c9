// A canvas that writes SVG elements itself: cairo's SVG surface spends its time printing every
// coordinate as a double. Text is measured through the cairo canvas's pango code, so layouts come
// out as on the other targets; the browser draws the glyphs. Lines of one pen that join end to
// start become one path, so a chart's series is one element; the fills of one call (a series'
// markers, a band's bars) share a path per colour wherever that paints the same pixels. A canvas
// draws on the thread that made it (its text measures are that thread's).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/canvas/canvas.h"

namespace qorv::platform {

class TextMeasures;

class SvgCanvas final : public Canvas {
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
  void lines(std::span<const PxPoint> points) override;
  void rectangle(const PxRect& r) override;
  void rectangles(std::span<const PxRect> rects) override;
  void round_rect(const PxRect& r, int ellipse_w, int ellipse_h) override;
  void fill_rect(const PxRect& r) override;
  void fill_spans(int top, int bottom, std::span<const FillSpan> spans) override;
  void fill_bands(std::span<const FillBand> bands, std::span<const FillSpan> spans) override;

  // Room for a document of about this many bytes, made at once: a large text that grows by
  // doubling is copied each time into fresh pages.
  void reserve(size_t bytes);
  // Ends the document and gives its text; later drawing is lost.
  std::string finish();

 private:
  // The text is written through a cursor: out_ is always as long as its room, len_ bytes of
  // it written. An element asks room() for its most bytes once and writes its pieces unchecked.
  char* room(size_t n) { return out_.size() - len_ >= n ? out_.data() + len_ : grow(n); }
  char* grow(size_t n);
  void wrote(char* end) { len_ = static_cast<size_t>(end - out_.data()); }
  void add(std::string_view s);
  void add_escaped(std::string_view text1252);

  void flush_line();
  void begin_stroke(const Pen& p);  // "<path style=..." for the pen, up to the d attribute
  void text_element(int x, int y, std::string_view text, int align_width, bool turned);

  // "<path style=\"fill:rgb(...)\" d=\"M" of a colour, padded to a fixed size so that it is
  // copied without a call; made once per colour.
  struct FillStart {
    WinColor colour = 0;
    std::array<char, 64> text{};
    size_t size = 0;
  };
  // A chart fills thousands of squares in a few colours.
  const FillStart& fill_start(WinColor c) {
    for (const FillStart& f : fills_)
      if (f.colour == c) return f;
    return new_fill_start(c);
  }
  const FillStart& new_fill_start(WinColor c);

  TextMeasures& measures_;
  std::string out_;
  size_t len_ = 0;
  size_t first_room_;  // what the text grows to first, without a reserve
  bool finished_ = false;
  // The open line path: its pen and its last point.
  bool line_open_ = false;
  Pen line_pen_;
  PxPoint line_end_;
  int clips_ = 0;
  std::vector<FillStart> fills_;
  std::vector<std::pair<Pen, std::string>> strokes_;  // each pen's path start, made once
  // A run of fills for fill_bands: the spans of each colour's path (a span's and its band's
  // index), and each band's texts of its top and height.
  static constexpr size_t kRunColours = 4;
  std::unique_ptr<std::array<uint32_t, 2>[]> picks_;  // kRunColours rows of picks_room_
  size_t picks_room_ = 0;
  struct BandText {
    std::array<char, 16> after_left{}, after_width{};
    uint8_t after_left_size = 0, after_width_size = 0;
  };
  std::vector<BandText> band_texts_;
};

}  // namespace qorv::platform
