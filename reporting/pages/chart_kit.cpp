#include "reporting/pages/chart_kit.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/text/cp1252.h"

namespace qorv::reporting {

using platform::Canvas;
using platform::PenStyle;
using platform::PxRect;
using platform::WinColor;

namespace {

bool parse_number(std::string_view v, long& out) {
  std::string s(v);
  int base = 10;
  if (!s.empty() && s[0] == '$') {
    s.erase(0, 1);
    base = 16;
  }
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(s.c_str(), &end, base);
  if (errno != 0 || *end != '\0') return false;
  out = n;
  return true;
}

std::string trim(std::string_view s) {
  size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
  return a == std::string_view::npos ? std::string() : std::string(s.substr(a, b - a + 1));
}

std::string axis_text(double v, double step) {
  char buf[32];
  if ((step >= 1 || step <= 0) && std::fabs(v) < 1e15) {
    // "%.0f" without printf: the nearest whole number, halves to even as printf rounds them,
    // and the sign of a negative value that rounds to 0.
    const double whole = std::nearbyint(v);
    char* p = buf;
    if (std::signbit(whole)) *p++ = '-';
    return std::string(buf, std::to_chars(p, buf + sizeof buf, static_cast<long long>(std::fabs(whole))).ptr);
  }
  if (step >= 1 || step <= 0)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%.*f", std::min(6, static_cast<int>(std::ceil(-std::log10(step)))), v);
  return buf;
}

WinColor mix(WinColor a, WinColor b, double t) {
  auto ch = [&](int shift) {
    double x = ((a >> shift) & 0xFF) * (1 - t) + ((b >> shift) & 0xFF) * t;
    return static_cast<WinColor>(std::lround(x)) << shift;
  };
  return ch(0) | ch(8) | ch(16);
}

// The left axis: value lines and labels; returns the plot's left edge.
struct Frame {
  PxRect plot;
  double ymin, ymax;
  int y_of(double v) const {
    if (!(ymax > ymin)) return plot.bottom;
    return plot.bottom - static_cast<int>(platform::round_px((v - ymin) / (ymax - ymin) * plot.height()));
  }
};

void draw_left_axis(Canvas& c, const Frame& f) {
  double step = nice_step(f.ymax - f.ymin, 5);
  int h = c.text_height("H");
  c.set_pen({platform::kGray, 1, PenStyle::dot});
  for (double v = std::ceil(f.ymin / step) * step; v <= f.ymax + step * 1e-9; v += step) {
    int y = f.y_of(v);
    c.line(f.plot.left, y, f.plot.right, y);
    std::string t = axis_text(v, step);
    c.text_out(f.plot.left - 4 - c.text_width(t), y - h / 2, t);
  }
  c.set_pen({platform::kBlack, 1, PenStyle::solid});
  c.line(f.plot.left, f.plot.top, f.plot.left, f.plot.bottom);
  c.line(f.plot.left, f.plot.bottom, f.plot.right, f.plot.bottom);
}

int widest_axis_text(Canvas& c, double ymin, double ymax) {
  double step = nice_step(ymax - ymin, 5);
  int w = 0;
  for (double v = std::ceil(ymin / step) * step; v <= ymax + step * 1e-9; v += step)
    w = std::max(w, c.text_width(axis_text(v, step)));
  return w;
}

int title_rows(Canvas& c, const std::string& title, const PxRect& r, int size) {
  if (title.empty()) return 0;
  c.set_font(platform::make_font(size, true));
  c.set_brush({0, true});
  c.text_out(r.left + (r.width() - c.text_width(title)) / 2, r.top + 2, title);
  int h = c.text_height(title) + 4;
  c.set_font(platform::make_font(size, false));
  return h;
}

}  // namespace

double nice_step(double range, int ticks) {
  if (!(range > 0) || ticks < 1) return 1;
  double raw = range / ticks;
  double p = std::pow(10.0, std::floor(std::log10(raw)));
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * p >= raw) return m * p;
  return 10 * p;
}

ChartLooks parse_chart_looks(std::string_view chart) {
  ChartLooks l;
  size_t pos = 0;
  while (pos <= chart.size() && !chart.empty()) {
    size_t comma = chart.find(',', pos);
    std::string_view item = chart.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    size_t eq = item.find('=');
    if (eq != std::string_view::npos) {
      std::string name = platform::upper1252(trim(item.substr(0, eq)));
      std::string value = trim(item.substr(eq + 1));
      long n = 0;
      bool num = parse_number(value, n);
      if (name == "3D") l.view3d = value == "1";
      else if (name == "GRADIENT") l.gradient = value == "1";
      else if (name == "BACKCOL" && num) l.backcol = static_cast<WinColor>(n) & 0xFFFFFF;
      else if (name == "GRADSTART" && num) l.gradstart = static_cast<WinColor>(n) & 0xFFFFFF;
      else if (name == "GRADEND" && num) l.gradend = static_cast<WinColor>(n) & 0xFFFFFF;
      else if (name == "LINECOL" && num) l.linecol = static_cast<WinColor>(n) & 0xFFFFFF;
      else if (name == "LINEWIDTH" && num && n > 0 && n < 100) l.linewidth = static_cast<int>(n);
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return l;
}

void XYLineChart::draw(Canvas& c, const PxRect& r) const {
  if (r.width() < 20 || r.height() < 20) return;
  const platform::FigureScope figure(c);
  platform::Font keep_font = c.font();
  platform::Pen keep_pen = c.pen();
  platform::Brush keep_brush = c.brush();
  if (looks.gradient) {
    constexpr int kBands = 32;
    for (int i = 0; i < kBands; ++i) {
      c.set_brush({mix(looks.gradstart, looks.gradend, i / double(kBands - 1)), false});
      c.fill_rect({r.left, r.top + r.height() * i / kBands, r.right, r.top + r.height() * (i + 1) / kBands});
    }
  } else {
    c.set_brush({looks.backcol, false});
    c.fill_rect(r);
  }
  int top = r.top + title_rows(c, title, r, fontsize) + 4;
  c.set_font(label_font());
  c.set_brush({0, true});
  int h = c.text_height("H");
  int label_w = 0;
  if (kept_labels) label_w = kept_labels->width;
  else
    for (const ChartPoint& p : points) label_w = std::max(label_w, c.text_width(p.label));
  Frame f{{r.left + widest_axis_text(c, ymin, ymax) + 8, top + h / 2, r.right - 8, r.bottom - label_w - 6}, ymin, ymax};
  if (f.plot.width() < 10 || f.plot.height() < 10) {
    c.set_font(keep_font);
    c.set_pen(keep_pen);
    c.set_brush(keep_brush);
    return;
  }
  draw_left_axis(c, f);
  double xmin = 0, xmax = 0;
  if (!points.empty()) {
    auto [lo, hi] = std::minmax_element(points.begin(), points.end(),
                                        [](const ChartPoint& a, const ChartPoint& b) { return a.x < b.x; });
    xmin = lo->x;
    xmax = hi->x;
  }
  // A margin of half a marker each side keeps the end points inside.
  int inset = 6;
  auto x_of = [&](double x) {
    if (!(xmax > xmin)) return (f.plot.left + f.plot.right) / 2;
    return f.plot.left + inset +
           static_cast<int>(platform::round_px((x - xmin) / (xmax - xmin) * (f.plot.width() - 2 * inset)));
  };
  // Each point's pixel, worked out once for its label, its lines and its marker.
  std::vector<platform::PxPoint> at(points.size());
  for (size_t i = 0; i < points.size(); ++i) at[i] = {x_of(points[i].x), f.y_of(points[i].y)};
  // Labels turned to read downwards, skipped where they would run into the previous one.
  int last_label = -100000;
  for (size_t i = 0; i < points.size(); ++i) {
    int x = at[i].x;
    if (x - last_label < h + h / 5) continue;
    const std::string_view label = !kept_labels ? std::string_view(points[i].label)
                                   : i < kept_labels->texts.size() ? kept_labels->texts[i]
                                                                   : std::string_view();
    c.text_out_270(x + h / 2, f.plot.bottom + 4, label);
    last_label = x;
  }
  // The segments and the markers in runs of one colour, a run in one call: a segment in the
  // colour of the point it ends at.
  const size_t n = points.size();
  struct Run {
    size_t end;
    WinColor colour;
  };
  std::vector<Run> runs;
  for (size_t i = 0; i < n; ++i) {
    const WinColor col = points[i].color.value_or(looks.linecol);
    if (runs.empty() || runs.back().colour != col) runs.push_back({i + 1, col});
    else runs.back().end = i + 1;
  }
  for (size_t r = 0, i = 1; r < runs.size(); i = runs[r++].end) {
    if (runs[r].end <= i) continue;
    c.set_pen({runs[r].colour, looks.linewidth, PenStyle::solid});
    c.lines(std::span(at).subspan(i - 1, runs[r].end - i + 1));
  }
  int m = std::max(2, h / 4);
  std::vector<PxRect> marks(n);
  for (size_t i = 0; i < n; ++i) marks[i] = {at[i].x - m, at[i].y - m, at[i].x + m + 1, at[i].y + m + 1};
  for (size_t r = 0, i = 0; r < runs.size(); i = runs[r++].end) {
    c.set_brush({runs[r].colour, false});
    c.set_pen({runs[r].colour, 1, PenStyle::solid});
    c.rectangles(std::span(marks).subspan(i, runs[r].end - i));
  }
  c.set_font(keep_font);
  c.set_pen(keep_pen);
  c.set_brush(keep_brush);
}

void BarChart::draw(Canvas& c, const PxRect& r) const {
  if (r.width() < 20 || r.height() < 20) return;
  const platform::FigureScope figure(c);
  platform::Font keep_font = c.font();
  platform::Pen keep_pen = c.pen();
  platform::Brush keep_brush = c.brush();
  c.set_brush({platform::kWhite, false});
  c.fill_rect(r);
  int top = r.top + title_rows(c, title, r, fontsize) + 4;
  c.set_font(platform::make_font(fontsize, false));
  c.set_brush({0, true});
  int h = c.text_height("H");
  double lo = ymin, hi = ymax;
  if (!(hi > lo)) {
    lo = 0;
    hi = 0;
    for (const ChartPoint& b : bars) hi = std::max(hi, b.y);
    hi = hi > 0 ? hi * 1.1 : 1;
    double step = nice_step(hi, 5);
    hi = std::ceil(hi / step) * step;
  }
  int left = r.left + widest_axis_text(c, lo, hi) + 8 + (left_title.empty() ? 0 : h + 4);
  Frame f{{left, top + h / 2, r.right - 8, r.bottom - 2 * h - 4}, lo, hi};
  if (f.plot.width() < 10 || f.plot.height() < 10) {
    c.set_font(keep_font);
    c.set_pen(keep_pen);
    c.set_brush(keep_brush);
    return;
  }
  if (!left_title.empty()) c.text_out_270(r.left + h, (f.plot.top + f.plot.bottom) / 2 - c.text_width(left_title) / 2, left_title);
  draw_left_axis(c, f);
  auto x_of = [&](double x) {
    if (!(xmax > xmin)) return f.plot.left;
    return f.plot.left + static_cast<int>(platform::round_px((x - xmin) / (xmax - xmin) * f.plot.width()));
  };
  // Time labels "hh:nn" at a step of whole quarters, hours or days that leaves room between them.
  int w = c.text_width("00:00") + h;
  if (xmax > xmin) {
    static const double steps[] = {1.0 / 96, 1.0 / 48, 1.0 / 24, 2.0 / 24, 3.0 / 24, 6.0 / 24, 12.0 / 24, 1, 2, 7, 14, 28};
    double step = 0;
    for (double s : steps)
      if (s / (xmax - xmin) * f.plot.width() >= w) {
        step = s;
        break;
      }
    if (step > 0) {
      for (double t = std::ceil(xmin / step - 1e-9) * step; t <= xmax + 1e-9; t += step) {
        platform::DateParts p = platform::decode(t);
        char text[8];
        std::snprintf(text, sizeof text, "%02d:%02d", p.hour, p.minute);
        int x = x_of(t);
        c.set_pen({platform::kBlack, 1, PenStyle::solid});
        c.line(x, f.plot.bottom, x, f.plot.bottom + 3);
        c.text_out(x - c.text_width(text) / 2, f.plot.bottom + 4, text);
      }
    }
  }
  // Bar width: the share of the distance between neighbouring bars.
  double gap = 0;
  for (size_t i = 1; i < bars.size(); ++i) {
    double d = std::abs(bars[i].x - bars[i - 1].x);
    if (d > 0 && (gap == 0 || d < gap)) gap = d;
  }
  int bw = 1;
  if (gap > 0 && xmax > xmin) bw = std::max(1, static_cast<int>(gap / (xmax - xmin) * f.plot.width() * bar_width_percent / 100));
  else if (!bars.empty()) bw = std::max(1, f.plot.width() * bar_width_percent / 100 / static_cast<int>(bars.size()));
  for (const ChartPoint& b : bars) {
    if (b.x < xmin || b.x > xmax) continue;
    WinColor col = b.color.value_or(series_color);
    c.set_brush({col, false});
    c.set_pen({platform::kBlack, 1, PenStyle::solid});
    int x = x_of(b.x);
    int y = f.y_of(std::clamp(b.y, lo, hi));
    if (y < f.plot.bottom) c.rectangle({x - bw / 2, y, x - bw / 2 + bw, f.plot.bottom + 1});
  }
  c.set_font(keep_font);
  c.set_pen(keep_pen);
  c.set_brush(keep_brush);
}

}  // namespace qorv::reporting
