// The drawing surface of the report pages: a pixel canvas with the conventions the page layouts
// were made for. Origin top left, y down; colours are Windows colour numbers (red in the low
// byte); a font's height in pixels is its point size x dpi / 72, rounded; a pen of width 0 draws
// one pixel wide; text turned by 270 degrees reads downwards. Text is Windows-1252.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

using WinColor = uint32_t;  // $00BBGGRR
constexpr WinColor kBlack = 0x000000;
constexpr WinColor kWhite = 0xFFFFFF;
constexpr WinColor kSilver = 0xC0C0C0;
constexpr WinColor kGray = 0x808080;

struct PxRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const PxRect&) const = default;
};

struct PxPoint {
  int x = 0, y = 0;
  bool operator==(const PxPoint&) const = default;
};

enum class PenStyle { solid, dash, dot };

struct Pen {
  WinColor color = kBlack;
  int width = 1;  // pixels; 0 is one pixel
  PenStyle style = PenStyle::solid;
  bool operator==(const Pen&) const = default;
};

struct Brush {
  WinColor color = kWhite;
  bool clear = false;  // nothing filled; text drawn without a background
  bool operator==(const Brush&) const = default;
};

struct Font {
  std::string name = "Arial";
  int size_pt = 8;
  bool bold = false;
  WinColor color = kBlack;
  bool operator==(const Font&) const = default;
};

// Flags of draw_text.
enum TextFlag : unsigned {
  kTextLeft = 0,
  kTextCenter = 1,
  kTextRight = 2,
  kTextWordBreak = 4,  // wrap at word boundaries within the rectangle's width
  kTextClip = 8,       // nothing drawn outside the rectangle
};

// One of a band's fills: from left to right (excluded) in its colour.
struct FillSpan {
  int left = 0, right = 0;
  WinColor colour = 0;
};
// A band from top to bottom (excluded) and where its spans lie in a list of spans.
struct FillBand {
  int top = 0, bottom = 0;
  size_t first = 0, count = 0;
};

struct TextExtent {
  int width = 0;   // of the widest line
  int height = 0;  // of all lines
  int lines = 1;   // lines of the layout, at least 1
};

class Canvas {
 public:
  explicit Canvas(int dpi) : dpi_(dpi) {}
  virtual ~Canvas() = default;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  int dpi() const { return dpi_; }

  const Font& font() const { return font_; }
  const Pen& pen() const { return pen_; }
  const Brush& brush() const { return brush_; }
  void set_font(const Font& f) { font_ = f; }
  void set_pen(const Pen& p) { pen_ = p; }
  void set_brush(const Brush& b) { brush_ = b; }
  // The font's height as Windows gives it: negative, the character height in pixels.
  int font_height() const;
  // The pixel width a pen draws with.
  static int pen_pixels(const Pen& p) { return p.width < 1 ? 1 : p.width; }

  // Size of a text in the current font on one line.
  virtual int text_width(std::string_view text) = 0;
  virtual int text_height(std::string_view text) = 0;
  // The layout of a text in the current font; with wrap, broken at words into `width` pixels.
  virtual TextExtent measure(std::string_view text, int width, bool wrap) = 0;

  // Text with its top left at (x, y), on the brush unless the brush is clear.
  virtual void text_out(int x, int y, std::string_view text) = 0;
  // Text turned by 270 degrees: it reads downwards from (x, y) and lies left of x.
  virtual void text_out_270(int x, int y, std::string_view text) = 0;
  // Text placed in a rectangle by the flags, top aligned.
  virtual void draw_text(const PxRect& r, std::string_view text, unsigned flags) = 0;

  // A line with the pen, from the first point to the second (the end point itself included).
  virtual void line(int x1, int y1, int x2, int y2) = 0;
  virtual void polyline(const std::vector<PxPoint>& points) = 0;
  // A line from each point to the next, each as line() draws it: a chart's series in one call.
  virtual void lines(std::span<const PxPoint> points);
  // Filled with the brush (unless clear) and outlined with the pen; right and bottom excluded.
  virtual void rectangle(const PxRect& r) = 0;
  // Each as rectangle() draws it, in turn: a chart's markers in one call.
  virtual void rectangles(std::span<const PxRect> rects);
  virtual void round_rect(const PxRect& r, int ellipse_w, int ellipse_h) = 0;
  // Filled with the brush only.
  virtual void fill_rect(const PxRect& r) = 0;
  // The spans from top to bottom, each as fill_rect with a brush of its colour, in turn; the
  // brush is left as the last one set it. A chart's row of bars is one call.
  virtual void fill_spans(int top, int bottom, std::span<const FillSpan> spans);
  // Each band's spans as fill_spans draws them, band after band: a chart's rows of bars in
  // one call.
  virtual void fill_bands(std::span<const FillBand> bands, std::span<const FillSpan> spans);

  // A chart begins and ends: a target that writes texts and rules as such (RTF) takes what is
  // drawn between the two as one picture. Pairs may nest; the outermost counts.
  virtual void begin_figure() {}
  virtual void end_figure() {}

 protected:
  int font_pixels() const;  // the character height, positive

 private:
  int dpi_;
  Font font_;
  Pen pen_;
  Brush brush_;
};

// A chart's drawing as one figure, for the scope's life.
class FigureScope {
 public:
  explicit FigureScope(Canvas& c) : c_(c) { c_.begin_figure(); }
  ~FigureScope() { c_.end_figure(); }
  FigureScope(const FigureScope&) = delete;
  FigureScope& operator=(const FigureScope&) = delete;

 private:
  Canvas& c_;
};

// Bold, regular and size of a font together, as the layouts switch them.
Font make_font(int size_pt, bool bold, WinColor color = kBlack);

// std::lround's value (halves away from zero) without the library call and without a branch on
// the fraction, which no predictor guesses: a chart rounds every point it draws. The fraction of
// a double is exact, so the halves are decided as lround does.
inline long round_px(double v) {
  if (!(v > -1e18 && v < 1e18)) return std::lround(v);
  const long i = static_cast<long>(v);
  const double f = v - static_cast<double>(i);
  return i + static_cast<long>(f >= 0.5) - static_cast<long>(f <= -0.5);
}

}  // namespace qorv::platform
