#include "platform/canvas/svg_canvas.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>

#include "platform/canvas/text_measures.h"
#include "platform/text/cp1252.h"

namespace qorv::platform {

namespace {

// The room an element without text asks for: a fill's start, corner and size, or a line's
// points, with the bytes a number may write beyond itself.
constexpr size_t kRoom = 256;
// The most a point of a path writes, " L " and two numbers of up to eleven characters with
// ".5", with the bytes the last number may write beyond itself.
constexpr size_t kPointRoom = 32;

// A colour as cairo wrote it: "rgb(0%,0%,100%)", percentages with trailing zeros dropped. The
// 256 percentages are made once: every picture starts its colours afresh.
void append_rgb(std::string& out, WinColor c) {
  static const std::array<std::string, 256> percent = [] {
    std::array<std::string, 256> a;
    for (unsigned v = 0; v < 256; ++v) {
      std::string p = fmt::format("{:.6f}", v * 100.0 / 255.0);
      while (p.back() == '0') p.pop_back();
      if (p.back() == '.') p.pop_back();
      a[v] = p;
    }
    return a;
  }();
  out += "rgb(";
  for (int shift : {0, 8, 16}) {
    out += percent[(c >> shift) & 0xFF];
    out += shift == 16 ? "%)" : "%,";
  }
}

template <size_t N>
char* put(char* p, const char (&literal)[N]) {
  std::memcpy(p, literal, N - 1);
  return p + N - 1;
}

char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// 0 to 999 as three decimal digits (with leading zeros) in a word, the first in the low byte,
// and the count of digits without the leading zeros in the high byte.
constexpr std::array<uint32_t, 1000> kDigits = [] {
  std::array<uint32_t, 1000> a{};
  for (unsigned i = 0; i < 1000; ++i) {
    const uint32_t n = i >= 100 ? 3 : i >= 10 ? 2 : 1;
    a[i] = ('0' + i / 100) | ('0' + i / 10 % 10) << 8 | ('0' + i % 10) << 16 | n << 24;
  }
  return a;
}();

// Four bytes at once, the word's low byte first: one store on this little-endian target.
static_assert(std::endian::native == std::endian::little);
inline void put_word(char* p, uint32_t w) { std::memcpy(p, &w, sizeof w); }

// 0 to 999 (the leading zeros of the table's word shifted out), or 1000 to 9999.
inline char* put_digits(char* p, unsigned u) {
  if (u < 1000) {
    const uint32_t w = kDigits[u], n = w >> 24;
    put_word(p, (w & 0xFFFFFF) >> (8 * (3 - n)));
    return p + n;
  }
  *p = static_cast<char>('0' + u / 1000);
  put_word(p + 1, kDigits[u % 1000] & 0xFFFFFF);
  return p + 4;
}

char* put_long_int(char* p, int v) {
  unsigned u = static_cast<unsigned>(v);
  if (v < 0) {
    *p++ = '-';
    u = 0u - u;
  }
  if (u < 10000) return put_digits(p, u);
  size_t n = 5;
  for (unsigned rest = u / 100000; rest != 0; rest /= 10) ++n;
  char* d = p + n;
  do {
    *--d = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  return p + n;
}

// Decimal, as fmt and printf write an int. A chart's coordinates have one to four digits, in
// no order a predictor would guess: the last three come from a table as one word, shifted past
// their leading zeros and stored at once (the bytes behind them are room the next piece
// overwrites), without a branch on their length. The common case is written in place.
inline char* put_int(char* p, int v) {
  return static_cast<unsigned>(v) < 10000 ? put_digits(p, static_cast<unsigned>(v)) : put_long_int(p, v);
}

inline char* put_point(char* p, int x, int y, bool half) {
  p = put_int(p, x);
  if (half) p = put(p, ".5");
  *p++ = ' ';
  p = put_int(p, y);
  if (half) p = put(p, ".5");
  return p;
}

// A closed square's sides after its corner, "h<w>v<h>h-<w>", of a positive width.
char* put_size(char* p, int w, int h) {
  *p++ = 'h';
  p = put_int(p, w);
  *p++ = 'v';
  p = put_int(p, h);
  p = put(p, "h-");
  return put_int(p, w);
}

char* put_hex_colour(char* p, WinColor c) {
  static const char* hex = "0123456789abcdef";
  *p++ = '#';
  for (int shift : {0, 8, 16}) {
    const unsigned v = (c >> shift) & 0xFF;
    *p++ = hex[v >> 4];
    *p++ = hex[v & 15];
  }
  return p;
}

void append_int(std::string& out, int v) {
  char buf[12];
  out.append(buf, static_cast<size_t>(put_int(buf, v) - buf));
}

// Half pixels as "n.5"; other values as short as they go.
void append_num(std::string& out, double v) {
  if (v == static_cast<int>(v)) return append_int(out, static_cast<int>(v));
  fmt::format_to(std::back_inserter(out), "{}", v);
}

const char* family_of(const std::string& name) {
  if (name == "Arial" || name.empty()) return "Liberation Sans,Arial,sans-serif";
  return nullptr;
}

bool half_pixel(int width) { return (width % 2) != 0; }

}  // namespace

SvgCanvas::SvgCanvas(int width_px, int height_px, int dpi) : Canvas(dpi), measures_(thread_text_measures(dpi)) {
  const int w = width_px > 0 ? width_px : 1, h = height_px > 0 ? height_px : 1;
  first_room_ = static_cast<size_t>(std::min(w * h / 2, 1 << 20)) + 4096;
  fmt::format_to(std::back_inserter(out_),
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}px\" height=\"{1}px\" viewBox=\"0 0 {0} {1}\" "
                 "version=\"1.1\" xml:space=\"preserve\">\n"
                 "<rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n",
                 w, h);
  len_ = out_.size();
}

SvgCanvas::~SvgCanvas() = default;

void SvgCanvas::reserve(size_t bytes) { out_.reserve(bytes); }

char* SvgCanvas::grow(size_t n) {
  // Within the reserved room the text is lengthened a step at a time: the bytes of its room are
  // zeroed as they are made, so a reserve well above the document costs no more than it uses.
  constexpr size_t kStep = 16384;
  const size_t need = len_ + n;
  if (need <= out_.capacity()) out_.resize(std::min(out_.capacity(), std::max(need, out_.size() + kStep)));
  else out_.resize(std::max({2 * out_.size(), need, first_room_}));
  return out_.data() + len_;
}

void SvgCanvas::add(std::string_view s) { wrote(put(room(s.size()), s)); }

void SvgCanvas::add_escaped(std::string_view text1252) {
  // Plain ASCII needs no conversion to UTF-8: most labels are.
  const bool ascii =
      std::all_of(text1252.begin(), text1252.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  const std::string converted = ascii ? std::string() : cp1252_to_utf8(text1252);
  const std::string_view text = ascii ? text1252 : std::string_view(converted);
  char* p = room(6 * text.size());  // "&quot;" is the longest a byte becomes
  for (const char ch : text) {
    switch (ch) {
      case '&': p = put(p, "&amp;"); break;
      case '<': p = put(p, "&lt;"); break;
      case '>': p = put(p, "&gt;"); break;
      case '"': p = put(p, "&quot;"); break;
      case '\'': p = put(p, "&#39;"); break;
      default:
        // Control characters are not allowed in XML 1.0.
        *p++ = static_cast<unsigned char>(ch) < 0x20 && ch != '\t' ? ' ' : ch;
    }
  }
  wrote(p);
}

std::string SvgCanvas::finish() {
  if (!finished_) {
    flush_line();
    add("</svg>\n");
    finished_ = true;
  }
  out_.resize(len_);
  len_ = 0;
  return std::move(out_);
}

int SvgCanvas::text_width(std::string_view text) { return measure(text, -1, false).width; }

int SvgCanvas::text_height(std::string_view text) {
  return measure(text.empty() ? std::string_view("H") : text, -1, false).height;
}

TextExtent SvgCanvas::measure(std::string_view text, int width, bool wrap) {
  return measures_.measure(font(), text, wrap ? std::max(width, 1) : -1, wrap);
}

void SvgCanvas::flush_line() {
  if (!line_open_) return;
  add("\"/>\n");
  line_open_ = false;
}

const SvgCanvas::FillStart& SvgCanvas::new_fill_start(WinColor c) {
  std::string text = "<path style=\"fill:";
  append_rgb(text, c);
  text += "\" d=\"M";
  FillStart f;
  f.colour = c;
  f.size = std::min(text.size(), f.text.size());  // "rgb(" and three of "dd.dddddd%" fit
  std::memcpy(f.text.data(), text.data(), f.size);
  fills_.push_back(f);
  return fills_.back();
}

void SvgCanvas::begin_stroke(const Pen& p) {
  for (const auto& [pen, text] : strokes_)
    if (pen == p) return add(text);
  std::string text;
  const int w = pen_pixels(p);
  text += "<path style=\"fill:none;stroke-width:";
  append_int(text, w);
  text += ";stroke-linecap:butt;stroke-linejoin:round";
  if (p.style == PenStyle::dash) {
    text += ";stroke-dasharray:";
    append_num(text, std::max(3.0 * w, 6.0));
    text += ',';
    append_num(text, std::max(w, 2));
  } else if (p.style == PenStyle::dot) {
    text += ";stroke-dasharray:";
    append_num(text, std::max(w, 1));
    text += ',';
    append_num(text, std::max(w, 2));
  }
  text += ";stroke:";
  append_rgb(text, p.color);
  text += "\" d=\"";
  add(text);
  strokes_.emplace_back(p, std::move(text));
}

void SvgCanvas::line(int x1, int y1, int x2, int y2) {
  const bool half = half_pixel(pen_pixels(pen()));
  if (!(line_open_ && line_pen_ == pen() && line_end_ == PxPoint{x1, y1})) {
    flush_line();
    begin_stroke(pen());
    char* p = put(room(kRoom), "M ");
    wrote(put_point(p, x1, y1, half));
    line_open_ = true;
    line_pen_ = pen();
  }
  char* p = put(room(kRoom), " L ");
  wrote(put_point(p, x2, y2, half));
  line_end_ = {x2, y2};
}

void SvgCanvas::polyline(const std::vector<PxPoint>& points) {
  if (points.size() < 2) return;
  flush_line();
  const bool half = half_pixel(pen_pixels(pen()));
  begin_stroke(pen());
  for (size_t i = 0; i < points.size(); ++i) {
    char* p = put(room(kRoom), i == 0 ? std::string_view("M ") : std::string_view(" L "));
    wrote(put_point(p, points[i].x, points[i].y, half));
  }
  add("\"/>\n");
}

void SvgCanvas::lines(std::span<const PxPoint> points) {
  if (points.size() < 2) return;
  line(points[0].x, points[0].y, points[1].x, points[1].y);
  // The others continue the path the first one leaves open, as line() would.
  const bool half = half_pixel(pen_pixels(pen()));
  char* p = room(kPointRoom * points.size());
  for (const PxPoint& to : points.subspan(2)) p = put_point(put(p, " L "), to.x, to.y, half);
  wrote(p);
  line_end_ = points.back();
}

void SvgCanvas::fill_rect(const PxRect& r) {
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (brush().clear || w <= 0 || h <= 0) return;
  flush_line();
  const FillStart& start = fill_start(brush().color);
  char* p = room(kRoom);
  std::memcpy(p, start.text.data(), start.text.size());
  p += start.size;
  p = put_int(p, r.left);
  *p++ = ' ';
  p = put_int(p, r.top);
  wrote(put(put_size(p, w, h), "Z\"/>\n"));
}

void SvgCanvas::fill_spans(int top, int bottom, std::span<const FillSpan> spans) {
  const FillBand band{top, bottom, 0, spans.size()};
  fill_bands(std::span(&band, 1), spans);
}

void SvgCanvas::fill_bands(std::span<const FillBand> bands, std::span<const FillSpan> spans) {
  // A run of spans is written as one path per colour, each span a closed square of it, the
  // colours in the order they first come. A span would then be painted under every span of a
  // colour after its own in its band, and could cover one only where it starts left of that
  // colour's furthest right: such a span, or one that brings a fifth colour, starts a new run.
  // Bands apart from those of the run share its paths (they share no pixel); a band that meets
  // them starts a new run.
  constexpr int kNone = std::numeric_limits<int>::min();  // left of every span's right
  std::array<WinColor, kRunColours> colours{};
  size_t ncolours = 0;
  int run_top = 0, run_bottom = 0;
  if (picks_room_ < spans.size()) {
    picks_ = std::make_unique_for_overwrite<std::array<uint32_t, 2>[]>(kRunColours * spans.size());
    picks_room_ = spans.size();
  }
  std::array<size_t, kRunColours> picked{};
  std::array<uint32_t, 2>* const picks = picks_.get();
  const size_t row = picks_room_;
  if (band_texts_.size() < bands.size()) band_texts_.resize(bands.size());
  const BandText* const texts = band_texts_.data();
  const FillSpan* const first = spans.data();
  auto write_run = [&] {
    for (size_t k = 0; k < ncolours; ++k) {
      flush_line();
      const FillStart& start = fill_start(colours[k]);
      // "ZM", a corner and a size of up to eleven characters each, and the band's texts.
      constexpr size_t kSpanRoom = 2 + 3 * 11 + 2 * 16;
      // Room is asked for a few spans at a time (a colour has at least one), with the end's:
      // it is their most, about three times what they write.
      constexpr size_t kSpansAtOnce = 64;
      const std::array<uint32_t, 2>* const pick = picks + k * row;
      const size_t count = picked[k];
      char* p = room(start.text.size());
      std::memcpy(p, start.text.data(), start.text.size());
      p += start.size;
      for (size_t from = 0; from < count; from += kSpansAtOnce) {
        wrote(p);
        p = room(kSpanRoom * kSpansAtOnce + 8);
        const size_t to = std::min(count, from + kSpansAtOnce);
        for (size_t n = from; n < to; ++n) {
          const FillSpan& s = first[pick[n][0]];
          const BandText& t = texts[pick[n][1]];
          const int w = s.right - s.left;
          p = put_int(p, s.left);
          std::memcpy(p, t.after_left.data(), t.after_left.size());
          p = put_int(p + t.after_left_size, w);
          std::memcpy(p, t.after_width.data(), t.after_width.size());
          p = put(put_int(p + t.after_width_size, w), "ZM");
        }
      }
      p -= 2;  // the last span's "ZM"
      wrote(put(p, "Z\"/>\n"));
      picked[k] = 0;
    }
    ncolours = 0;
  };
  const FillBand* last = nullptr;  // the last band with spans sets the brush
  for (size_t bi = 0; bi < bands.size(); ++bi) {
    const FillBand& b = bands[bi];
    if (b.count == 0) continue;
    last = &b;
    const int h = b.bottom - b.top;
    if (h <= 0) continue;
    // What follows a span's left edge and its width is the band's, the same for every span:
    // " <top>h" and "v<height>h-", made once and copied whole.
    BandText& t = band_texts_[bi];
    char* q = t.after_left.data();
    *q++ = ' ';
    q = put_int(q, b.top);
    *q++ = 'h';
    t.after_left_size = static_cast<uint8_t>(q - t.after_left.data());
    q = t.after_width.data();
    *q++ = 'v';
    q = put_int(q, h);
    q = put(q, "h-");
    t.after_width_size = static_cast<uint8_t>(q - t.after_width.data());
    if (ncolours > 0 && !(b.top >= run_bottom || b.bottom <= run_top)) write_run();
    if (ncolours == 0) {
      run_top = b.top;
      run_bottom = b.bottom;
    } else {
      run_top = std::min(run_top, b.top);
      run_bottom = std::max(run_bottom, b.bottom);
    }
    const size_t end = b.first + b.count;
    size_t i = b.first;
    while (true) {
      // Each colour's limit: the furthest right of the band's spans of the colours after it,
      // which a span of it must not start left of.
      std::array<int, kRunColours> limit;
      limit.fill(kNone);
      for (; i < end; ++i) {
        const FillSpan& s = first[i];
        if (s.right <= s.left) continue;
        size_t k = 0;
        while (k < ncolours && colours[k] != s.colour) ++k;
        if (k == ncolours) {
          if (ncolours == kRunColours) break;
          colours[ncolours++] = s.colour;
        }
        if (s.left < limit[k]) break;  // it would be painted under a span it covers
        for (size_t j = 0; j < kRunColours; ++j) limit[j] = j < k ? std::max(limit[j], s.right) : limit[j];
        picks[k * row + picked[k]++] = {static_cast<uint32_t>(i), static_cast<uint32_t>(bi)};
      }
      if (i == end) break;
      write_run();
      run_top = b.top;
      run_bottom = b.bottom;
    }
  }
  write_run();
  if (last != nullptr) set_brush({spans[last->first + last->count - 1].colour, false});
}

void SvgCanvas::rectangle(const PxRect& r) {
  fill_rect(r);
  if (r.width() <= 0 || r.height() <= 0) return;
  // The outline lies inside the rectangle: on a fill of its own colour it adds nothing.
  if (!brush().clear && pen().style == PenStyle::solid && pen().color == brush().color) return;
  const double w = pen_pixels(pen());
  flush_line();
  begin_stroke(pen());
  std::string d = "M";
  append_num(d, r.left + w / 2);
  d += ' ';
  append_num(d, r.top + w / 2);
  d += 'h';
  append_num(d, std::max(r.width() - w, 0.0));
  d += 'v';
  append_num(d, std::max(r.height() - w, 0.0));
  d += 'h';
  append_num(d, -std::max(r.width() - w, 0.0));
  d += "Z\"/>\n";
  add(d);
}

void SvgCanvas::rectangles(std::span<const PxRect> rects) {
  if (brush().clear || pen().style != PenStyle::solid || pen().color != brush().color) {
    for (const PxRect& r : rects) rectangle(r);
    return;
  }
  // The outline of a fill of its own colour adds nothing (a chart's markers): the fills alone,
  // all of one colour, so one path of closed squares paints what they paint one by one. The
  // markers of a series are of one size: its text "h<w>v<h>h-<w>" is made once.
  const FillStart& start = fill_start(brush().color);
  std::array<char, 48> size_text{};
  size_t size_len = 0;
  int size_w = -1, size_h = -1;
  bool open = false;
  char* p = nullptr;
  for (const PxRect& r : rects) {
    const int w = r.right - r.left, h = r.bottom - r.top;
    if (w <= 0 || h <= 0) continue;
    if (w != size_w || h != size_h) {
      size_len = static_cast<size_t>(put_size(size_text.data(), w, h) - size_text.data());
      size_w = w;
      size_h = h;
    }
    if (!open) {
      flush_line();
      p = room(kRoom);
      std::memcpy(p, start.text.data(), start.text.size());
      p += start.size;
      open = true;
    } else {
      wrote(p);
      p = put(room(kRoom), "ZM");
    }
    p = put_int(p, r.left);
    *p++ = ' ';
    p = put_int(p, r.top);
    std::memcpy(p, size_text.data(), size_text.size());
    p += size_len;
  }
  if (open) wrote(put(p, "Z\"/>\n"));
}

void SvgCanvas::round_rect(const PxRect& r, int ellipse_w, int ellipse_h) {
  if (r.width() <= 0 || r.height() <= 0) return;
  flush_line();
  const double w = pen_pixels(pen());
  const double width = std::max(r.width() - w, 0.0), height = std::max(r.height() - w, 0.0);
  const double rad = std::min({ellipse_w / 2.0, ellipse_h / 2.0, width / 2, height / 2});
  char fill[8], stroke[8];
  const std::string_view fill_text =
      brush().clear ? std::string_view("none")
                    : std::string_view(fill, static_cast<size_t>(put_hex_colour(fill, brush().color) - fill));
  const std::string_view stroke_text(stroke, static_cast<size_t>(put_hex_colour(stroke, pen().color) - stroke));
  std::string e;
  fmt::format_to(std::back_inserter(e), "<rect x=\"{}\" y=\"{}\" width=\"{}\" height=\"{}\" rx=\"{}\" fill=\"{}\" ",
                 r.left + w / 2, r.top + w / 2, width, height, std::max(rad, 0.0), fill_text);
  fmt::format_to(std::back_inserter(e), "stroke=\"{}\" stroke-width=\"{}\"", stroke_text, w);
  if (pen().style == PenStyle::dash)
    fmt::format_to(std::back_inserter(e), " stroke-dasharray=\"{},{}\"", std::max(3.0 * w, 6.0), std::max(w, 2.0));
  else if (pen().style == PenStyle::dot)
    fmt::format_to(std::back_inserter(e), " stroke-dasharray=\"{},{}\"", std::max(w, 1.0), std::max(w, 2.0));
  e += "/>\n";
  add(e);
}

// One line of text with its cell's top left at (x, y) in the frame (turned: around that point).
void SvgCanvas::text_element(int x, int y, std::string_view text, int cell_width, bool turned) {
  const Font& f = font();
  if (!brush().clear) {
    const int h = measures_.measure(f, text, -1, false).height;
    if (turned) {
      char* p = put(room(kRoom), "<g transform=\"translate(");
      wrote(put(put_point(p, x, y, false), ") rotate(90)\">"));
      fill_rect({0, 0, cell_width, h});
      add("</g>\n");
    } else {
      fill_rect({x, y, x + cell_width, y + h});
    }
  }
  char* p = put(room(kRoom), "<text ");
  if (turned) {
    p = put(p, "transform=\"translate(");
    p = put_point(p, x, y, false);
    p = put(p, ") rotate(90)\" x=\"0\" y=\"");
    p = put_int(p, measures_.baseline(f));
  } else {
    p = put(p, "x=\"");
    p = put_int(p, x);
    p = put(p, "\" y=\"");
    p = put_int(p, y + measures_.baseline(f));
  }
  wrote(put(p, "\" font-family=\""));
  if (const char* fam = family_of(f.name)) add(fam);
  else add_escaped(f.name);
  p = put(room(kRoom), "\" font-size=\"");
  p = put_int(p, font_pixels());
  *p++ = '"';
  if (f.bold) p = put(p, " font-weight=\"bold\"");
  p = put(p, " fill=\"");
  p = put_hex_colour(p, f.color);
  wrote(put(p, "\">"));
  add_escaped(text);
  add("</text>\n");
}

// The width is only needed for the brush's background: a clear brush draws none.
void SvgCanvas::text_out(int x, int y, std::string_view text) {
  flush_line();
  text_element(x, y, text, brush().clear ? 0 : text_width(text), false);
}

void SvgCanvas::text_out_270(int x, int y, std::string_view text) {
  flush_line();
  text_element(x, y, text, brush().clear ? 0 : text_width(text), true);
}

void SvgCanvas::draw_text(const PxRect& r, std::string_view text, unsigned flags) {
  flush_line();
  const int align = (flags & kTextCenter) ? 1 : (flags & kTextRight) ? 2 : 0;
  const bool wrap = (flags & kTextWordBreak) != 0;
  const bool clip = (flags & kTextClip) != 0 && r.width() > 0 && r.height() > 0;
  if (clip) {
    const std::string id = fmt::format("c{}", clips_++);
    add(fmt::format("<clipPath id=\"{0}\"><rect x=\"{1}\" y=\"{2}\" width=\"{3}\" height=\"{4}\"/></clipPath>"
                    "<g clip-path=\"url(#{0})\">\n",
                    id, r.left, r.top, r.width(), r.height()));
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
    const std::vector<std::string> lines = measures_.lines(font(), text, r.width());
    for (size_t i = 0; i < lines.size(); ++i) {
      const int w = text_width(lines[i]);
      const int x = align == 1 ? r.left + (r.width() - w) / 2 : align == 2 ? r.right - w : r.left;
      text_element(x, r.top + e.height * static_cast<int>(i) / static_cast<int>(lines.size()), lines[i], w, false);
    }
    set_brush(keep);
  }
  if (clip) add("</g>\n");
}

}  // namespace qorv::platform
